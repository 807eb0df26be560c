#!/usr/bin/env bash
# Cross-builds the Windows programs (kelp-amp.exe, kelpctl.exe: 64-bit console
# programs, statically linked, with manifest and version information) and packs them
#   into dist/kelp-amp-<version>-windows-x86_64.zip (programs, README, sample settings)
#   and dist/kelp-amp-<version>-windows-x86_64-setup.exe (the NSIS installer: the
#   server as a service, see packaging/windows/kelp-amp.nsi).
#
# The third-party libraries are built once per machine by scripts/windows-deps.sh
# (about an hour on 2 cores the first time, seconds afterwards).
#
#   KELP_WINDOWS_TESTS=OFF scripts/build-windows.sh   programs only, no unit tests
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --windows
prefix=$(scripts/windows-deps.sh | tail -n1)
export KELP_WINDOWS_PREFIX=$prefix

build=build-windows
cmake -S . -B "$build" -G Ninja --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s \
  -DKELP_BUILD_TESTS="${KELP_WINDOWS_TESTS:-ON}" -DKELP_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

version=$(sed -n 's/^project(kelp_amp VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=kelp-amp-$version-windows-x86_64
stage=$build/dist/$name
rm -rf "$stage" && mkdir -p "$stage" dist
cp "$build/src/app/kelp-amp.exe" "$build/tools/kelpctl/kelpctl.exe" "$stage/"
sed "s/@VERSION@/$version/" packaging/windows/README.txt | sed 's/$/\r/' >"$stage/README.txt"
sed 's/$/\r/' packaging/windows/kelp-amp.conf >"$stage/kelp-amp.conf"
rm -f "dist/$name.zip"
(cd "$build/dist" && zip -qr "../../dist/$name.zip" "$name")
makensis -V2 -DVERSION="$version" -DSTAGE="$PWD/$stage" -DOUTFILE="$PWD/dist/$name-setup.exe" \
  packaging/windows/kelp-amp.nsi
echo "dist/$name-setup.exe"
echo "dist/$name.zip"
