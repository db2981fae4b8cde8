#!/usr/bin/env bash
# make bench: every benchmark, each against its baseline measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
unset MAKEFLAGS MAKELEVEL
bash scripts/deps.sh bench
build=${BUILD_DIR:-build-bench}
export BUILD_DIR=$build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target app hashpw http_bench_server bench_tmpl bench_compress >/dev/null

# Every script adds the rows of its figures here (bench/lib.sh: figure).
BENCH_TABLE=$(mktemp)
export BENCH_TABLE
trap 'rm -f "$BENCH_TABLE"' EXIT

# run TITLE SCRIPT [ARGUMENTS]
run() {
  echo "== $1"
  bash "${@:2}"
}
run "HTTP server: a 20 KB file, from disk and from memory, against nginx" bench/http/static.sh
run "Template engine: the article page against a copy of its bytes" bench/tmpl/run.sh "$build"
run "Blog: the cached pages against nginx serving the same bytes" bench/site/run.sh
run "Blog: the cached home page at 100, 1,000 and 10,000 articles against nginx, and its memory" bench/site/home.sh
run "Blog: idle keep-alive connections, the memory each costs, against nginx" bench/site/idle.sh
run "Blog: one flush of the cache under load, and the home page loads it causes" bench/site/flush.sh
run "Blog: latency of the cached pages at 256 connections against nginx" bench/site/latency.sh
run "Blog: latency of the cached home page while sign-in forms of two million fields pour in" bench/site/flood.sh
run "Blog: the cached pages with the access log off and writing to a file" bench/site/accesslog.sh
run "Blog: compressed and revalidated pages against nginx, and search on 10,000 articles" bench/site/readers.sh
run "Blog: pages made per response, the time to compress each against what it saves at 10 Mbit/s" bench/site/compress.sh
run "Blog: the admin pages from the database against a plain Go server" bench/goapp/run.sh
run "Sign-in: a name without an account against a wrong password" bench/login/run.sh
run "Soak: two minutes of mixed traffic while PostgreSQL and the mail server fail" bench/soak.sh 120

mkdir -p bench/results
{
  echo "# Benchmark figures"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(lscpu | sed -n 's/^Model name: *//p' | head -n 1))," \
    "commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown). Each figure beside its baseline measured in" \
    "the same run; ratio = ours / baseline (for req/s higher is better, for ms, MiB, bytes and loads lower is better)."
  echo
  echo "| measured | ours | baseline | unit | ratio |"
  echo "|---|---:|---:|---|---:|"
  awk -F'\t' '{ printf "| %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, ($3 + 0 ? sprintf("%.2f", $2 / $3) : "-") }' \
    "$BENCH_TABLE"
} >bench/results/latest.md
echo "== The table of every figure (bench/results/latest.md)"
cat bench/results/latest.md
