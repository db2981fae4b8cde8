#!/usr/bin/env bash
# make stop: stops the PostgreSQL cluster that make run started for this work
# tree, when it runs; its data stays for the next make run. The server itself
# stops with Ctrl-C in the terminal of make run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/pg.sh
datadir=$(pg_run_datadir "$PWD")
if pg_running "$datadir"; then
  pg_stop "$datadir" fast
  if pg_running "$datadir"; then
    echo "The PostgreSQL cluster in $datadir still runs; its log: $datadir/server.log" >&2
    exit 1
  fi
  echo "Stopped the PostgreSQL cluster in $datadir (its data stays for the next make run)"
else
  echo "No PostgreSQL cluster of make run runs here (it would be in $datadir)"
fi
