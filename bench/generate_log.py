#!/usr/bin/env python3
# Writes a deterministic log of about SIZE bytes for the benchmarks:
#   bench/generate_log.py PATH SIZE SEED
# The lines look like an application's log (levels, workers, requests).
# "origin-5c2e" stands once at 1 % of the file and "needle-7f3a" once at
# 99 %, on a line that also matches ERROR.*timeout [0-9]+ms. The file is
# written under a temporary name and renamed when whole, so that a run that
# is stopped, or another one at the same time, never sees half a file.
import os
import random
import sys

path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
levels = ["INFO "] * 14 + ["DEBUG"] * 4 + ["WARN "] * 2 + ["ERROR"]
users = ["alice", "bob", "carol", "dave", "erin", "frank"]
paths = ["/api/v1/items", "/api/v1/users", "/static/app.js", "/health", "/api/v2/orders"]
errors = ["connection reset by peer", "disk quota exceeded", "invalid token", "upstream closed"]


def line(i):
    level = rng.choice(levels)
    head = "2026-12-15 05:%02d:%02d.%03d %s [worker-%d] " % (i // 60000 % 60, i // 1000 % 60, i % 1000, level,
                                                             rng.randrange(32))
    if level == "ERROR":
        return head + "request %d failed: %s\n" % (rng.randrange(10**6), rng.choice(errors))
    if level == "WARN ":
        return head + "slow request %s timeout %dms user=%s\n" % (rng.choice(paths), rng.randrange(5000),
                                                                  rng.choice(users))
    return head + "request id=%d path=%s/%d took %dms user=%s\n" % (rng.randrange(10**6), rng.choice(paths),
                                                                     rng.randrange(1000), rng.randrange(300),
                                                                     rng.choice(users))


marks = {int(size * 0.01): "2026-12-15 05:00:00.000 INFO  [main] origin-5c2e first marker\n",
         int(size * 0.99): "2026-12-15 06:00:00.000 ERROR [main] request 7 failed: timeout 5000ms needle-7f3a\n"}
pending = sorted(marks)
partial = "%s.part-%d" % (path, os.getpid())
with open(partial, "wb") as out:
    written, i, batch = 0, 0, []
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
os.replace(partial, path)
