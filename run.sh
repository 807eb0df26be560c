#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the server, or a demo of it
# against the simulated amplifier. ./run.sh --help tells more.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: ./run.sh [--demo | --help]

  ./run.sh          build kelp-amp (Release) and start it from this folder, so its link
                    log lands in ./swdl.log. It finds the amplifier on a USB serial port
                    when a client calls SerialOpen (e.g. kelpctl open). Ctrl+C stops it.
  ./run.sh --demo   build kelp-amp, ampsim and kelpctl; start ampsim (a simulated
                    amplifier) and the server pointed at it, open the link, and print
                    kelpctl commands to try from another terminal. Ctrl+C stops both.
  ./run.sh --help   this text.

Environment: KELP_AMP_LOG_LEVEL, KELP_AMP_GRPC_PORT, KELP_AMP_SERIAL_PORTS (README.md);
KELP_BUILD_DIR names another build folder (default build-release; a folder that is
already configured is used as it is).
EOF
}

mode=server
case "${1:-}" in
  "") ;;
  --demo) mode=demo ;;
  -h | --help) usage; exit 0 ;;
  *) echo "run.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
esac

caller_dir=$PWD
cd "$(dirname "$0")"
root=$PWD
build=${KELP_BUILD_DIR:-build-release}
port=${KELP_AMP_GRPC_PORT:-5001}

# A second demo must not touch the first one's files, and a demo beside another program
# on the server's ports would talk to that program: look before building anything.
listening() { timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null; }
if [[ $mode == demo ]]; then
  pid_file=$build/demo/run.pid
  if [[ -s $pid_file ]] && ps -o args= -p "$(cat "$pid_file")" 2>/dev/null | grep -q 'run\.sh'; then
    echo "run.sh: a demo is already running (run.sh pid $(cat "$pid_file")); Ctrl+C in its terminal stops it" >&2
    exit 1
  fi
  for p in "$port" 1883 3490; do
    if listening "$p"; then
      echo "run.sh: another program listens on port $p (a kelp-amp or a demo started elsewhere, or an MQTT broker on 1883); stop it first, see ss -ltnp 'sport = :$p'" >&2
      exit 1
    fi
  done
fi

scripts/deps.sh

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKELP_BUILD_TESTS=OFF -DKELP_BUILD_BENCH=OFF >/dev/null
fi

if [[ $mode == server ]]; then
  cmake --build "$build" --target kelp-amp
  exec "$build/src/app/kelp-amp"
fi

# ---- demo ------------------------------------------------------------------------
cmake --build "$build" --target kelp-amp ampsim kelpctl

# Paths as the user can type them from the folder run.sh was called from.
shown() {
  local p=$1
  [[ $p == /* ]] || p=$root/$p
  if [[ $caller_dir == "$root" && $p == "$root"/* ]]; then echo "./${p#"$root"/}"; else echo "$p"; fi
}

bin=$(cd "$build" && pwd)
demo=$bin/demo
mkdir -p "$demo"
echo $$ >"$demo/run.pid"
kelpctl=$bin/tools/kelpctl/kelpctl
ctl=$(shown "$kelpctl")
[[ $port == 5001 ]] || ctl="$ctl --server localhost:$port"

sim_pid="" server_pid=""
running() { [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; }
# The server ends on SIGINT, the simulator on SIGTERM; whatever is left after 5 s is
# killed, so no process outlives the demo.
stop_all() {
  trap - INT TERM EXIT
  rm -f "$demo/run.pid"
  running "$server_pid" && kill -INT "$server_pid"
  running "$sim_pid" && kill -TERM "$sim_pid"
  for _ in $(seq 50); do
    running "$server_pid" || running "$sim_pid" || break
    sleep 0.1
  done
  running "$server_pid" && kill -KILL "$server_pid"
  running "$sim_pid" && kill -KILL "$sim_pid"
  wait 2>/dev/null || true
}
trap 'stop_all; echo; echo "demo stopped"; exit 0' INT TERM
trap stop_all EXIT

# The simulated amplifier prints its pseudo-terminal as its first line.
"$bin/tools/ampsim/ampsim" --request-log "$demo/requests.jsonl" --dlt-interval 2000 </dev/null >"$demo/ampsim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [[ -s $demo/ampsim.out ]] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$demo/ampsim.out" >&2; exit 1; }
  sleep 0.1
done
pty=$(head -n1 "$demo/ampsim.out")
[[ $pty == /dev/* ]] || { echo "run.sh: ampsim did not start: $pty" >&2; exit 1; }

(cd "$demo" && exec env KELP_AMP_SERIAL_PORTS="$pty" "$bin/src/app/kelp-amp") \
  >"$demo/kelp-amp.log" 2>&1 &
server_pid=$!
# Reports why the server is not there, with the end of its output, and stops the demo.
server_failed() {
  echo "run.sh: kelp-amp $1; its output ($demo/kelp-amp.log) ends with:" >&2
  tail -n 5 "$demo/kelp-amp.log" >&2
  exit 1
}
# Start-up can take a minute when another program holds the broker's port 1883.
ready=""
deadline=$((SECONDS + 90))
while ((SECONDS < deadline)); do
  kill -0 "$server_pid" 2>/dev/null || server_failed "ended at start-up"
  if "$kelpctl" --server "localhost:$port" --timeout 2 version >/dev/null 2>&1; then ready=1; break; fi
  sleep 0.1
done
[[ -n $ready ]] || server_failed "does not answer on port $port"
"$kelpctl" --server "localhost:$port" open

# A small firmware image for the update example: 64 bytes at 0x8000.
hex=$demo/demo-firmware.hex
{
  for rec in 0 1 2 3; do
    addr=$((0x8000 + rec * 16))
    line=$(printf '10%04X00' "$addr")
    sum=$((16 + (addr >> 8) + (addr & 255)))
    for i in $(seq 0 15); do
      b=$(((rec * 16 + i) * 7 & 255))
      line+=$(printf '%02X' "$b")
      sum=$((sum + b))
    done
    printf ':%s%02X\n' "$line" $(((256 - sum % 256) % 256))
  done
  echo ":00000001FF"
} >"$hex"

cat <<EOF

kelp-amp demo: the server answers on localhost:$port; the simulated amplifier runs on $pty.
  server output        $(shown "$demo/kelp-amp.log")
  link log             $(shown "$demo/swdl.log")
  requests ampsim got  $(shown "$demo/requests.jsonl")

The link is open. Try these from another terminal (in this folder), in this order:
  $ctl status
  $ctl info
  $ctl preset list
  $ctl gain 0 -3
  $ctl biquad 0 0 1000 -3 1.4 EQUALIZER
  $ctl eq get
  $ctl eq import $(shown examples/filters-listening-room.txt) --channel 1 --dry-run
  $ctl eq import $(shown examples/filters-listening-room.txt) --channel 1
  $ctl update $(shown "$hex")
  $ctl logs

Ctrl+C here stops the server and the simulator.
EOF
# Runs until Ctrl+C, or until one of the two ends by itself.
wait -n "$sim_pid" "$server_pid" || true
echo "run.sh: the demo's server or simulator ended; see $(shown "$demo/kelp-amp.log")" >&2
exit 1
