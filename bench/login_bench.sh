#!/usr/bin/env bash
# Logins while searches run.
#   bench/login_bench.sh [tarnwick-binary]
# Starts the release service in a temporary folder on a free port, held to
# two cores (taskset) as on a small server, with a login set by `tarnwick
# config set-login` and a 1 GB log of one repeated line (made here) as a
# local source.
# Then times 10 logins alone and 10 while two clients search the whole log
# (no match) again and again, and prints the median and the longest of
# each; then 10 more while, beside the searches, two busy loops of ordinary
# priority hold the same two cores (other work of the machine). Target:
# every login within 2 s while the two searches run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/machine_facts.sh"
machine_facts
bin=$(realpath "${1:-$root/build/release/src/tarnwick}")
bench_dir=${TARNWICK_BENCH_DIR:-/tmp/tarnwick-bench}
log=$bench_dir/login-1g.log
logins=10

if [[ ! -x $bin ]]; then
  cmake --preset release >/dev/null
  cmake --build "$root/build/release" --target tarnwick
fi
if [[ ! -s $log ]]; then
  mkdir -p "$bench_dir"
  # yes ends on the closed pipe, which is no failure here.
  (set +o pipefail
   yes "2026-12-15 05:00:00.000 INFO  [worker-7] request id=4711 path=/api/v1/items took 12ms user=alice" |
     head -c 1073741824 >"$log")
fi

work=$(mktemp -d /tmp/tarnwick-login-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data"
chmod 700 "$work/data"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$bin" config --data "$work/data" set admin.port "$port" >/dev/null
printf 'login-bench-password\n' | "$bin" config --data "$work/data" set-login bench >/dev/null
cores=0,1
(cd "$work" && exec taskset -c "$cores" "$bin" run >"$work/service.out" 2>&1) &
pids+=($!)
base=http://127.0.0.1:$port
for _ in $(seq 100); do
  curl -sf -o /dev/null "$base/tarnwick/css/tarnwick.css" && break
  sleep 0.1
done

# One login: prints its time in seconds; fails unless it was let in.
login() {
  local out
  out=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -X POST "$base/tarnwick/login" \
    -H "Origin: $base" --data "usr=bench&pwd=login-bench-password")
  [[ ${out%% *} == 302 ]] || { echo "login failed: $out" >&2; return 1; }
  echo "${out#* }"
}
cookie=$(curl -s -o /dev/null -D - -X POST "$base/tarnwick/login" -H "Origin: $base" \
  --data "usr=bench&pwd=login-bench-password" | tr -d '\r' | sed -n 's/^[Ss]et-[Cc]ookie: \(tarnwick_sid=[^;]*\).*/\1/p')
id=$(curl -sf -X POST "$base/tarnwick/rest/settings" \
  -H "Content-Type: application/json" -H "Origin: $base" -H "Cookie: $cookie" \
  --data "{\"logs\":{\"descriptors\":[{\"id\":\"\",\"proto\":\"local\",\"path\":\"$log\",\"server\":\"\",\"port\":0,\"user\":\"\",\"pwd\":\"\"}]},\"login\":{\"username\":\"bench\",\"pwd\":\"\"}}" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["logs"]["descriptors"][0]["id"])')
form="id=$id&file=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$log")"

summary() {  # label times...
  local label=$1; shift
  printf '%s\n' "$@" | sort -n | awk -v label="$label" '
    { t[NR] = $1 } END { printf "%-36s median %6.0f ms   longest %6.0f ms\n", label, 1000 * t[int((NR + 1) / 2)], 1000 * t[NR] }'
}

alone=()
for _ in $(seq "$logins"); do alone+=("$(login)"); done
summary "login, alone" "${alone[@]}"

search() {
  while true; do
    curl -s -o /dev/null -X POST "$base/tarnwick/rest/getLines" -H "Origin: $base" -H "Cookie: $cookie" \
      --data "$form&lineCount=50&from=0&action=searchForward&search=no-such-text-9q" || true
  done
}
# A search must really read the whole log, not fail at once.
answer=$(curl -s -X POST "$base/tarnwick/rest/getLines" -H "Origin: $base" -H "Cookie: $cookie" \
  --data "$form&lineCount=50&from=0&action=searchForward&search=no-such-text-9q" -w ' %{time_total}')
echo "one search alone: ${answer##* } s (${answer:0:60}...)"
search & pids+=($!)
search & pids+=($!)
sleep 1
busy=()
for _ in $(seq "$logins"); do busy+=("$(login)"); done
summary "login, during two searches" "${busy[@]}"

# Other work of the machine on the same cores, at ordinary priority.
busy_loop() { exec taskset -c "$cores" bash -c 'while :; do :; done'; }
busy_loop & pids+=($!)
busy_loop & pids+=($!)
sleep 1
loaded=()
for _ in $(seq "$logins"); do loaded+=("$(login)"); done
summary "login, searches and 2 busy loops" "${loaded[@]}"
