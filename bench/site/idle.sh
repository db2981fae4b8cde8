#!/usr/bin/env bash
# Idle keep-alive connections: the resident memory each costs the blog and
# nginx, (RSS with them - RSS before) / their count, and the requests per
# second wrk gets on other connections to a cached page meanwhile. Both
# servers on the same cores; the idle clients and wrk on other cores. The
# blog closes a connection after 60 s of silence, so all of it fits well
# within that.
#
#   bench/site/idle.sh [seconds] [idle connections] [wrk connections]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
idle=${2:-10000}
connections=${3:-64}

# Each side holds a descriptor per connection, and more for the rest.
ulimit -n "$(ulimit -Hn)"
if (($(ulimit -n) < idle + 1024)); then
  echo "$idle idle connections need a descriptor limit of $((idle + 1024)); the hard limit is $(ulimit -Hn)" >&2
  exit 1
fi

source bench/lib.sh
bench_start idle app
bench_cpus
nginx_worker_connections=$((idle + 1024))

bench_db
load_content demo
ours=$(free_port)
start_app "$ours" pinned
names=(article) paths=(/article/go-context-cancel)
mirror_pages "$ours" "$work/web"
theirs=$(free_port)
start_nginx "$work/web" "$theirs" "$loops" "$server_cpus"
wait_for "http://127.0.0.1:$theirs/article.html"

# measure NAME PORT PATH PID...: one row of the table.
measure() {
  local name=$1 port=$2 path=$3 before with rate still
  shift 3
  wrk_run "http://127.0.0.1:$port$path" -d 1s >/dev/null
  before=$(rss "$@")
  coproc holder { exec "${client[@]}" /usr/bin/python3 bench/site/idle.py 127.0.0.1 "$port" "$path" "$idle"; }
  pids+=("$holder_PID")
  read -r -t 120 -u "${holder[0]}" _ opened || { echo "the idle connections to $name did not open" >&2; exit 1; }
  # The blog's connection keeps its read buffer until it has been quiet for a
  # sweep tick, one to two seconds: idle means past that, for both servers.
  sleep 3
  with=$(rss "$@")
  rate=$(rate "http://127.0.0.1:$port$path")
  echo >&"${holder[1]}"
  read -r -t 30 -u "${holder[0]}" _ _ still
  stop "$holder_PID"
  awk -v n="$name" -v b="$before" -v w="$with" -v c="$opened" -v r="$rate" -v s="$still" 'BEGIN {
    printf "%-7s %11.1f %11.1f %13.0f %12.0f %11d\n", n, b / 1048576, w / 1048576, (w - b) / c, r, s
  }'
  per_connection[$name]=$(awk -v b="$before" -v w="$with" -v c="$opened" 'BEGIN { printf "%.0f", (w - b) / c }')
}
declare -A per_connection

echo "$idle idle connections, each after one request of ${paths[0]}; meanwhile wrk: $wrk_threads threads," \
  "$connections connections, ${seconds}s on cores $client_cpus; blog ($loops event loops) and nginx" \
  "($loops workers) on cores $server_cpus"
printf '%-7s %11s %11s %13s %12s %11s\n' server "MiB before" "MiB with" "bytes / conn" "wrk req/s" "still open"
measure blog "$ours" "${paths[0]}" "$app"
measure nginx "$theirs" /article.html $(nginx_pids)
figure "memory of an idle keep-alive connection (nginx's)" "${per_connection[blog]}" "${per_connection[nginx]}" bytes
