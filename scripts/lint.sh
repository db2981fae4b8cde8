#!/usr/bin/env bash
# make lint: clang-tidy (.clang-tidy) over every source of the test build's
# compile database, then the format check; fails when either finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
unset MAKEFLAGS MAKELEVEL
bash scripts/deps.sh lint
cmake -S . -B build-test -DSANITIZE=ON -DWERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
jobs=${JOBS:-$(nproc)}
report=$(mktemp)
trap 'rm -f "$report"' EXIT
run-clang-tidy-19 -clang-tidy-binary clang-tidy-19 -p build-test -j "$jobs" -quiet \
  "^$PWD/(cmd|internal|platform|tests|bench)/" >"$report" 2>&1 || true
status=0
# Clang cannot compile some uses of libstdc++ 12's std::expected that GCC
# takes; those files are named, and what clang said of them does not count.
failed=$(grep -o '^Error while processing .*' "$report" | sed 's/^Error while processing //; s/\.$//' || true)
for file in $failed; do echo "not analysed (clang cannot compile it): $file"; done
if grep -E "^$PWD/[^:]+:[0-9]+:[0-9]+: (error|warning):" "$report" |
  grep -v -F -f <(for file in $failed; do echo "$file:"; done); then
  status=1
fi
bash scripts/format_check.sh || status=1
exit "$status"
