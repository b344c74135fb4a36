#!/usr/bin/env bash
# SSH sources read in place, on this machine's loopback: the first page of
# a 1 GB log with a cold and a warm SFTP pool, and a forward search through
# the whole file as a ratio of OpenSSH's `sftp get`.
#   sudo bench/sftp_bench.sh [bench-binary]
# Needs root: the bench starts its own sshd (testing/ssh_server.h). The log
# is generated under ${TARNWICK_BENCH_DIR:-/tmp/tarnwick-sftp-bench} and
# deleted at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/machine_facts.sh"
machine_facts
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
bin=${1:-$root/build/release/bench/sftp_bench}
dir=${TARNWICK_BENCH_DIR:-/tmp/tarnwick-sftp-bench}
log=$dir/sftp-1g.log

if [[ ! -x $bin ]]; then
  cmake --preset release >/dev/null
  cmake --build "$root/build/release" --target sftp_bench
fi

# The test account reads the log: a world-readable folder and file.
mkdir -p "$dir"
chmod 0755 "$dir"
trap 'rm -f "$log"' EXIT
if [[ ! -f $log ]]; then
  python3 - "$log" <<'PY'
import random, sys
rng = random.Random(11)
levels = ["INFO "] * 14 + ["DEBUG"] * 4 + ["WARN "] * 2 + ["ERROR"]
lines = []
for i in range(20000):
    lines.append("2026-12-15 05:%02d:%02d.%03d %s [worker-%d] request id=%d path=/api/v1/items/%d took %dms\n" % (
        i // 60000 % 60, i // 1000 % 60, i % 1000, rng.choice(levels), rng.randrange(32),
        rng.randrange(10**6), rng.randrange(1000), rng.randrange(300)))
block = "".join(lines).encode()
with open(sys.argv[1], "wb") as out:
    written = 0
    while written < 1 << 30:
        out.write(block)
        written += len(block)
PY
fi
chmod 0644 "$log"
cat "$log" > /dev/null  # page cache warm for both readers
"$bin" "$log" "${COLD_RUNS:-5}" "${WARM_RUNS:-50}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
