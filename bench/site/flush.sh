#!/usr/bin/env bash
# One flush of the page cache under load: wrk keeps 64 connections on the
# cached home page of 10,000 articles while the author signs in and saves an
# article through the editor, once. A PostgreSQL that logs every statement
# tells how many times the home page was loaded from the database after the
# save; wrk tells whether any request failed meanwhile.
#
#   bench/site/flush.sh [seconds] [articles] [connections]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-10}
articles=${2:-10000}
connections=${3:-64}

source bench/lib.sh
bench_start flush app hashpw
bench_cpus

bench_db -c log_statement=all
load_content "$articles"
add_admin
ours=$(free_port)
# Answering once means the home page is in the cache already.
start_app "$ours" pinned

# save_article ID: signs in and posts the article's own fields through the
# editor, as the author's "save" does; fails unless the editor saved it.
save_article() {
  local id=$1 form=(-d action=save -d is_active=true) field tag status
  for field in title=title url=url text=text preview_text=preview_text image=image meta_keywords=meta_keywords \
    meta_description=meta_desc "publish_time=to_char(publish_time AT TIME ZONE 'UTC', 'YYYY-MM-DD')"; do
    form+=(--data-urlencode "${field%%=*}=$(bench_sql -At -c "SELECT ${field#*=} FROM article WHERE id = $id")")
  done
  for tag in $(bench_sql -At -c "SELECT tag_id FROM article_tag WHERE article_id = $id"); do form+=(-d "tag=$tag"); done
  status=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' -H "Cookie: $(sign_in "$ours")" "${form[@]}" \
    "http://127.0.0.1:$ours/admin/article/edit/$id")
  [[ $status == "302 http://127.0.0.1:$ours/admin" ]] || { echo "saving article $id: $status" >&2; exit 1; }
}

wrk_run "http://127.0.0.1:$ours/" >"$work/wrk.txt" &
load=$!
pids+=("$load")
sleep $((seconds / 3))
save_article 1
wait "$load"

# Statements after the article's UPDATE that load the home page.
loads=$(awk -v update="UPDATE article SET" \
  -v home='SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = $1 ORDER BY publish_time DESC' \
  'BEGIN { saved = 0 } index($0, update) { saved = 1 } index($0, home) { n[saved]++ } END { printf "%d %d\n", n[0], n[1] }' \
  "$work/postgres.log")
awk -v loads="$loads" -v a="$articles" -v c="$connections" -v s="$seconds" -v lo="$loops" -v cpus="$server_cpus" '
  BEGIN { split(loads, n, " "); sockets = "none" }
  /Requests\/sec/ { rate = $2 }
  /Non-2xx/ { failed = $NF }
  /Socket errors/ { sub(/^ *Socket errors: */, ""); sockets = $0 }
  END {
    printf "wrk: %d connections on / (%d articles) for %ds; blog: %d event loops on cores %s; one save at %ds\n",
      c, a, s, lo, cpus, int(s / 3)
    printf "%-46s %d\n", "home page loads before the save (first fill)", n[1]
    printf "%-46s %d (target 1)\n", "home page loads after the save", n[2]
    printf "%-46s %.0f\n", "requests per second", rate
    printf "%-46s %d\n", "non-2xx answers", failed
    printf "%-46s %s\n", "socket errors (timeout: no answer within 2 s)", sockets
  }' "$work/wrk.txt"
figure "home page loads after one flush under $connections connections (target: 1)" "${loads#* }" 1 loads
