#!/usr/bin/env bash
# Helpers for a private PostgreSQL cluster, sourced by run.sh, stop.sh and test.sh.
# PostgreSQL refuses to run as root; as root the cluster belongs to the
# "postgres" user and its programs run as that user.

pg_bindir() {
  local dir
  dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [[ -n "$dir" ]] || { echo "PostgreSQL server programs not found" >&2; return 1; }
  echo "$dir"
}

pg_as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# Prints a TCP port on 127.0.0.1 that nothing listens on.
pg_free_port() {
  local port
  for port in $(seq "${1:-54320}" 65000); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# pg_init DATADIR: a new cluster whose superuser "postgres" connects only
# through the Unix socket inside DATADIR (reachable by its owner alone);
# every TCP connection needs a password.
pg_init() {
  local datadir=$1 bindir
  bindir=$(pg_bindir)
  mkdir -p "$datadir"
  [[ $(id -u) -eq 0 ]] && chown postgres: "$datadir"
  chmod 700 "$datadir"
  pg_as_owner "$bindir/initdb" -D "$datadir" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 >/dev/null
}

# pg_start DATADIR PORT LOGFILE [extra postgres options]
pg_start() {
  local datadir=$1 port=$2 logfile=$3 bindir
  shift 3
  bindir=$(pg_bindir)
  pg_as_owner touch "$logfile"
  pg_as_owner "$bindir/pg_ctl" -D "$datadir" -l "$logfile" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $datadir $*" start >/dev/null
}

# pg_stop DATADIR [MODE]: immediate unless MODE says otherwise (smart, fast).
pg_stop() {
  local datadir=$1 mode=${2:-immediate} bindir
  bindir=$(pg_bindir)
  pg_as_owner "$bindir/pg_ctl" -D "$datadir" -m "$mode" -w stop >/dev/null 2>&1 || true
}

# pg_running DATADIR: whether a server runs on the cluster in DATADIR.
pg_running() {
  [[ -f $1/postmaster.pid ]] && pg_as_owner "$(pg_bindir)/pg_ctl" -D "$1" status >/dev/null 2>&1
}

# pg_run_datadir ROOT: where make run keeps the cluster of the work tree at
# ROOT. As root the cluster belongs to "postgres", who must be able to reach
# it: when it cannot reach ROOT/var, a folder of /var/lib/postgresql named
# after ROOT.
pg_run_datadir() {
  local root=$1
  if [[ $(id -u) -eq 0 ]] && ! runuser -u postgres -- test -x "$root/var" 2>/dev/null; then
    echo "/var/lib/postgresql/brambleink-$(echo "$root" | md5sum | cut -c1-8)"
  else
    echo "$root/var/postgres"
  fi
}

# pg_superuser_sql DATADIR PORT DATABASE psql-arguments...
pg_superuser_sql() {
  local datadir=$1 port=$2 database=$3
  shift 3
  psql -X -q -v ON_ERROR_STOP=1 -h "$datadir" -p "$port" -U postgres -d "$database" "$@"
}
