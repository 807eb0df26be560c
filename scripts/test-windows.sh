#!/usr/bin/env bash
# Builds the Windows programs and tests them under Wine:
#   1. the portable unit tests, cross-built, run by CTest through Wine;
#   2. the end-to-end tests: kelp-amp.exe under Wine against ampsim on a
#      pseudo-terminal that the Wine prefix maps to COM5, driven from Linux; kelpctl.exe
#      with Chinese arguments under a Chinese locale; the installer run silently, its
#      service serving and stopping, and the silent uninstall.
# Argument: the Linux build folder that holds ampsim and the test programs
# (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${1:-build}

scripts/build-windows.sh
# Wine takes its code page from the locale: the Chinese one makes kelpctl.exe's `argv`
# GBK, as on a Chinese Windows. Without it Wine falls back to an English code page.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO localedef -i zh_CN -f UTF-8 zh_CN.UTF-8 || echo "test-windows: no zh_CN.UTF-8 locale"
fi
export WINEDEBUG=-all
# One prefix of our own for the unit and the end-to-end tests, made once.
export WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wine-prefix}
# (wineserver writes the registry when it ends: wait for that.)
[[ -f $WINEPREFIX/system.reg ]] || { wineboot -i >/dev/null 2>&1 && wineserver -w; }
status=0
ctest --test-dir build-windows -j "$(nproc)" --output-on-failure || status=1

cmake -S . -B "$linux_build" -DKELP_WINDOWS_BUILD="$PWD/build-windows" >/dev/null
cmake --build "$linux_build" -j "$(nproc)" --target wine_e2e_test
ctest --test-dir "$linux_build" --output-on-failure -L wine || status=1
exit $status
