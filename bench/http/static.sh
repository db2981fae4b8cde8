#!/usr/bin/env bash
# Serves one 20 KB HTML file with our server (from disk through the static
# file server, and from memory through a route) and with nginx, loads each
# with wrk, and prints requests per second and the ratios against nginx.
#
#   bench/http/static.sh [seconds] [wrk threads] [connections] [server threads] [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
wrk_threads=${2:-4}
connections=${3:-64}
server_threads=${4:-4}
rounds=${5:-3}

source bench/lib.sh
bench_start http http_bench_server

# 20 KB of HTML.
mkdir -p "$work/web"
{
  echo '<!DOCTYPE html><html><head><meta charset="utf-8"><title>bench</title></head><body>'
  for i in $(seq 400); do echo "<p>Paragraph $i of the page under load.</p>"; done
} | head -c 20000 >"$work/web/index.html"
echo '</body></html>' >>"$work/web/index.html"

ours=$(free_port)
"$build/bin/http_bench_server" "$work/web" index.html "$ours" "$server_threads" &
pids+=($!)

theirs=$(free_port)
start_nginx "$work/web" "$theirs" "$server_threads"

wait_for "http://127.0.0.1:$ours/index.html"
wait_for "http://127.0.0.1:$theirs/index.html"

# A short warm-up for each, then the measured runs.
for url in "http://127.0.0.1:$ours/index.html" "http://127.0.0.1:$ours/memory" "http://127.0.0.1:$theirs/index.html"; do
  wrk -t "$wrk_threads" -c "$connections" -d 1s "$url" >/dev/null
done
rates=$(medians "http://127.0.0.1:$theirs/index.html" "http://127.0.0.1:$ours/index.html" "http://127.0.0.1:$ours/memory")
{ read -r nginx_rate; read -r file_rate; read -r memory_rate; } <<<"$rates"

echo "wrk: $wrk_threads threads, $connections connections, ${seconds}s per run, median of $rounds rounds;" \
  "servers: $server_threads threads / workers"
printf '%-28s %12s req/s\n' "nginx, file" "$nginx_rate" "ours, static file" "$file_rate" "ours, route from memory" "$memory_rate"
awk -v f="$file_rate" -v m="$memory_rate" -v n="$nginx_rate" 'BEGIN {
  printf "ratio static file / nginx:  %.2f\n", f / n
  printf "ratio memory route / nginx: %.2f\n", m / n
}'
figure "HTTP server: a 20 KB static file (nginx: the file)" "$file_rate" "$nginx_rate" req/s
figure "HTTP server: 20 KB from memory (nginx: the file)" "$memory_rate" "$nginx_rate" req/s
