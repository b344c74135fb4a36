#!/usr/bin/env bash
# Web server load against nginx on the same machine, in the same run.
#   bench/server_bench.sh [tarnwick-binary]
# Starts the release service in a temporary folder on port 1714 (which must
# be free; TARNWICK_BENCH_PORT sets another) with the 1 GB engine benchmark
# log as a local source, and nginx on port 17140 (TARNWICK_BENCH_NGINX_PORT)
# serving the same static file and, as a file, the very JSON
# answer of the getLines request measured (same size, same type). wrk
# (2 threads, 32 connections, 10 s each) then measures:
#   1. getLines of a local file (a 50-line page, and the first page, which
#      is also checked for text)
#   2. a static file from tarnwick
#   3. the same static file from nginx
#   4. the answer of 1 as a JSON file from nginx: the ceiling for getLines
#   5. getLines again while other clients search the 1 GB file end to end
# and prints requests per second and p99 latency of each. Then getLines,
# nginx's JSON and nginx's style sheet take turns in rounds of 4 s runs:
# the machine's speed drifts by 10-15 % within a minute, so only ratios of
# the same round compare like with like, and their median is the figure.
# Environment:
#   TARNWICK_BENCH_CPUS         run the service and nginx on these
#                               processors only, such as 0,1 (taskset);
#                               nginx gets one worker a processor
#   TARNWICK_BENCH_CLIENT_CPUS  run wrk on these (others than the above)
#   TARNWICK_BENCH_ROUNDS       rounds of the comparison (5)
# The machine's facts and the load average are printed with each table.
# Installs wrk and nginx-light from apt when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/machine_facts.sh"
source "$root/bench/setup_session.sh"
machine_facts
bin=$(realpath "${1:-$root/build/release/src/tarnwick}")
bench_dir=${TARNWICK_BENCH_DIR:-/tmp/tarnwick-bench}
log=$bench_dir/engine-1g.log
rounds=${TARNWICK_BENCH_ROUNDS:-5}
port=${TARNWICK_BENCH_PORT:-1714}
nginx_port=${TARNWICK_BENCH_NGINX_PORT:-17140}
pin=()
workers=2
if [[ -n ${TARNWICK_BENCH_CPUS:-} ]]; then
  pin=(taskset -c "$TARNWICK_BENCH_CPUS")
  workers=$(taskset -c "$TARNWICK_BENCH_CPUS" nproc)
  echo "service and nginx pinned to processors $TARNWICK_BENCH_CPUS ($workers nginx workers)"
fi
client=()
if [[ -n ${TARNWICK_BENCH_CLIENT_CPUS:-} ]]; then
  client=(taskset -c "$TARNWICK_BENCH_CLIENT_CPUS")
  echo "wrk pinned to processors $TARNWICK_BENCH_CLIENT_CPUS"
fi

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || need+=(nginx-light)
if ((${#need[@]})); then
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get install -y -o DPkg::Lock::Timeout=600 "${need[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

if [[ ! -x $bin ]]; then
  cmake --preset release >/dev/null
  cmake --build "$root/build/release" --target tarnwick
fi
if [[ ! -s $log ]]; then
  echo "the 1 GB log is made by bench/engine_bench.sh; generating it first"
  bash "$root/bench/engine_bench.sh" >/dev/null
fi

work=$(mktemp -d /tmp/tarnwick-server-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data" "$work/static/tarnwick/css" "$work/nginx"
chmod 700 "$work/data"
ln -s "$root/web" "$work/web"
cp "$root/web/css/tarnwick.css" "$work/static/tarnwick/css/tarnwick.css"

if [[ $port != 1714 ]]; then
  (cd "$work" && "$bin" config --data "$work/data" set admin.port "$port" >/dev/null)
fi
(cd "$work" && exec "${pin[@]}" "$bin" run >"$work/service.out" 2>&1) &
pids+=($!)
for _ in $(seq 100); do
  curl -sf -o /dev/null http://127.0.0.1:$port/tarnwick/css/tarnwick.css && break
  sleep 0.1
done

# No password is set: every call carries the setup session.
cookie=$(setup_cookie "http://127.0.0.1:$port" "$work/data")

# The 1 GB log is a local source of its own (the service's user log would be
# rotated away at start, being far over its size limit).
id=$(curl -sf -X POST "http://127.0.0.1:$port/tarnwick/rest/settings" \
  -H "Content-Type: application/json" -H "Origin: http://127.0.0.1:$port" -H "Cookie: $cookie" \
  --data "{\"logs\":{\"descriptors\":[{\"id\":\"\",\"proto\":\"local\",\"path\":\"$log\",\"server\":\"\",\"port\":0,\"user\":\"\",\"pwd\":\"\"}]},\"login\":{\"username\":\"\",\"pwd\":\"\"}}" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["logs"]["descriptors"][0]["id"])')
form="id=$id&file=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$log")"

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  types { text/css css; application/json json; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/static;
  }
}
CONF
"${pin[@]}" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
sleep 0.5

# A page further on, as paging asks for; the first page of a file (from 0)
# also has the file checked for text, and is measured on its own.
cat >"$work/getlines.lua" <<LUA
wrk.method = "POST"
wrk.body = "$form&lineCount=50&from=4096&action=forward"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Cookie"] = "$cookie"
LUA
cat >"$work/firstpage.lua" <<LUA
wrk.method = "POST"
wrk.body = "$form&lineCount=50&from=0&action=forward"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Cookie"] = "$cookie"
LUA

run() {  # label wrk-args...
  local label=$1; shift
  local out
  out=$("${client[@]}" wrk -t2 -c32 -d10s --latency "$@")
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  printf '%-44s %12s req/s   p99 %s\n' "$label" "$rps" "$p99"
}

base=http://127.0.0.1:$port
nginx=http://127.0.0.1:$nginx_port
# The answer getLines gives, served by nginx as a file: the same bytes, so
# the same size and the same work on the wire.
answer=$work/static/tarnwick/answer.json
curl -sf -X POST "$base/tarnwick/rest/getLines" -H "Cookie: $cookie" --data "$form&lineCount=50&from=4096&action=forward" -o "$answer"
# nginx's workers run as another user: they must be able to read the files,
# or every answer is a fast 403 and the ceiling is a false one.
chmod a+rx "$work"
chmod -R a+rX "$work/static"
curl -sf -o /dev/null "$nginx/tarnwick/answer.json"
curl -sf -o /dev/null "$nginx/tarnwick/css/tarnwick.css"
echo "getLines answer: $(stat -c %s "$answer") bytes; style sheet: $(stat -c %s "$work/static/tarnwick/css/tarnwick.css") bytes"

echo
machine_load
run "getLines, 50 lines" -s "$work/getlines.lua" "$base/tarnwick/rest/getLines"
run "getLines, first page (checked for text)" -s "$work/firstpage.lua" "$base/tarnwick/rest/getLines"
run "static file, tarnwick" "$base/tarnwick/css/tarnwick.css"
run "static file, nginx" "$nginx/tarnwick/css/tarnwick.css"
run "same answer as a JSON file, nginx" "$nginx/tarnwick/answer.json"

# Two clients search the whole 1 GB log (no match) again and again.
search() {
  while true; do
    curl -s -o /dev/null -X POST "$base/tarnwick/rest/getLines" -H "Cookie: $cookie" \
      --data "$form&lineCount=50&from=0&action=searchForward&search=no-such-text-9q" || true
  done
}
searchers=()
search & searchers+=($!)
search & searchers+=($!)
pids+=("${searchers[@]}")
sleep 1
run "getLines, 50 lines, during two searches" -s "$work/getlines.lua" "$base/tarnwick/rest/getLines"
kill "${searchers[@]}" 2>/dev/null || true
sleep 1

echo
machine_load
rps() { "${client[@]}" wrk -t2 -c32 -d4s "$@" | awk '/Requests\/sec/ {print $2}'; }
json=()
css=()
for ((round = 1; round <= rounds; round++)); do
  gl=$(rps -s "$work/getlines.lua" "$base/tarnwick/rest/getLines")
  nj=$(rps "$nginx/tarnwick/answer.json")
  nc=$(rps "$nginx/tarnwick/css/tarnwick.css")
  json+=("$(awk -v a="$gl" -v b="$nj" 'BEGIN {printf "%.1f", 100 * a / b}')")
  css+=("$(awk -v a="$gl" -v b="$nc" 'BEGIN {printf "%.1f", 100 * a / b}')")
  printf '%-30s getLines %10s, nginx JSON %10s (%5s %%), nginx style sheet %10s (%5s %%) req/s\n' \
    "round $round" "$gl" "$nj" "${json[-1]}" "$nc" "${css[-1]}"
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
printf '%-30s %s %%\n' "getLines / nginx same-size JSON, median" "$(median "${json[@]}")"
printf '%-30s %s %%\n' "getLines / nginx style sheet, median" "$(median "${css[@]}")"
machine_load
