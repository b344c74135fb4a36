#!/usr/bin/env bash
# Engine speed against dd on the same file, page cache warm.
#   bench/engine_bench.sh [bench-binary]
# Generates (once) a deterministic 1 GB log and a 10 GB sparse log under
# ${TARNWICK_BENCH_DIR:-/tmp/tarnwick-bench}, warms the page cache, times
#   dd if=FILE of=/dev/null bs=1M
# (best of 3) and runs the engine benchmark, then prints each search as a
# ratio to dd and each page request in milliseconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/machine_facts.sh"
machine_facts
bin=${1:-$root/build/release/bench/engine_bench}
dir=${TARNWICK_BENCH_DIR:-/tmp/tarnwick-bench}
mkdir -p "$dir"
log=$dir/engine-1g.log
sparse=$dir/engine-10g-sparse.log

if [[ ! -x $bin ]]; then
  cmake --preset release >/dev/null
  cmake --build "$root/build/release" --target engine_bench
fi

generate() {  # path size-in-bytes seed
  python3 - "$1" "$2" "$3" <<'PY'
import random, sys
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
levels = ["INFO "] * 14 + ["DEBUG"] * 4 + ["WARN "] * 2 + ["ERROR"]
users = ["alice", "bob", "carol", "dave", "erin", "frank"]
paths = ["/api/v1/items", "/api/v1/users", "/static/app.js", "/health", "/api/v2/orders"]
errors = ["connection reset by peer", "disk quota exceeded", "invalid token", "upstream closed"]
def line(i):
    level = rng.choice(levels)
    head = "2026-12-15 05:%02d:%02d.%03d %s [worker-%d] " % (i // 60000 % 60, i // 1000 % 60, i % 1000, level, rng.randrange(32))
    if level == "ERROR":
        return head + "request %d failed: %s\n" % (rng.randrange(10**6), rng.choice(errors))
    if level == "WARN ":
        return head + "slow request %s timeout %dms user=%s\n" % (rng.choice(paths), rng.randrange(5000), rng.choice(users))
    return head + "request id=%d path=%s/%d took %dms user=%s\n" % (rng.randrange(10**6), rng.choice(paths), rng.randrange(1000), rng.randrange(300), rng.choice(users))
with open(path, "wb") as out:
    written, i, batch = 0, 0, []
    marks = {int(size * 0.01): "2026-12-15 05:00:00.000 INFO  [main] origin-5c2e first marker\n",
             int(size * 0.99): "2026-12-15 06:00:00.000 ERROR [main] request 7 failed: timeout 5000ms needle-7f3a\n"}
    pending = sorted(marks)
    while written < size:
        text = line(i)
        if pending and written >= pending[0]:
            text = marks[pending.pop(0)]
        batch.append(text)
        written += len(text)
        i += 1
        if len(batch) >= 20000:
            out.write("".join(batch).encode())
            batch = []
    out.write("".join(batch).encode())
PY
}

if [[ ! -s $log ]]; then
  echo "generating $log"
  generate "$log" $((1024 * 1024 * 1024)) 1
fi
if [[ ! -s $sparse ]]; then
  echo "generating $sparse"
  piece=$dir/piece.log
  generate "$piece" $((16 * 1024 * 1024)) 2
  ten=$((10 * 1024 * 1024 * 1024))
  rm -f "$sparse"
  truncate -s $ten "$sparse"
  # Real lines at the start, around the middle and at the end; holes between.
  dd if="$piece" of="$sparse" bs=1M conv=notrunc status=none
  dd if="$piece" of="$sparse" bs=1M seek=$((ten / 2 / 1048576 - 8)) conv=notrunc status=none
  dd if="$piece" of="$sparse" bs=1M seek=$((ten / 1048576 - 16)) conv=notrunc status=none
  rm -f "$piece"
fi

cat "$log" >/dev/null  # warm the page cache
# On a shared machine wall time swings with the load: dd's CPU time
# (user + sys) is kept too, and each search is also given as a ratio of CPU
# times.
best=""
bestCpu=""
for _ in 1 2 3; do
  read -r t cpu < <( { /usr/bin/time -f "%e %U %S" dd if="$log" of=/dev/null bs=1M status=none; } 2>&1 |
    awk '{print $1, $2 + $3}')
  if [[ -z $best ]] || python3 -c "import sys; sys.exit(0 if $t < $best else 1)"; then best=$t; fi
  if [[ -z $bestCpu ]] || python3 -c "import sys; sys.exit(0 if $cpu < $bestCpu else 1)"; then bestCpu=$cpu; fi
done
echo "dd if=$log of=/dev/null bs=1M: ${best} s wall, ${bestCpu} s CPU (best of 3)"

json=$dir/engine_bench.json
TARNWICK_ENGINE_BENCH_LOG=$log TARNWICK_ENGINE_BENCH_SPARSE=$sparse \
  "$bin" --benchmark_out="$json" --benchmark_out_format=json "${@:2}" >/dev/null

python3 - "$json" "$best" "$bestCpu" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
dd = float(sys.argv[2])
ddCpu = max(float(sys.argv[3]), 1e-3)
targets = {"BM_ForwardPlain": 1.5, "BM_ForwardIgnoreCase": 2.5, "BM_ForwardRegex": 5.0, "BM_BackwardPlain": 2.0}
for b in data["benchmarks"]:
    name = b["name"].split("/")[0]
    unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
    seconds = b["real_time"] * unit
    heap = b.get("peak_heap_bytes", 0) / 1024
    if "Page" in name or "Seek" in name:
        print("%-24s %8.3f ms  (target <= 2 ms)  peak heap %.0f KiB" % (name, seconds * 1e3, heap))
    else:
        target = targets.get(name)
        cpu = b["cpu_time"] * unit
        print("%-24s %8.1f ms  %5.2f x dd  CPU %7.1f ms  %5.2f x dd CPU%s  peak heap %.0f KiB" % (
            name, seconds * 1e3, seconds / dd, cpu * 1e3, cpu / ddCpu,
            "  (target <= %.1f x)" % target if target else "", heap))
PY
