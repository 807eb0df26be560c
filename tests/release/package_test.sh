#!/usr/bin/env bash
# The Debian package: CPack builds it from the build folder; it unpacks with the three
# programs, the README, the settings file and the systemd unit; systemd-analyze accepts
# the unit, with the unpacked tree as its root.
#
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/kelp-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack could not build the package"
fi
debs=("$work"/out/*.deb)
((${#debs[@]} == 1)) || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
echo "package: $(basename "$deb")"
[[ $(dpkg-deb -f "$deb" Package) == kelp-amp ]] || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q libgrpc || fail "Depends lacks the gRPC library: $(dpkg-deb -f "$deb" Depends)"

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/kelp-amp usr/bin/kelpctl usr/bin/ampsim; do
  [[ -x $root/$f ]] || fail "$f missing or not executable"
done
unit=$root/usr/lib/systemd/system/kelp-amp.service
for f in "$unit" "$root/etc/default/kelp-amp" "$root/usr/share/doc/kelp-amp/README.md" \
  "$root/usr/share/doc/kelp-amp/examples/filters-listening-room.txt"; do
  [[ -f $f ]] || fail "${f#"$root"/} missing"
done
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/default/kelp-amp "$work/control/conffiles" || fail "/etc/default/kelp-amp is not a conffile"

# What the unit promises: restarts, a state directory as working folder (for
# ./swdl.log), the settings file, and SIGINT to stop (the server handles no SIGTERM).
for line in "ExecStart=/usr/bin/kelp-amp" "Restart=on-failure" "KillSignal=SIGINT" \
  "StateDirectory=kelp-amp" "WorkingDirectory=/var/lib/kelp-amp" "EnvironmentFile=-/etc/default/kelp-amp"; do
  grep -qx -- "$line" "$unit" || fail "the unit lacks '$line'"
done
for var in KELP_AMP_LOG_LEVEL KELP_AMP_GRPC_PORT; do
  grep -q "^$var=" "$root/etc/default/kelp-amp" || fail "/etc/default/kelp-amp does not set $var"
done

# systemd-analyze resolves the unit's default dependencies under --root, so the
# system's own units go beside ours (ours is not overwritten).
cp -an /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
verify_rc=0
systemd-analyze verify --root="$root" /usr/lib/systemd/system/kelp-amp.service >"$work/verify.log" 2>&1 || verify_rc=$?
if ((verify_rc != 0)) || [[ -s $work/verify.log ]]; then
  cat "$work/verify.log" >&2
  fail "systemd-analyze verify: exit $verify_rc"
fi

# (Through a file: grep -q stops reading at the first match, and the rest of the help would
# end kelpctl with SIGPIPE.)
"$root/usr/bin/kelpctl" --help >"$work/help.txt" || fail "the packaged kelpctl does not run"
grep -q "^Examples:" "$work/help.txt" || fail "the packaged kelpctl's help lacks its examples"
echo "package: programs, unit and settings present; systemd-analyze verify passed"
