#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the server from the
# repository root (so "./swdl.log" lands here). Environment: KELP_AMP_LOG_LEVEL,
# KELP_AMP_GRPC_PORT, KELP_AMP_SERIAL_PORTS (see README.md).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKELP_BUILD_TESTS=OFF -DKELP_BUILD_BENCH=OFF >/dev/null
cmake --build build-release --target kelp-amp
exec ./build-release/src/app/kelp-amp
