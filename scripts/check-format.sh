#!/usr/bin/env bash
# Fails when a C++ file of the repository is not formatted as .clang-format
# says, naming the files; `scripts/check-format.sh --fix` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One run over every file: each line it would change is reported as
# "file:line:column: error: code should be clang-formatted".
report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1 || true)
unformatted=$(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  echo "check-format: these files are not formatted as .clang-format says (run scripts/check-format.sh --fix):"
  printf '  %s\n' $unformatted
  exit 1
fi
