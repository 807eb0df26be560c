#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need; with
# --windows also those of the Windows cross build and its tests under Wine.
# Quick when everything is present: apt runs only for what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache clang-format
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  libasio-dev libpaho-mqttpp-dev libpaho-mqtt-dev
  nlohmann-json3-dev libfmt-dev
  libserialport-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  mosquitto mosquitto-clients libmosquitto-dev python3 python3-paho-mqtt
  srecord python3-intelhex librsvg2-bin
  dpkg-dev systemd procps
)
if [[ "${1:-}" == "--windows" ]]; then
  # dpkg-dev: apt-get source, for the Windows builds of the libraries; unicode-data,
  # python3-six and perl: re2's generated tables; nsis: the installer; locales: the
  # Chinese locale of the Wine tests.
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
             wine64 dpkg-dev zip file binutils-mingw-w64-x86-64 unicode-data python3-six perl
             nsis locales)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
