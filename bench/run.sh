#!/usr/bin/env bash
# make bench: every benchmark, each against its baseline measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
unset MAKEFLAGS MAKELEVEL
bash scripts/deps.sh bench
build=${BUILD_DIR:-build-bench}
export BUILD_DIR=$build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target app hashpw http_bench_server bench_tmpl >/dev/null

echo "== HTTP server: a 20 KB file, from disk and from memory, against nginx"
bash bench/http/static.sh
echo "== Template engine: the article page against a copy of its bytes"
bash bench/tmpl/run.sh "$build"
echo "== Blog: the cached pages against nginx serving the same bytes"
bash bench/site/run.sh
echo "== Sign-in: a name without an account against a wrong password"
bash bench/login/run.sh
