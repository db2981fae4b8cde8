#!/usr/bin/env bash
# Shared by the benchmark scripts: the build, ports, the blog over the demo
# content, nginx beside our server, wrk runs. Callers set: build, work (a
# temporary directory), wrk_threads, connections, seconds, rounds.

# bench_build TARGET...: a release build of the targets in $build.
bench_build() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target "$@" -j "$(nproc)" >/dev/null
}

pids=()
bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for() {
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "no answer from $1" >&2
  exit 1
}

# bench_psql ARGS...: psql on the database of start_blog.
bench_psql() {
  PGPASSWORD=bench PGOPTIONS='-c client_min_messages=warning' \
    psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$db_port" -U bench -d bench "$@"
}

# start_blog: a PostgreSQL cluster in $work/pg holding the demo content, and
# the blog ($build/bin/app) over it; sets db_port, ours (the blog's port) and
# app (its pid). Needs scripts/pg.sh; the caller's cleanup runs
# pg_stop "$work/pg" before bench_cleanup.
start_blog() {
  chmod 755 "$work"
  [[ $(id -u) -eq 0 ]] && chown postgres: "$work"
  pg_init "$work/pg"
  db_port=$(free_port)
  pg_start "$work/pg" "$db_port" "$work/postgres.log"
  pg_superuser_sql "$work/pg" "$db_port" postgres \
    -c "CREATE ROLE bench LOGIN PASSWORD 'bench'" -c "CREATE DATABASE bench OWNER bench"
  bench_psql -f db/schema.sql -f db/demo.sql

  ours=$(free_port)
  cat >"$work/bench.env" <<ENV
APP_PORT=$ours
DB_HOST=127.0.0.1
DB_PORT=$db_port
DB_NAME=bench
DB_USER=bench
DB_PASSWORD=bench
JWT_SECRET_KEY=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
ENV
  (cd cmd/app && exec "../../$build/bin/app" -config "$work/bench.env") &
  app=$!
  pids+=("$app")
  wait_for "http://127.0.0.1:$ours/"
}

# start_nginx ROOT PORT WORKERS: nginx serving ROOT as static files.
start_nginx() {
  local root=$1 port=$2 workers=$3 user_line=""
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes $workers;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  open_file_cache max=100 inactive=60s;
  types { text/html html; }
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" &
  pids+=($!)
}

# rate URL: requests per second under wrk; any non-2xx answer aborts.
rate() {
  local out
  out=$(wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" "$1")
  if grep -q "Non-2xx" <<<"$out"; then
    echo "errors while loading $1:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}

median() { tr ' ' '\n' | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# medians URL...: $rounds rounds, each loading every URL in turn, so that a
# noisy neighbour spoils one round rather than one server; prints each URL's
# median requests per second, one per line, in order. Call it as
# `x=$(medians ...)`, so that a failed load ends the caller too.
medians() {
  local urls=("$@") rates=() i
  for _ in $(seq "$rounds"); do
    for i in "${!urls[@]}"; do rates[i]+=" $(rate "${urls[i]}")" || exit 1; done
  done
  for i in "${!urls[@]}"; do median <<<"${rates[i]# }"; done
}
