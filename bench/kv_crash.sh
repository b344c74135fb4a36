#!/usr/bin/env bash
# The long crash run of the data file store: hundreds of SIGKILLs of a
# committing writer, each followed by the checker and a full verification.
# Usage: bench/kv_crash.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build/asan}
rounds=${2:-300}
TARNWICK_KV_CRASH_ROUNDS=$rounds "$build/src/kv/kv_test" --gtest_filter='CrashTest.*'
