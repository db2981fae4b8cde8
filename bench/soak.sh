#!/usr/bin/env bash
# A soak with faults: two instances of the blog on one PostgreSQL, with a
# mail server for their reports, under mixed traffic (bench/soak.py) while
# PostgreSQL is stopped and started, frozen and thawed, its connections are
# killed, and the mail server falls silent. Prints what happened and exits 1
# on any failure the faults do not explain.
#
#   bench/soak.sh [seconds, default 600] [articles, default 200]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
articles=${2:-200}

source bench/lib.sh
bench_start soak app hashpw
bench_db
load_content "$articles"
add_admin

# The mail server the reports go to; the soak stops and resumes it.
/usr/bin/python3 platform/smtp/testdata/smtpd.py --auth-without-tls --user blog@example.org --password secret \
  >"$work/smtp.out" 2>"$work/smtp.err" &
smtp=$!
pids+=("$smtp")
for _ in $(seq 100); do grep -q '^PORT ' "$work/smtp.out" 2>/dev/null && break; sleep 0.1; done
smtp_port=$(awk '/^PORT / {print $2; exit}' "$work/smtp.out")

app_extra="SMTP_HOST=127.0.0.1
SMTP_PORT=$smtp_port
SMTP_USER=blog@example.org
SMTP_PASSWORD=secret
ERRORS_EMAIL=ops@example.org
DB_STATEMENT_TIMEOUT=5
DB_WAIT_TIMEOUT=3"
ports=() instances=()
for _ in 1 2; do
  port=$(free_port)
  start_app "$port" 2>"$work/app-$port.log"
  ports+=("$port") instances+=("$app")
done

bench_sql -At -o "$work/content.json" -c "SELECT json_build_object(
  'articles', (SELECT json_agg(json_build_object('id', id, 'url', url, 'text', text, 'image', coalesce(image, ''),
                 'publish_time', to_char(publish_time, 'YYYY-MM-DD')) ORDER BY publish_time DESC) FROM article),
  'tags', (SELECT json_agg(json_build_object('id', id, 'url', url) ORDER BY id) FROM tag))"

status=0
/usr/bin/python3 bench/soak.py --seconds "$seconds" --ports "$(IFS=,; echo "${ports[*]}")" \
  --pids "$(IFS=,; echo "${instances[*]}")" --smtp-pid "$smtp" --pg-data "$work/pg" --pg-bindir "$(pg_bindir)" \
  --pg-port "$db_port" --pg-log "$work/postgres.log" --content "$work/content.json" --cookie "$jwt_cookie" || status=$?
if ((status != 0)); then
  for port in "${ports[@]}"; do
    echo "-- the last lines of the instance on $port" >&2
    tail -n 15 "$work/app-$port.log" >&2
  done
fi
exit "$status"
