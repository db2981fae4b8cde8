#!/usr/bin/env bash
# make run: installs what is missing, builds in release mode, writes .env on
# the first start, prepares PostgreSQL (a cluster of its own under var/ unless
# .env points at a reachable server), applies the schema, loads the demo
# content once, and serves the site from cmd/app.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# Builds started from make would otherwise announce every directory.
unset MAKEFLAGS MAKELEVEL
bash scripts/deps.sh run
source scripts/pg.sh

cmake --preset release >/dev/null
cmake --build build -j "$(nproc)" --target app adduser

random_secret() { od -An -tx1 -N"$1" /dev/urandom | tr -d ' \n'; }
env_value() { sed -n "s/^$1=//p" .env | tail -n 1; }
set_env_value() { sed -i "s|^$1=.*|$1=$2|" .env; }

if [[ ! -f .env ]]; then
  cp .env.example .env
  chmod 600 .env
  basic_password=$(random_secret 12)
  set_env_value JWT_SECRET_KEY "$(random_secret 32)"
  set_env_value BASIC_AUTH_PASSWORD "$basic_password"
  set_env_value DB_PASSWORD "$(random_secret 16)"
  set_env_value APP_PORT "$(pg_free_port 8000)"
  echo "Wrote .env with fresh secrets. /metrics: user $(env_value BASIC_AUTH_USER)," \
    "password $basic_password (BASIC_AUTH_PASSWORD, shown only now)"
fi

db_host=$(env_value DB_HOST)
db_port=$(env_value DB_PORT)
db_name=$(env_value DB_NAME)
db_user=$(env_value DB_USER)
db_password=$(env_value DB_PASSWORD)

if [[ -n "$db_port" ]] && pg_isready -q -h "${db_host:-127.0.0.1}" -p "$db_port" -t 3 &&
  [[ ! -f var/postgres.port || "$(cat var/postgres.port)" != "$db_port" ]]; then
  echo "Using the PostgreSQL server at ${db_host:-127.0.0.1}:$db_port"
else
  mkdir -p var
  datadir=$(pg_run_datadir "$root")
  [[ $datadir == "$root/var/postgres" ]] || echo "The postgres user cannot reach $root; the cluster lives in $datadir"
  if [[ ! -f "$datadir/PG_VERSION" ]]; then
    echo "Creating a PostgreSQL cluster in $datadir"
    pg_init "$datadir"
    pg_free_port 5433 > var/postgres.port
  fi
  db_port=$(cat var/postgres.port)
  db_host=127.0.0.1
  if ! pg_isready -q -h 127.0.0.1 -p "$db_port"; then
    pg_start "$datadir" "$db_port" "$datadir/server.log"
  fi
  pg_superuser_sql "$datadir" "$db_port" postgres -v role="$db_user" -v password="$db_password" -v db="$db_name" <<'SQL'
SELECT format('CREATE ROLE %I LOGIN', :'role') WHERE NOT EXISTS (SELECT FROM pg_roles WHERE rolname = :'role') \gexec
SELECT format('ALTER ROLE %I PASSWORD %L', :'role', :'password') \gexec
SELECT format('CREATE DATABASE %I OWNER %I', :'db', :'role') WHERE NOT EXISTS (SELECT FROM pg_database WHERE datname = :'db') \gexec
SQL
  set_env_value DB_HOST "$db_host"
  set_env_value DB_PORT "$db_port"
  echo "PostgreSQL runs on 127.0.0.1:$db_port (data in $datadir)"
fi

export PGPASSWORD=$db_password PGOPTIONS='-c client_min_messages=warning'
app_psql() { psql -X -q -v ON_ERROR_STOP=1 -h "${db_host:-127.0.0.1}" -p "$db_port" -U "$db_user" -d "$db_name" "$@"; }
app_psql -f db/schema.sql
if [[ $(app_psql -At -c 'SELECT (SELECT count(*) FROM article) + (SELECT count(*) FROM "user")') == 0 ]]; then
  admin_password=$(random_secret 8)
  app_psql -f db/demo.sql
  printf '%s' "$admin_password" | build/bin/adduser -config .env admin >/dev/null
  echo "Loaded the demo articles. Admin sign-in at /admin/login: user admin, password $admin_password (shown only now)"
fi
unset PGPASSWORD PGOPTIONS

cd cmd/app
# In a process group of its own the server gets Ctrl-C once, from here: a
# second one would stop it at once. A signal before it runs ends this script.
forward() {
  [[ -n $! ]] || exit $((128 + $(kill -l "$1")))
  kill -"$1" "$!" 2>/dev/null || true
}
trap 'forward INT' INT
trap 'forward TERM' TERM
set -m
../../build/bin/app -config ../../.env &
set +m
server=$!

# The port of the socket the server listens on, once it does: by APP_PORT
# alone, something else there would pass for it while it fails to listen.
listening_port() {
  local fd link port
  for fd in /proc/"$server"/fd/*; do
    link=$(readlink "$fd" 2>/dev/null) || continue
    [[ $link =~ ^socket:\[([0-9]+)\]$ ]] || continue
    port=$(awk -v inode="${BASH_REMATCH[1]}" '$4 == "0A" && $10 == inode {print substr($2, 10)}' /proc/net/tcp)
    [[ -n $port ]] && echo $((16#$port)) && return 0
  done
  return 1
}

# Its status once it ends; a trapped signal ends a wait early, the server still running.
wait_server() {
  local status
  while :; do
    wait "$server" && status=0 || status=$?
    ((status > 128)) && kill -0 "$server" 2>/dev/null || return "$status"
  done
}

for ((tries = 0; tries < 600; tries++)); do
  kill -0 "$server" 2>/dev/null || break
  if served=$(listening_port); then
    echo "Serving the blog at http://127.0.0.1:${served}/  (Ctrl-C stops it: requests under way may finish)"
    break
  fi
  sleep 0.1
done
if ((tries == 600)); then
  echo "The server does not listen after a minute; waiting for it (Ctrl-C stops it)"
fi
wait_server || exit
