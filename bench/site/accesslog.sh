#!/usr/bin/env bash
# What the access log costs on the cached home, article and tag pages of the
# demo content: requests per second of the blog without ACCESS_LOG and of the
# blog writing every request to a file, both on the same cores, and the
# lines the log got and dropped.
#
#   bench/site/accesslog.sh [seconds] [rounds] [connections]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
rounds=${2:-3}
connections=${3:-64}

source bench/lib.sh
bench_start accesslog app
bench_cpus

bench_db
load_content demo
off=$(free_port)
start_app "$off" pinned
app_extra="ACCESS_LOG=$work/access.log"
on=$(free_port)
start_app "$on" pinned
logging=$app
paths=(/ /article/go-context-cancel /tag/go) names=(home article tag)
for path in "${paths[@]}"; do
  curl -sf -o /dev/null "http://127.0.0.1:$off$path"
  curl -sf -o /dev/null "http://127.0.0.1:$on$path"
done

echo "wrk: $wrk_threads threads on cores $client_cpus, $connections connections, ${seconds}s per run," \
  "median of $rounds rounds; both blogs ($loops event loops) on cores $server_cpus, one at a time"
printf '%-8s %14s %14s %8s\n' page "off req/s" "on req/s" cost
for i in "${!paths[@]}"; do
  rates=$(medians "http://127.0.0.1:$off${paths[i]}" "http://127.0.0.1:$on${paths[i]}")
  { read -r off_rate; read -r on_rate; } <<<"$rates"
  awk -v p="${names[i]}" -v a="$off_rate" -v b="$on_rate" \
    'BEGIN { printf "%-8s %14.0f %14.0f %7.1f%%\n", p, a, b, (1 - b / a) * 100 }'
  figure "cached page ${names[i]} with the access log on (baseline: off)" "$on_rate" "$off_rate" req/s
done
stop "$logging"
echo "access log: $(wc -l <"$work/access.log") lines, $(mib "$(stat -c %s "$work/access.log")") MiB"
