#!/usr/bin/env bash
# The cached home page, which lists every published article, at 100, 1,000
# and 10,000 generated articles: served by the blog and by nginx from the same
# bytes, both on the same cores, under wrk on other cores. At the largest
# size, also the blog's resident memory before the load, at its peak under
# it, and a while after it.
#
#   bench/site/home.sh [seconds] [rounds] [connections] [settle seconds] [sizes...]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
rounds=${2:-3}
connections=${3:-64}
settle=${4:-60}
sizes=("${@:5}")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(100 1000 10000)

source bench/lib.sh
bench_start home app
bench_cpus

bench_db
theirs=$(free_port)
mkdir -p "$work/web"
start_nginx "$work/web" "$theirs" "$loops" "$server_cpus"

echo "wrk: $wrk_threads threads on cores $client_cpus, $connections connections, ${seconds}s per run," \
  "median of $rounds rounds; blog ($loops event loops) and nginx ($loops workers) on cores $server_cpus"
printf '%-9s %10s %12s %12s %7s\n' articles bytes "blog req/s" "nginx req/s" ratio
for size in "${sizes[@]}"; do
  load_content "$size"
  # A fresh server per size: its memory and its cache start from nothing.
  ours=$(free_port)
  start_app "$ours" pinned
  names=("home-$size") paths=(/)
  mirror_pages "$ours" "$work/web"
  wait_for "http://127.0.0.1:$theirs/home-$size.html"
  rss_before=$(rss "$app")
  peak_reset "$app"
  rates=$(medians "http://127.0.0.1:$ours/" "http://127.0.0.1:$theirs/home-$size.html")
  rss_peak=$(peak "$app")
  { read -r blog_rate; read -r nginx_rate; } <<<"$rates"
  awk -v n="$size" -v s="$(stat -c %s "$work/web/home-$size.html")" -v b="$blog_rate" -v g="$nginx_rate" \
    'BEGIN { printf "%-9d %10d %12.0f %12.0f %7.2f\n", n, s, b, g, b / g }'
  figure "cached home page, $size articles (nginx: the same bytes)" "$blog_rate" "$nginx_rate" req/s
  [[ $size == "${sizes[-1]}" ]] || stop "$app"
done

sleep "$settle"
echo "blog resident memory at ${sizes[-1]} articles: $(mib "$rss_before") MiB before the load," \
  "$(mib "$rss_peak") MiB at its peak under $connections connections," \
  "$(mib "$(rss "$app")") MiB ${settle}s after it"
figure "peak resident memory, home page of ${sizes[-1]} articles under load (baseline: before)" \
  "$(mib "$rss_peak")" "$(mib "$rss_before")" MiB
