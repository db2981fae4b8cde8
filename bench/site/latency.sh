#!/usr/bin/env bash
# Latency of the cached home, article and tag pages of the demo content at
# 256 connections: the median and the 99th percentile under wrk --latency,
# for the blog and for nginx serving the same bytes, both on the same cores.
#
#   bench/site/latency.sh [seconds] [rounds] [connections]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
rounds=${2:-3}
connections=${3:-256}

source bench/lib.sh
bench_start latency app
bench_cpus

bench_db
load_content demo
ours=$(free_port)
start_app "$ours" pinned
names=(home article tag) paths=(/ /article/go-context-cancel /tag/go)
mirror_pages "$ours" "$work/web"
theirs=$(free_port)
start_nginx "$work/web" "$theirs" "$loops" "$server_cpus"
wait_for "http://127.0.0.1:$theirs/home.html"

echo "wrk --latency: $wrk_threads threads on cores $client_cpus, $connections connections, ${seconds}s per run," \
  "median of $rounds rounds; blog ($loops event loops) and nginx ($loops workers) on cores $server_cpus"
printf '%-8s %12s %12s %12s %12s %10s\n' page "blog p50 ms" "blog p99 ms" "nginx p50 ms" "nginx p99 ms" "p99 ratio"
for i in "${!paths[@]}"; do
  figures=$(medians_by latency "http://127.0.0.1:$ours${paths[i]}" "http://127.0.0.1:$theirs/${names[i]}.html")
  { read -r blog50 blog99; read -r nginx50 nginx99; } <<<"$figures"
  awk -v p="${names[i]}" -v b50="$blog50" -v b99="$blog99" -v n50="$nginx50" -v n99="$nginx99" \
    'BEGIN { printf "%-8s %12.3f %12.3f %12.3f %12.3f %10.2f\n", p, b50, b99, n50, n99, b99 / n99 }'
  figure "p99 latency, ${names[i]}, $connections connections (nginx: the same bytes)" "$blog99" "$nginx99" ms
done
