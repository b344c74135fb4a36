#!/usr/bin/env python3
# The plain searches of one or more engine benchmark binaries against dd
# and rg -F over the same file, in rounds (bench/engine_bench.sh runs it):
#   bench/engine_rounds.py LOG ROUNDS BINARY...
# Each round times, one after the other: dd of the whole file, rg -F for the
# text near the end (-m1: it stops at that line, as the forward search
# does), and each binary's forward and backward plain search. On a shared
# machine the speed drifts from one second to the next, so only figures of
# the same round compare like with like: the table gives the median time of
# each over the rounds and the median of the per-round ratios to dd. The
# load average is printed with the table.
#
# Times are taken with the processor's monotonic clock (time.perf_counter,
# under a microsecond), around the whole command for dd and rg, and as the
# benchmark's own time per search for the engine. CPU is user + system time
# of the child (getrusage), also to the microsecond.
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

log, rounds, binaries = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
threads = os.environ.get("TARNWICK_BENCH_THREADS", "")
NEEDLE = "needle-7f3a"
SEARCHES = ["BM_ForwardPlain", "BM_BackwardPlain"]


def load():
    with open("/proc/loadavg") as f:
        fields = f.read().split()
    return "load average %s %s %s, %s running/threads" % (fields[0], fields[1], fields[2], fields[3])


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(command):
    cpu0 = children_cpu()
    t0 = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0, children_cpu() - cpu0


def engine(binary):
    """Seconds per search (wall, CPU) of each plain search of one binary."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        env = dict(os.environ, TARNWICK_ENGINE_BENCH_LOG=log)
        subprocess.run([binary, "--benchmark_filter=^(%s)" % "|".join(SEARCHES), "--benchmark_out=" + out.name,
                        "--benchmark_out_format=json"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        data = json.load(open(out.name))
    result = {}
    for b in data["benchmarks"]:
        unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
        result[b["name"].split("/")[0]] = (b["real_time"] * unit, b["cpu_time"] * unit)
    return result


rg = ["rg", "-F", "-m1", NEEDLE, log]
if threads:
    rg[1:1] = ["-j", threads]
samples = {}  # label -> [(wall, cpu)] per round


def note(label, value):
    samples.setdefault(label, []).append(value)


print("%s: %.2f GB, %d rounds, %s" % (log, os.path.getsize(log) / 1e9, rounds, load()))
subprocess.run(["cat", log], check=True, stdout=subprocess.DEVNULL)  # into the page cache
for _ in range(rounds):
    note("dd bs=1M", timed(["dd", "if=" + log, "of=/dev/null", "bs=1M", "status=none"]))
    note("rg -F", timed(rg))
    for i, binary in enumerate(binaries):
        for name, value in engine(binary).items():
            note("%s [%d]" % (name, i + 1), value)

dd = samples["dd bs=1M"]
print("  %-28s %10s %8s %10s %8s" % ("", "wall ms", "x dd", "CPU ms", "x dd CPU"))
for label, values in samples.items():
    wall = statistics.median(v[0] for v in values)
    cpu = statistics.median(v[1] for v in values)
    ratio = statistics.median(v[0] / d[0] for v, d in zip(values, dd))
    cpu_ratio = statistics.median(v[1] / max(d[1], 1e-6) for v, d in zip(values, dd))
    print("  %-28s %10.1f %8.2f %10.1f %8.2f" % (label, wall * 1e3, ratio, cpu * 1e3, cpu_ratio))
for i, binary in enumerate(binaries):
    print("  [%d] %s" % (i + 1, binary))
print("  (medians of %d rounds; after the rounds: %s)" % (rounds, load()))
