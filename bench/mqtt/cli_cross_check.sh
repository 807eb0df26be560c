#!/usr/bin/env bash
# A second opinion on mqtt_bench's rates, from mosquitto's own command-line clients: one
# mosquitto_pub publishing COUNT lines of 64 bytes, SUBSCRIBERS mosquitto_sub processes
# each receiving them. Measures, for mosquitto and for the embedded broker in alternating
# pairs, the messages per second from the publisher's start to the last subscriber's end,
# and prints the median of the pairs' ratios kelp / mosquitto. QoS 0 only: at QoS 1 nothing
# holds mosquitto_pub back to the subscriber's pace, and both brokers drop what exceeds
# their 1,000 messages queued per client; mqtt_bench's clients keep a window instead.
#
#   bench/mqtt/cli_cross_check.sh BROKER_BINARY [PAIRS=5]
# BROKER_BINARY is mqtt_bench_broker from the build (bench/mqtt/mqtt_bench_broker).
set -euo pipefail
broker_bin=$1
pairs=${2:-5}
work=$(mktemp -d /tmp/kelp-mqtt-cli-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_listening() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "no broker on port $1" >&2
  return 1
}

# start_broker mosquitto|kelp: sets broker_pid and port.
start_broker() {
  port=$(free_port)
  if [[ $1 == mosquitto ]]; then
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n' \
      "$port" >"$work/mosquitto.conf"
    mosquitto -c "$work/mosquitto.conf" &
  else
    # The embedded broker runs until its standard input, a pipe held open here, closes.
    rm -f "$work/stdin" && mkfifo "$work/stdin"
    "$broker_bin" "$port" <"$work/stdin" >/dev/null &
    exec {broker_stdin}>"$work/stdin"
  fi
  broker_pid=$!
  wait_listening "$port"
}

stop_broker() {
  if [[ -n ${broker_stdin:-} ]]; then
    exec {broker_stdin}>&-
    unset broker_stdin
  else
    kill "$broker_pid"
  fi
  wait "$broker_pid" || true
}

# rate QOS SUBSCRIBERS COUNT: messages per second through the broker on $port.
rate() {
  local qos=$1 subs=$2 count=$3 topic="cli/$RANDOM" pids=()
  for ((i = 0; i < subs; i++)); do
    mosquitto_sub -p "$port" -t "$topic" -q "$qos" -C "$count" -W 60 >"$work/sub$i" &
    pids+=($!)
  done
  sleep 1  # the subscribers connect and subscribe (the tools give no sign of it)
  local t0 t1
  t0=$(date +%s.%N)
  mosquitto_pub -p "$port" -t "$topic" -q "$qos" -l <"$work/lines"
  wait "${pids[@]}"
  t1=$(date +%s.%N)
  local got
  got=$(cat "$work"/sub* | wc -l)
  rm -f "$work"/sub*
  if ((got != subs * count)); then
    echo "lost messages: $got of $((subs * count))" >&2
    echo 0
    return
  fi
  echo "$count / ($t1 - $t0)" | bc -l
}

median() { sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

printf '%-28s %12s %12s %8s\n' "" mosquitto kelp ratio
for scenario in "0 1 50000" "0 20 5000"; do
  read -r qos subs count <<<"$scenario"
  head -c 64 /dev/zero | tr '\0' x | awk -v n="$count" '{for(i=0;i<n;i++)print}' >"$work/lines"
  : >"$work/m" && : >"$work/k" && : >"$work/r"
  for ((p = 0; p < pairs; p++)); do
    order=(mosquitto kelp)
    ((p % 2)) && order=(kelp mosquitto)
    for side in "${order[@]}"; do
      start_broker "$side"
      r=$(rate "$qos" "$subs" "$count")
      stop_broker
      echo "$r" >>"$work/${side:0:1}"
    done
    paste "$work/k" "$work/m" | tail -1 | awk '{print ($2 > 0) ? $1 / $2 : 0}' >>"$work/r"
  done
  printf '%-28s %12.0f %12.0f %8.2f\n' "QoS $qos, 1 to $subs (msg/s)" "$(median <"$work/m")" \
    "$(median <"$work/k")" "$(median <"$work/r")"
done
