#!/usr/bin/env bash
# ./run.sh --demo end to end, the way a user runs it: the kelpctl commands it prints
# work exactly as printed (info and eq get among them, eq get showing the gain and the
# filter set before it), a second demo is refused without touching the first one's
# files, and Ctrl+C - SIGINT to the whole process group, as a terminal sends it - leaves
# no process behind.
#
#   run_demo_test.sh SOURCE_DIR BUILD_DIR    (the build folder must be configured)
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d /tmp/kelp-demo-test-XXXXXX)
demo_pid=""
cleanup() {
  if [[ -n $demo_pid ]] && kill -0 -- "-$demo_pid" 2>/dev/null; then kill -KILL -- "-$demo_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- demo output" >&2; cat "$work/demo.out" >&2 || true
  echo "--- demo errors" >&2; cat "$work/demo.err" >&2 || true
  exit 1
}
# Waits up to $2 seconds until file $1 contains text $3; gives up early if the demo ended.
wait_for() {
  local deadline=$((SECONDS + $2))
  until grep -qF -- "$3" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    kill -0 "$demo_pid" 2>/dev/null || return 1
    sleep 0.1
  done
}

# Job control: the demo gets a process group of its own, with SIGINT not ignored.
set -m
cd "$src"
KELP_BUILD_DIR=$build ./run.sh --demo >"$work/demo.out" 2>"$work/demo.err" &
demo_pid=$!
wait_for "$work/demo.out" 240 "Ctrl+C here stops" || fail "the demo did not get ready"

mapfile -t commands < <(sed -n 's/^  \(.*kelpctl .*\)$/\1/p' "$work/demo.out")
for want in " status" " info" " gain 0 -3" " biquad 0 0 1000 -3 1.4 EQUALIZER" " eq get" " logs"; do
  printf '%s\n' "${commands[@]}" | grep -q -- "kelpctl$want\$" || fail "no 'kelpctl$want' among the printed commands"
done
for cmd in "${commands[@]}"; do
  [[ $cmd == *" logs" ]] && continue
  if ! bash -c "$cmd" >"$work/cmd.out" 2>"$work/cmd.err"; then
    fail "printed command failed: $cmd: $(cat "$work/cmd.err")"
  fi
  [[ -s $work/cmd.err ]] && fail "printed command wrote to standard error: $cmd: $(cat "$work/cmd.err")"
  case $cmd in
    *" info") grep -q '^name: ' "$work/cmd.out" || fail "info printed: $(cat "$work/cmd.out")" ;;
    *" eq get") python3 - "$work/cmd.out" <<'PY' || fail "eq get does not show the gain and filter set before it"
import json, sys
d = json.load(open(sys.argv[1]))
gain = next(g for g in d["Gain"] if g["channel"] == 0)["param"]
assert gain["gain"] == "-3.0", gain
f = next(b for b in d["Biquad"] if b["channel"] == 0)["param"]["biquad"][0]
assert (f["frequency"], f["type"], f["gain"], f["bBypass"]) == (1000, 11, -3, 0), f
assert abs(f["quality"] - 1.4) < 1e-6, f
PY
      ;;
    *" update "*) tail -n1 "$work/cmd.out" | grep -q '100.0 %  done' || fail "update ended: $(tail -n1 "$work/cmd.out")" ;;
  esac
done

# A second demo, while this one runs, is refused before it touches anything: this
# demo's files keep every byte they had (they may only grow).
demo_dir=$build/demo
snap=$work/snapshot
mkdir -p "$snap"
for f in "$demo_dir"/*; do [[ -f $f ]] && cp "$f" "$snap/"; done
second_rc=0
KELP_BUILD_DIR=$build ./run.sh --demo >"$work/second.out" 2>&1 || second_rc=$?
((second_rc != 0)) || fail "a second demo started: $(cat "$work/second.out")"
grep -q "a demo is already running" "$work/second.out" || fail "second demo: $(cat "$work/second.out")"
for f in "$snap"/*; do
  cmp -s -n "$(stat -c %s "$f")" "$f" "$demo_dir/$(basename "$f")" || fail "the second demo changed $(basename "$f")"
done
# Another build folder has no demo of its own, but the ports are taken: refused, and
# the folder is not even created.
other=$work/other-build
second_rc=0
KELP_BUILD_DIR=$other ./run.sh --demo >"$work/second.out" 2>&1 || second_rc=$?
((second_rc != 0)) || fail "a demo started beside the running one: $(cat "$work/second.out")"
grep -q "another program listens on port" "$work/second.out" || fail "ports: $(cat "$work/second.out")"
[[ ! -e $other ]] || fail "the refused demo created $other"

# The printed logs command streams the simulator's timed device-log lines until Ctrl+C.
logs_cmd=$(printf '%s\n' "${commands[@]}" | grep -- ' logs$')
bash -c "exec $logs_cmd" >"$work/logs.out" 2>"$work/logs.err" &
logs_pid=$!
wait_for "$work/logs.out" 30 "ampsim device log" || fail "logs showed nothing: $(cat "$work/logs.err")"
kill -INT "$logs_pid"
logs_rc=0
wait "$logs_pid" || logs_rc=$?
((logs_rc == 0)) || fail "logs ended with $logs_rc after Ctrl+C"

# Ctrl+C: the demo, the server and the simulator all end.
kill -INT -- "-$demo_pid"
rc=0
wait "$demo_pid" || rc=$?
((rc == 0)) || fail "the demo ended with $rc after Ctrl+C"
grep -q "demo stopped" "$work/demo.out" || fail "no 'demo stopped' line"
deadline=$((SECONDS + 10))
while pgrep -g "$demo_pid" >/dev/null; do
  ((SECONDS < deadline)) || fail "processes left behind: $(pgrep -a -g "$demo_pid")"
  sleep 0.1
done
demo_pid=""
echo "demo: ${#commands[@]} printed commands checked; nothing left running"
