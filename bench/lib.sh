#!/usr/bin/env bash
# Shared by the benchmark scripts: the build, ports, cores, a database with
# content, our server and nginx beside it, wrk runs, resident memory. Callers
# set: work (a temporary directory; bench_start makes one), wrk_threads,
# connections, seconds, rounds; optionally wrk_options (more wrk arguments
# for every run), nginx_worker_connections and nginx_http (more directives
# for nginx's http block).

source scripts/pg.sh
build=${BUILD_DIR:-build-bench}

# bench_build TARGET...: a release build of the targets in $build.
bench_build() {
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target "$@" -j "${JOBS:-$(nproc)}" >/dev/null
}

# bench_start NAME TARGET...: the targets built, a temporary directory
# ($work) and everything started here ended and removed at exit.
bench_start() {
  bench_build "${@:2}"
  work=$(mktemp -d "/tmp/$1-bench.XXXXXX")
  trap bench_cleanup EXIT
}

pids=()
bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -d "$work/pg" ]]; then pg_stop "$work/pg"; fi
  rm -rf "$work"
}

# stop PID: ends one process started here and forgets it.
stop() {
  local pid=$1 kept=() p
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in "${pids[@]}"; do [[ $p == "$pid" ]] || kept+=("$p"); done
  pids=("${kept[@]}")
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

# bench_cpus: the cores of the server under test (server_cpus, $loops of
# them), of wrk and the other clients (client_cpus, as many, and the prefix
# client to run a command there; wrk_threads, one per core) and of PostgreSQL
# (db_cpus; empty: anywhere). Four, four and the rest where the machine has
# eight cores or more, else halves.
bench_cpus() {
  local n
  n=$(nproc)
  if ((n >= 8)); then
    loops=4 server_cpus=0-3 client_cpus=4-7 db_cpus=""
    ((n > 8)) && db_cpus=8-$((n - 1))
  else
    loops=$((n / 2)) server_cpus=0-$((n / 2 - 1)) client_cpus=$((n / 2))-$((n - 1)) db_cpus=""
  fi
  client=(taskset -c "$client_cpus")
  wrk_threads=$loops
}
client=()

# bench_db [postgres options]: a cluster of its own in $work/pg on port
# $db_port and the cores db_cpus, logging to $work/postgres.log, with the
# schema in the database "bench" of the role "bench".
bench_db() {
  chmod 755 "$work"
  if [[ $(id -u) -eq 0 ]]; then chown postgres: "$work"; fi
  pg_init "$work/pg"
  db_port=$(free_port)
  (
    if [[ -n "${db_cpus:-}" ]]; then taskset -pc "$db_cpus" "$BASHPID" >/dev/null; fi
    pg_start "$work/pg" "$db_port" "$work/postgres.log" "$@"
  )
  pg_superuser_sql "$work/pg" "$db_port" postgres \
    -c "CREATE ROLE bench LOGIN PASSWORD 'bench'" -c "CREATE DATABASE bench OWNER bench"
  bench_sql -f db/schema.sql
}

bench_sql() {
  PGPASSWORD=bench PGOPTIONS='-c client_min_messages=warning' \
    psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$db_port" -U bench -d bench "$@"
}

# load_content demo|N: the demo content, or N generated articles, in place of
# the articles and tags there were.
load_content() {
  local content=(-f db/demo.sql)
  [[ $1 == demo ]] || content=(-v "n=$1" -f bench/content.sql)
  bench_sql -c "TRUNCATE article, tag, article_tag RESTART IDENTITY" "${content[@]}"
}

# add_admin: the admin account "bench" with the password "bench" (needs the
# hashpw target).
add_admin() {
  local hash
  hash=$(printf %s bench | "$build/bin/hashpw")
  bench_sql -c "INSERT INTO \"user\" (username, password) VALUES ('bench', '$hash')"
}

jwt_cookie=bench_token
jwt_secret=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
db_conns=20

# app_env FILE PORT: the blog's configuration for the bench database, with
# the lines of app_extra added. Its pool keeps every connection it opens, so a
# load never reconnects.
app_env() {
  cat >"$1" <<ENV
APP_PORT=$2
DB_HOST=127.0.0.1
DB_PORT=$db_port
DB_NAME=bench
DB_USER=bench
DB_PASSWORD=bench
DB_MAX_OPEN_CONNS=$db_conns
DB_MAX_IDLE_CONNS=$db_conns
JWT_SECRET_KEY=$jwt_secret
JWT_LIFETIME=86400
JWT_COOKIE=$jwt_cookie
SITE_URL=http://127.0.0.1
STATIC_VERSION=1
${app_extra:-}
ENV
}
app_extra=

# start_app PORT [pinned]: the blog server ($app) on PORT, answering once it
# returns; pinned, on the cores server_cpus, where it runs one event loop per
# core it may use. ALLOCATOR=jemalloc or mimalloc runs it on that allocator
# in place of the C library's.
start_app() {
  local port=$1 run
  app_env "$work/app-$port.env" "$port"
  run=("$(realpath "$build/bin/app")" -config "$work/app-$port.env")
  [[ -n ${2:-} ]] && run=(taskset -c "$server_cpus" "${run[@]}")
  case ${ALLOCATOR:-glibc} in
    glibc) ;;
    jemalloc) run=(env LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2 "${run[@]}") ;;
    mimalloc) run=(env LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libmimalloc.so.2 "${run[@]}") ;;
    *) echo "unknown ALLOCATOR $ALLOCATOR" >&2; exit 2 ;;
  esac
  (cd cmd/app && exec "${run[@]}") &
  app=$!
  pids+=("$app")
  wait_for "http://127.0.0.1:$port/"
}

# sign_in PORT: a Cookie header value with the token of the account from add_admin.
sign_in() {
  local cookie
  cookie=$(curl -s -o /dev/null -D - -d username=bench -d password=bench "http://127.0.0.1:$1/admin/login" |
    sed -n "s/^set-cookie: \($jwt_cookie=[^;]*\).*/\1/ip")
  [[ -n $cookie ]] || { echo "signing in on port $1 gave no token" >&2; exit 1; }
  echo "$cookie"
}

# mirror_pages PORT DIR: each page of the paths array as our server sends it,
# saved for nginx as DIR/NAME.html with the name at the same index of names.
mirror_pages() {
  local i
  mkdir -p "$2"
  for i in "${!paths[@]}"; do curl -sf "http://127.0.0.1:$1${paths[i]}" -o "$2/${names[i]}.html"; done
}

# start_nginx ROOT PORT WORKERS [CPUS]: nginx ($nginx) serving ROOT as static
# files, on the cores CPUS when given.
start_nginx() {
  local root=$1 port=$2 workers=$3 cpus=${4:-} user_line="" pin=()
  local per_worker=${nginx_worker_connections:-4096}
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  [[ -n $cpus ]] && pin=(taskset -c "$cpus")
  cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes $workers;
worker_rlimit_nofile $((per_worker * 2));
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections $per_worker; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  open_file_cache max=100 inactive=60s;
  types { text/html html; }
  ${nginx_http:-}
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
  "${pin[@]}" nginx -p "$work" -c "$work/nginx.conf" &
  nginx=$!
  pids+=("$nginx")
}

# nginx_pids: the nginx master and its workers.
nginx_pids() { echo "$nginx" $(ps -o pid= --ppid "$nginx"); }

# rss PID...: the resident bytes of the processes together.
rss() {
  local pid total=0
  for pid; do total=$((total + $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status") * 1024)); done
  echo "$total"
}

# peak_reset PID, then peak PID: the most resident bytes of the process since.
peak_reset() { echo 5 >"/proc/$1/clear_refs"; }
peak() { awk '/^VmHWM/ {print $2 * 1024}' "/proc/$1/status"; }

mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# wrk_run URL [wrk arguments]: wrk's report of one run from the client's cores.
wrk_run() {
  local url=$1
  shift
  "${client[@]}" wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" "${wrk_options[@]}" "$@" "$url"
}
wrk_options=()

# checked_run URL [wrk arguments]: the same; any error answer aborts.
checked_run() {
  local out
  out=$(wrk_run "$@")
  if grep -q "Non-2xx" <<<"$out"; then
    echo "errors while loading $1:" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "$out"
}

# rate URL: requests per second under wrk.
rate() { checked_run "$1" | awk '/Requests\/sec/ {print $2}'; }

# rate_with URL: the same with the request headers of headers_for[URL] (one
# "Name: value" per line), for measures that send each server its own.
declare -A headers_for
rate_with() {
  local url=$1 line args=()
  while IFS= read -r line; do [[ -n $line ]] && args+=(-H "$line"); done <<<"${headers_for[$url]:-}"
  checked_run "$url" "${args[@]}" | awk '/Requests\/sec/ {print $2}'
}

# rate_latency URL: requests per second under wrk, and the median and the
# 99th percentile of the answers' latency in milliseconds.
rate_latency() {
  checked_run "$1" --latency | awk '
    function ms(t) {
      if (t ~ /us$/) return t / 1000
      if (t ~ /ms$/) return t + 0
      if (t ~ /m$/) return t * 60000
      return t * 1000
    }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    /Requests\/sec/ { rps = $2 }
    END { printf "%.0f %.3f %.3f\n", rps, p50, p99 }'
}

# latency URL: the median and the 99th percentile alone.
latency() {
  local figures
  figures=$(rate_latency "$1") || exit 1
  echo "${figures#* }"
}

# column_medians: the median of each column of the lines read, on one line.
column_medians() {
  awk 'NF { m++; for (c = 1; c <= NF; c++) { text[c, m] = $c; value[c, m] = $c + 0 }; columns = NF }
    END {
      for (c = 1; c <= columns; c++) {
        for (i = 2; i <= m; i++) {
          x = value[c, i]; t = text[c, i]
          for (j = i - 1; j >= 1 && value[c, j] > x; j--) { value[c, j + 1] = value[c, j]; text[c, j + 1] = text[c, j] }
          value[c, j + 1] = x; text[c, j + 1] = t
        }
        printf "%s%s", (c > 1 ? " " : ""), text[c, int((m + 1) / 2)]
      }
      print ""
    }'
}

# medians_by MEASURE URL...: $rounds rounds, each measuring every URL in turn,
# so that a noisy neighbour spoils one round rather than one server; prints
# the medians of each URL's figures, one line per URL, in order. Call it as
# `x=$(medians_by ...)`, so that a failed load ends the caller too.
medians_by() {
  local measure=$1 urls=("${@:2}") runs=() i
  for _ in $(seq "$rounds"); do
    for i in "${!urls[@]}"; do runs[i]+="$("$measure" "${urls[i]}")"$'\n' || exit 1; done
  done
  for i in "${!urls[@]}"; do column_medians <<<"${runs[i]}"; done
}

# medians URL...: each URL's median requests per second.
medians() { medians_by rate "$@"; }

# figure WHAT OURS BASELINE UNIT: a row of the table that make bench ends with
# (bench/results/latest.md): our figure and its baseline's, measured in the
# same run, in UNIT. Only make bench collects them, in $BENCH_TABLE.
figure() {
  [[ -n ${BENCH_TABLE:-} ]] || return 0
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$BENCH_TABLE"
}
