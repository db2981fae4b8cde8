#!/usr/bin/env bash
# What readers' clients cost. On the same cores as nginx: the cached article
# page sent gzip-compressed against nginx sending the same gzip bytes
# (gzip_static and a .gz file beside the page), a 304 revalidation against
# nginx's 304 for the same file, and the page uncompressed against nginx.
# Then search on 10,000 generated articles at 16 connections: requests per
# second and latency, for a word one article holds and for words every
# article holds (each of those ranks 10,000 rows).
#
#   bench/site/readers.sh [seconds] [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
rounds=${2:-3}
connections=64

source bench/lib.sh
bench_start readers app
bench_cpus

bench_db
load_content demo
# Search would refuse wrk past 30 requests in 10 seconds.
app_extra="SEARCH_LIMIT=1000000000"
ours=$(free_port)
start_app "$ours" pinned
page=/article/go-context-cancel
names=(article) paths=("$page")
mirror_pages "$ours" "$work/web"
curl -sf -H 'Accept-Encoding: gzip' "http://127.0.0.1:$ours$page" -o "$work/web/article.html.gz"
nginx_http="gzip_static on;"
theirs=$(free_port)
start_nginx "$work/web" "$theirs" "$loops" "$server_cpus"
wait_for "http://127.0.0.1:$theirs/article.html"

blog="http://127.0.0.1:$ours$page"
nginx="http://127.0.0.1:$theirs/article.html"
tag() { curl -sfI "$1" | sed -n 's/^etag: *//Ip' | tr -d '\r'; }
status() { curl -s -o /dev/null -w '%{http_code}' -H "$2" "$1"; }
tag_ours=$(tag "$blog")
tag_theirs=$(tag "$nginx")
cmp -s <(curl -sf -H 'Accept-Encoding: gzip' "$blog") <(curl -sf -H 'Accept-Encoding: gzip' "$nginx") ||
  { echo "the two servers send different gzip bytes" >&2; exit 1; }
for pair in "$blog|$tag_ours" "$nginx|$tag_theirs"; do
  [[ $(status "${pair%%|*}" "If-None-Match: ${pair#*|}") == 304 ]] || { echo "no 304 from ${pair%%|*}" >&2; exit 1; }
done

# The query strings only tell the measures apart; both servers ignore them.
headers_for["$blog?gzip"]="Accept-Encoding: gzip"
headers_for["$nginx?gzip"]="Accept-Encoding: gzip"
headers_for["$blog?revalidate"]="If-None-Match: $tag_ours"
headers_for["$nginx?revalidate"]="If-None-Match: $tag_theirs"
for m in gzip revalidate plain; do
  wrk -t "$wrk_threads" -c "$connections" -d 1s "$blog?$m" >/dev/null
  wrk -t "$wrk_threads" -c "$connections" -d 1s "$nginx?$m" >/dev/null
done

echo "wrk: $wrk_threads threads on cores $client_cpus, $connections connections, ${seconds}s per run," \
  "median of $rounds rounds; blog ($loops event loops) and nginx ($loops workers) on cores $server_cpus"
printf '%-30s %8s %14s %14s %7s\n' "article page" bytes "blog req/s" "nginx req/s" ratio
gzip_bytes=$(stat -c %s "$work/web/article.html.gz")
plain_bytes=$(stat -c %s "$work/web/article.html")
for row in "gzip|gzip, Accept-Encoding: gzip|$gzip_bytes" "revalidate|304 for If-None-Match|0" \
  "plain|uncompressed|$plain_bytes"; do
  IFS='|' read -r m label bytes <<<"$row"
  rates=$(medians_by rate_with "$blog?$m" "$nginx?$m")
  { read -r blog_rate; read -r nginx_rate; } <<<"$rates"
  awk -v p="$label" -v s="$bytes" -v b="$blog_rate" -v n="$nginx_rate" \
    'BEGIN { printf "%-30s %8d %14.0f %14.0f %7.2f\n", p, s, b, n, b / n }'
  figure "article page, $label (nginx: the same bytes)" "$blog_rate" "$nginx_rate" req/s
done

load_content 10000
connections=16
rare="http://127.0.0.1:$ours/search?q=%D0%B7%D0%B0%D0%BC%D0%B5%D1%82%D0%BA%D0%B0+4242"  # "заметка 4242"
common="http://127.0.0.1:$ours/search?q=%D0%BA%D1%8D%D1%88+%D1%81%D0%BE%D0%B5%D0%B4%D0%B8%D0%BD%D0%B5%D0%BD%D0%B8%D0%B9"  # "кэш соединений"
[[ $(curl -sf "$rare" | grep -c 'class="search-result"') == 1 ]] || { echo "the rare word finds no one article" >&2; exit 1; }
[[ $(curl -sf "$common" | grep -c 'class="search-result"') == 50 ]] || { echo "the common words find no 50 articles" >&2; exit 1; }
echo
echo "search, 10,000 articles: $connections connections, median of $rounds rounds"
printf '%-34s %10s %10s %10s\n' query "req/s" "p50 ms" "p99 ms"
figures=$(medians_by rate_latency "$rare" "$common")
{ read -r rare_rps rare50 rare99; read -r common_rps common50 common99; } <<<"$figures"
printf '%-34s %10s %10s %10s\n' "a word one article holds" "$rare_rps" "$rare50" "$rare99" \
  "words every article holds" "$common_rps" "$common50" "$common99"
figure "search of 10,000 articles, a rare word (baseline: words in every article)" "$rare_rps" "$common_rps" req/s
