#!/usr/bin/env bash
# The cached home, article and tag pages served by the blog and, beside it,
# the same bytes served by nginx as static files, under wrk on loopback; both
# servers on the same cores with as many event loops and workers, wrk on
# others. Prints requests per second and the ratios, and the blog's resident
# memory before and after a million more requests.
#
#   bench/site/run.sh [seconds] [connections] [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
connections=${2:-64}
rounds=${3:-3}

source bench/lib.sh
bench_start site app
bench_cpus

bench_db
load_content demo
ours=$(free_port)
start_app "$ours" pinned

# The first request of each page fills the cache; nginx gets those bytes.
names=(home article tag)
paths=(/ /article/go-context-cancel /tag/go)
mirror_pages "$ours" "$work/web"
theirs=$(free_port)
start_nginx "$work/web" "$theirs" "$loops" "$server_cpus"
wait_for "http://127.0.0.1:$theirs/home.html"

for i in "${!paths[@]}"; do
  wrk_run "http://127.0.0.1:$ours${paths[$i]}" -d 1s >/dev/null
  wrk_run "http://127.0.0.1:$theirs/${names[$i]}.html" -d 1s >/dev/null
done
rss_before=$(rss "$app")

echo "wrk: $wrk_threads threads on cores $client_cpus, $connections connections, ${seconds}s per run," \
  "median of $rounds rounds; blog ($loops event loops) and nginx ($loops workers) on cores $server_cpus"
printf '%-10s %8s %14s %14s %7s\n' page bytes "blog req/s" "nginx req/s" ratio
for i in "${!paths[@]}"; do
  rates=$(medians "http://127.0.0.1:$ours${paths[$i]}" "http://127.0.0.1:$theirs/${names[$i]}.html")
  { read -r blog_rate; read -r nginx_rate; } <<<"$rates"
  awk -v p="${names[$i]}" -v s="$(stat -c %s "$work/web/${names[$i]}.html")" -v b="$blog_rate" -v n="$nginx_rate" \
    'BEGIN { printf "%-10s %8d %14.0f %14.0f %7.2f\n", p, s, b, n, b / n }'
  figure "cached page: ${names[$i]} (nginx: the same bytes)" "$blog_rate" "$nginx_rate" req/s
done

# A million more requests over the three pages, then the memory again.
served=0
while ((served < 1000000)); do
  for path in "${paths[@]}"; do
    count=$(wrk_run "http://127.0.0.1:$ours$path" -d 3s |
      awk '/requests in/ {print $1}')
    served=$((served + count))
  done
done
rss_after=$(rss "$app")
awk -v b="$rss_before" -v a="$rss_after" -v n="$served" 'BEGIN {
  printf "resident memory: %.1f MiB before, %.1f MiB after %d more requests (%+.1f MiB)\n",
    b / 1048576, a / 1048576, n, (a - b) / 1048576
}'
figure "resident memory after $served more requests (baseline: before them)" "$(mib "$rss_after")" \
  "$(mib "$rss_before")" MiB
