#!/usr/bin/env bash
# Runs every benchmark there is (make bench):
#   - each Google Benchmark binary of bench/<name>_bench.cpp that has no
#     script of its own, after the machine's facts and load,
#   - each bench/<name>_bench.sh script,
#   - each bench/<name>_bench.js script, with node.
#   bench/run.sh [NAME...]     # only these, e.g. bench/run.sh engine server
# The release build is brought up to date first for everything the
# benchmarks run (the service, twprep, the benchmark binaries), so that no
# script measures a stale executable. A benchmark that fails is reported
# and the others still run; the exit status is 1 when any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

names=("$@")
selected() {
  ((${#names[@]} == 0)) && return 0
  local n
  for n in "${names[@]}"; do [[ $1 == "$n" || $1 == "${n}_bench" ]] && return 0; done
  return 1
}

cmake --preset release >/dev/null || exit 1
available=$(cmake --build build/release --target help | sed -n 's/^\([A-Za-z0-9_]*\): .*/\1/p')
targets=()
for t in tarnwick twprep; do grep -qx "$t" <<<"$available" && targets+=("$t"); done
for src in bench/*_bench.cpp; do
  [[ -e $src ]] || continue
  name=$(basename "$src" .cpp)
  grep -qx "$name" <<<"$available" && targets+=("$name")
done
echo "== building ${targets[*]}"
cmake --build build/release --target "${targets[@]}" || exit 1

failed=()
run() {  # name command...
  local name=$1
  shift
  selected "$name" || return 0
  echo
  echo "== $name"
  if ! "$@"; then failed+=("$name"); fi
}

for src in bench/*_bench.cpp; do
  [[ -e $src ]] || continue
  name=$(basename "$src" .cpp)
  [[ -e bench/$name.sh || -e bench/$name.js ]] && continue
  if [[ -x build/release/bench/$name ]]; then
    run "$name" bash -c 'source bench/machine_facts.sh && machine_facts && "$0"' "build/release/bench/$name"
  fi
done
for script in bench/*_bench.sh; do
  [[ -e $script ]] || continue
  run "$(basename "$script" .sh)" bash "$script"
done
for script in bench/*_bench.js; do
  [[ -e $script ]] || continue
  run "$(basename "$script" .js)" node "$script"
done

if ((${#failed[@]})); then
  echo
  echo "failed: ${failed[*]}"
  exit 1
fi
