#!/usr/bin/env bash
# The compression level of pages made for each response: the search page
# (one result and fifty) and the admin pages (the article list, the editor,
# the tag list) at 100 generated articles, as the blog sends them
# uncompressed, each compressed at gzip 1, 4, 6, 9 and Brotli 1, 4, 5, 6, 7
# by bench_compress: the time it takes against the transfer time of the bytes
# it saves at 1 and 10 Mbit/s. The levels that gain the most at 10 Mbit/s are
# those platform/http/body.cpp compresses such pages at.
#
#   bench/site/compress.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

source bench/lib.sh
bench_start compress app hashpw bench_compress

bench_db
add_admin
load_content 100
app_extra="SEARCH_LIMIT=1000000000"
ours=$(free_port)
start_app "$ours"
cookie=$(sign_in "$ours")

# save NAME PATH: the page as sent to a client that accepts no coding, which must be a 200 answer.
save() {
  local status
  status=$(curl -s -o "$work/$1.html" -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$ours$2")
  [[ $status == 200 ]] || { echo "GET $2: $status" >&2; exit 1; }
}
save search-one "/search?q=%D0%B7%D0%B0%D0%BC%D0%B5%D1%82%D0%BA%D0%B0+42"                    # "заметка 42"
save search-fifty "/search?q=%D0%BA%D1%8D%D1%88+%D1%81%D0%BE%D0%B5%D0%B4%D0%B8%D0%BD%D0%B5%D0%BD%D0%B8%D0%B9" # "кэш соединений"
save admin-articles /admin
save admin-editor /admin/article/edit/1
save admin-tags /admin/tag

"$build/bin/bench_compress" "$work"/search-one.html "$work"/search-fifty.html "$work"/admin-articles.html \
  "$work"/admin-editor.html "$work"/admin-tags.html | tee "$work/levels"

# The levels chosen on a search page and an admin page, each against the
# transfer time its saving takes off at 10 Mbit/s.
while read -r page _ coding level _ _ micros _ gained; do
  figure "${page%.html} made per response, $coding $level: time to compress (baseline: the time its saving takes off at 10 Mbit/s)" \
    "$micros" "$((gained + micros))" µs
done < <(awk '$1 ~ /^(search-fifty|admin-editor)/ && (($3 == "gzip" && $4 == 6) || ($3 == "br" && $4 == 5))' "$work/levels")
