#!/usr/bin/env bash
# Engine speed against dd and rg -F on the same file, page cache warm.
#   bench/engine_bench.sh [bench-binary...]
# Several binaries (say, before and after a change) are measured in the same
# run, round by round. Environment:
#   TARNWICK_BENCH_DIR      where the logs are made (/tmp/tarnwick-bench)
#   TARNWICK_BENCH_CPUS     pin every command to these processors, such as
#                           0,1 for a two-core machine (taskset)
#   TARNWICK_BENCH_THREADS  threads rg may use (its default: one a processor)
#   TARNWICK_BENCH_ROUNDS   rounds of the plain searches (5)
# Generates (once) deterministic logs of 1 GB and 4 GB and a 10 GB sparse
# log. For the 1 GB and the 4 GB log, bench/engine_rounds.py times dd, rg -F
# and the plain forward and backward searches of each binary in rounds and
# prints the medians as ratios to dd. Then each binary runs every benchmark
# once over the 1 GB log: each search as a ratio to the median of 5 dd runs
# just before it, each page request in milliseconds. dd is timed with a
# clock finer than a microsecond (bench/dd_time.py). The machine's facts and
# the load average are printed with each table. Installs ripgrep from apt
# when it is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/machine_facts.sh"
machine_facts
bins=("$@")
((${#bins[@]})) || bins=("$root/build/release/bench/engine_bench")
dir=${TARNWICK_BENCH_DIR:-/tmp/tarnwick-bench}
rounds=${TARNWICK_BENCH_ROUNDS:-5}
mkdir -p "$dir"
log=$dir/engine-1g.log
log4=$dir/engine-4g.log
sparse=$dir/engine-10g-sparse.log

pin=()
if [[ -n ${TARNWICK_BENCH_CPUS:-} ]]; then
  pin=(taskset -c "$TARNWICK_BENCH_CPUS")
  echo "pinned to processors $TARNWICK_BENCH_CPUS; rg threads: ${TARNWICK_BENCH_THREADS:-its default}"
fi

if ! command -v rg >/dev/null; then
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get install -y -o DPkg::Lock::Timeout=600 ripgrep >/dev/null
fi
for bin in "${bins[@]}"; do
  if [[ ! -x $bin ]]; then
    cmake --preset release >/dev/null
    cmake --build "$root/build/release" --target engine_bench
  fi
done

generate() {  # path size-in-bytes seed
  [[ -s $1 ]] && return 0
  echo "generating $1"
  python3 "$root/bench/generate_log.py" "$1" "$2" "$3"
}
generate "$log" $((1024 * 1024 * 1024)) 1
generate "$log4" $((4 * 1024 * 1024 * 1024)) 3
if [[ ! -s $sparse ]]; then
  echo "generating $sparse"
  piece=$dir/piece-$$.log
  partial=$sparse.part-$$
  generate "$piece" $((16 * 1024 * 1024)) 2
  ten=$((10 * 1024 * 1024 * 1024))
  truncate -s $ten "$partial"
  # Real lines at the start, around the middle and at the end; holes between.
  dd if="$piece" of="$partial" bs=1M conv=notrunc status=none
  dd if="$piece" of="$partial" bs=1M seek=$((ten / 2 / 1048576 - 8)) conv=notrunc status=none
  dd if="$piece" of="$partial" bs=1M seek=$((ten / 1048576 - 16)) conv=notrunc status=none
  rm -f "$piece"
  mv "$partial" "$sparse"
fi

for file in "$log" "$log4"; do
  echo
  machine_load
  TARNWICK_BENCH_THREADS=${TARNWICK_BENCH_THREADS:-} \
    "${pin[@]}" python3 "$root/bench/engine_rounds.py" "$file" "$rounds" "${bins[@]}"
done

for bin in "${bins[@]}"; do
  echo
  machine_load
  cat "$log" >/dev/null
  read -r dd ddCpu < <("${pin[@]}" python3 "$root/bench/dd_time.py" "$log" 5)
  echo "$bin over $log"
  python3 -c 'import sys; print("dd if=%s of=/dev/null bs=1M: %.1f ms wall, %.1f ms CPU (median of 5)" % (
      sys.argv[1], float(sys.argv[2]) * 1e3, float(sys.argv[3]) * 1e3))' "$log" "$dd" "$ddCpu"
  json=$(mktemp "$dir/engine_bench-XXXXXX.json")
  TARNWICK_ENGINE_BENCH_LOG=$log TARNWICK_ENGINE_BENCH_SPARSE=$sparse \
    "${pin[@]}" "$bin" --benchmark_out="$json" --benchmark_out_format=json >/dev/null
  python3 - "$json" "$dd" "$ddCpu" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
dd = float(sys.argv[2])
ddCpu = max(float(sys.argv[3]), 1e-3)
targets = {"BM_ForwardPlain": 1.25, "BM_ForwardIgnoreCase": 2.5, "BM_ForwardRegex": 5.0, "BM_BackwardPlain": 1.25}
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
            "  (target <= %.2f x)" % target if target else "", heap))
PY
  rm -f "$json"
done
