#!/usr/bin/env python3
# The median wall and CPU (user + system) seconds of dd reading a file
# whole, over a few runs, to the microsecond:
#   bench/dd_time.py FILE [RUNS]
# prints "WALL CPU". The clock is the processor's monotonic one
# (time.perf_counter), not the 10 ms of /usr/bin/time.
import resource
import statistics
import subprocess
import sys
import time


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


path = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
walls, cpus = [], []
for _ in range(runs):
    cpu0 = children_cpu()
    t0 = time.perf_counter()
    subprocess.run(["dd", "if=" + path, "of=/dev/null", "bs=1M", "status=none"], check=True)
    walls.append(time.perf_counter() - t0)
    cpus.append(children_cpu() - cpu0)
print("%.6f %.6f" % (statistics.median(walls), statistics.median(cpus)))
