#!/usr/bin/env bash
# Follow latency and idle cost of followers.
#   bench/follow_bench.sh [tarnwick-binary] [client-binary]
# Starts the release service in a temporary folder on port 17150 with ten
# local log sources, then, with bench/follow_bench_client:
#   1. 1 follower of one file, 1,000 appends
#   2. 1,000 followers of one file, 1,000 appends
#   3. 100 followers each of 10 files, 1,000 appends (100 per file)
#   4. 1,000 followers of one file sitting idle for 20 s: threads, RSS, CPU
# Latency is from the write of a line to the WebSocket message carrying it,
# p50 and p99 over every (line, follower) pair. TARNWICK_FOLLOW_BENCH_RUNS
# picks some of the four runs ("3 4"); TARNWICK_FOLLOW_BENCH_FOLLOWERS
# changes the 1,000 followers of runs 2 to 4.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/machine_facts.sh"
machine_facts
bin=$(realpath "${1:-$root/build/release/src/tarnwick}")
client=$(realpath "${2:-$root/build/release/bench/follow_bench_client}")
port=${TARNWICK_FOLLOW_BENCH_PORT:-17150}
# The client holds a socket per follower.
ulimit -n 20000 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d /tmp/tarnwick-follow-bench-XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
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
mapfile -t ids < <(curl -sf -X POST "$base/tarnwick/rest/settings" \
  -H "Content-Type: application/json" -H "Origin: $base" \
  --data "{\"logs\":{\"descriptors\":[$descriptors]},\"login\":{\"username\":\"bench\",\"pwd\":\"follow-bench-password\"}}" |
  python3 -c 'import json, sys
for d in json.load(sys.stdin)["logs"]["descriptors"]: print(d["id"] + "=" + d["path"])')
# The answer lists the sources in the order given.
file() { echo "${ids[$1]}"; }

# The server caps the sockets of one session: the client logs in as it goes.
export FOLLOW_BENCH_USER=bench FOLLOW_BENCH_PASSWORD=follow-bench-password
runs=${TARNWICK_FOLLOW_BENCH_RUNS:-1 2 3 4}
followers=${TARNWICK_FOLLOW_BENCH_FOLLOWERS:-1000}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The service's processor time (user + system) in seconds.
service_cpu() {
  awk -v tick="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); print ($12 + $13) / tick }' "/proc/$pid/stat"
}
for run in $runs; do
  cpu_before=$(service_cpu)
  case $run in
    1) "$client" "$port" 1000 1 "$(file 0)" ;;
    2) "$client" "$port" 1000 "$followers" "$(file 1)" ;;
    3) "$client" "$port" 1000 $((followers / 10)) $(for i in $(seq 0 9); do file "$i"; done) ;;
    4) "$client" "$port" idle 20 "$followers" "$pid" "$(file 2)" ;;
  esac
  echo "  service processor time during the run: $(awk -v a="$cpu_before" -v b="$(service_cpu)" 'BEGIN { printf "%.2f", b - a }') s"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
