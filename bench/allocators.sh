#!/usr/bin/env bash
# The blog's memory and speed on the C library's allocator, jemalloc and
# mimalloc (LD_PRELOAD), through the benchmarks that stress memory: the home
# page at 10,000 articles, idle connections, and the admin pages at 1,000
# articles. Not part of make bench; it takes about ten minutes.
#
#   bench/allocators.sh [seconds per wrk run]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
for allocator in glibc jemalloc mimalloc; do
  echo "== allocator: $allocator"
  ALLOCATOR=$allocator bash bench/site/home.sh "$seconds" 3 64 60 10000 | tail -n 2
  ALLOCATOR=$allocator bash bench/site/idle.sh "$seconds" | tail -n 2
  ALLOCATOR=$allocator bash bench/goapp/run.sh "$seconds" 3 64 1000 | tail -n 4
done
