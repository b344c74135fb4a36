#!/usr/bin/env bash
# Follow latency and idle cost of followers.
#   bench/follow_bench.sh [tarnwick-binary] [client-binary] [floor-binary]
# Starts the release service in a temporary folder on port 17150 with ten
# local log sources, then, with bench/follow_bench_client:
#   1. 1 follower of one file, 1,000 appends
#   2. 1,000 followers of one file, 1,000 appends
#   3. 100 followers each of 10 files, 1,000 appends (100 per file)
#   4. 1,000 followers of one file sitting idle for 20 s: threads, RSS, CPU
#   5. the floor: run 2 against bench/follow_bench_floor on the next port, a
#      single-threaded epoll server that writes one prepared frame to every
#      socket, which is as fast as this machine gets a line to the followers
# Latency is from the write of a line to the WebSocket message carrying it,
# p50 and p99 over every (line, follower) pair. TARNWICK_FOLLOW_BENCH_RUNS
# picks some of the five runs ("3 4"); TARNWICK_FOLLOW_BENCH_FOLLOWERS
# changes the 1,000 followers of runs 2 to 5.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/machine_facts.sh"
source "$root/bench/setup_session.sh"
machine_facts
bin=$(realpath "${1:-$root/build/release/src/tarnwick}")
client=$(realpath "${2:-$root/build/release/bench/follow_bench_client}")
floor=$(realpath "${3:-$root/build/release/bench/follow_bench_floor}")
port=${TARNWICK_FOLLOW_BENCH_PORT:-17150}
# The client holds a socket per follower.
ulimit -n 20000 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/tarnwick-follow-bench-XXXXXX)
pid=
floor_pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  [[ -n $floor_pid ]] && kill "$floor_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data" "$work/logs"
chmod 700 "$work/data"
ln -s "$root/web" "$work/web"
"$bin" config --data "$work/data" set admin.port "$port" >/dev/null
(cd "$work" && exec "$bin" run >"$work/service.out" 2>&1) &
pid=$!
base=http://127.0.0.1:$port
for _ in $(seq 100); do
  curl -sf -o /dev/null "$base/tarnwick/css/tarnwick.css" && break
  sleep 0.1
done
# Each follower holds a socket and, while it reads, its file.
echo "service: $(grep 'open files' "/proc/$pid/limits" | tr -s ' ')"

descriptors=""
for i in $(seq 0 9); do
  printf 'first line of file %d\n' "$i" >"$work/logs/f$i.log"
  descriptors+="${descriptors:+,}{\"id\":\"\",\"proto\":\"local\",\"path\":\"$work/logs/f$i.log\",\"server\":\"\",\"port\":0,\"user\":\"\",\"pwd\":\"\"}"
done
# The first save sets the password, with the setup session of the token.
cookie=$(setup_cookie "$base" "$work/data")
mapfile -t ids < <(curl -sf -X POST "$base/tarnwick/rest/settings" \
  -H "Content-Type: application/json" -H "Origin: $base" -H "Cookie: $cookie" \
  --data "{\"logs\":{\"descriptors\":[$descriptors]},\"login\":{\"username\":\"bench\",\"pwd\":\"follow-bench-password\"}}" |
  python3 -c 'import json, sys
for d in json.load(sys.stdin)["logs"]["descriptors"]: print(d["id"] + "=" + d["path"])')
# The answer lists the sources in the order given.
file() { echo "${ids[$1]}"; }

# The server caps the sockets of one session: the client logs in as it goes.
export FOLLOW_BENCH_USER=bench FOLLOW_BENCH_PASSWORD=follow-bench-password
runs=${TARNWICK_FOLLOW_BENCH_RUNS:-1 2 3 4 5}
followers=${TARNWICK_FOLLOW_BENCH_FOLLOWERS:-1000}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The processor time (user + system) in seconds of the service, or in run 5
# of the floor server.
measured=$pid measured_name=service
service_cpu() {
  awk -v tick="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / tick }' "/proc/$measured/stat"
}
# Run 5's floor server, on the next port, follows f3.log from its end. It
# has no login, so its client runs without one.
start_floor() {
  "$floor" "$((port + 1))" "$work/logs/f3.log" &
  floor_pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$((port + 1))") 2>/dev/null && break
    sleep 0.1
  done
  measured=$floor_pid measured_name="floor server"
}
stop_floor() {
  kill "$floor_pid" 2>/dev/null || true
  wait "$floor_pid" 2>/dev/null || true
  floor_pid= measured=$pid measured_name=service
}
for run in $runs; do
  if [[ $run == 5 ]]; then start_floor; fi
  cpu_before=$(service_cpu)
  case $run in
    1) "$client" "$port" 1000 1 "$(file 0)" ;;
    2) "$client" "$port" 1000 "$followers" "$(file 1)" ;;
    3) "$client" "$port" 1000 $((followers / 10)) $(for i in $(seq 0 9); do file "$i"; done) ;;
    4) "$client" "$port" idle 20 "$followers" "$pid" "$(file 2)" ;;
    5)
      echo "floor: the same fan-out from a single-threaded epoll server writing one prepared frame to every socket"
      env -u FOLLOW_BENCH_USER -u FOLLOW_BENCH_PASSWORD \
        "$client" "$((port + 1))" 1000 "$followers" "floor=$work/logs/f3.log"
      ;;
  esac
  echo "  $measured_name processor time during the run: $(awk -v a="$cpu_before" -v b="$(service_cpu)" 'BEGIN { printf "%.2f", b - a }') s"
  if [[ $run == 5 ]]; then stop_floor; fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
