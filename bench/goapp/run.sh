#!/usr/bin/env bash
# The database path against a plain Go server: the admin article list and
# the article editor, rendered from the database on every request by the
# blog and by bench/goapp (same statements, same templates, same token
# check), at the demo content (6 articles) and at 1,000 generated ones. Both
# on the same cores, one loaded at a time by wrk on other cores; requests per
# second, their ratio, and each process's peak resident memory over the runs.
#
#   bench/goapp/run.sh [seconds] [rounds] [connections] [contents...]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
rounds=${2:-3}
connections=${3:-64}
contents=("${@:4}")
[[ ${#contents[@]} -gt 0 ]] || contents=(demo 1000)

source bench/lib.sh
bench_start goapp app hashpw
bench_cpus

# Debian's Go and lib/pq only: GOPATH mode, nothing fetched.
GO111MODULE=off GOPATH="$work/gopath:/usr/share/gocode" GOCACHE="$(realpath "$build")/go-cache" GOPROXY=off \
  go build -o "$build/bin/goapp" ./bench/goapp

bench_db
add_admin
ours=$(free_port)
start_app "$ours" pinned
theirs=$(free_port)
app_env "$work/go.env" "$theirs"
(
  set -a
  source "$work/go.env"
  GOMAXPROCS=$loops exec taskset -c "$server_cpus" "$build/bin/goapp"
) &
goapp=$!
pids+=("$goapp")
wait_for "http://127.0.0.1:$theirs/admin"
wrk_options=(-H "Cookie: $(sign_in "$ours")")

# page_bytes PORT PATH: the size of the page, which must be a 200 answer.
page_bytes() {
  local answer
  answer=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "${wrk_options[@]}" "http://127.0.0.1:$1$2")
  [[ $answer == "200 "* ]] || { echo "GET $2 on port $1: $answer" >&2; exit 1; }
  echo "${answer#* }"
}

echo "wrk: $wrk_threads threads on cores $client_cpus, $connections connections, ${seconds}s per run," \
  "median of $rounds rounds; blog ($loops event loops) and Go (GOMAXPROCS=$loops) on cores $server_cpus;" \
  "both pools keep $db_conns connections"
printf '%-9s %-22s %9s %9s %11s %11s %7s\n' articles page "blog B" "Go B" "blog req/s" "Go req/s" ratio
# anon_sampler PID FILE: writes the process's largest RssAnon in bytes to FILE
# each tenth of a second, until stopped. The kernel keeps a peak of the whole
# resident set only; its anonymous part (heaps and stacks, without the
# mapped program and libraries) is sampled.
anon_sampler() {
  local peak=0 now
  while now=$(awk '/^RssAnon/ {print $2 * 1024}' "/proc/$1/status" 2>/dev/null) && [[ -n $now ]]; do
    ((now > peak)) && peak=$now && echo "$peak" >"$2"
    sleep 0.1
  done
}

memory=()
for content in "${contents[@]}"; do
  load_content "$content"
  articles=$(bench_sql -At -c "SELECT count(*) FROM article")
  peak_reset "$app"
  peak_reset "$goapp"
  anon_sampler "$app" "$work/anon-blog" &
  samplers=($!)
  anon_sampler "$goapp" "$work/anon-go" &
  samplers+=($!)
  pids+=("${samplers[@]}")
  for path in /admin /admin/article/edit/1; do
    bytes="$(page_bytes "$ours" "$path") $(page_bytes "$theirs" "$path")"
    rates=$(medians "http://127.0.0.1:$ours$path" "http://127.0.0.1:$theirs$path")
    { read -r blog_rate; read -r go_rate; } <<<"$rates"
    awk -v n="$articles" -v p="$path" -v b="$bytes" -v r="$blog_rate" -v g="$go_rate" 'BEGIN {
      split(b, s, " ")
      printf "%-9d %-22s %9d %9d %11.0f %11.0f %7.2f\n", n, p, s[1], s[2], r, g, r / g
    }'
    figure "admin page ${path%/1}, $articles articles (Go peer)" "$blog_rate" "$go_rate" req/s
  done
  kill "${samplers[@]}"
  wait "${samplers[@]}" 2>/dev/null || true
  anon_blog=$(mib "$(cat "$work/anon-blog")") anon_go=$(mib "$(cat "$work/anon-go")")
  memory+=("$(printf '%-9d %15s %15s %15s %15s' "$articles" "$(mib "$(peak "$app")")" "$(mib "$(peak "$goapp")")" \
    "$anon_blog" "$anon_go")")
  figure "peak resident memory, admin pages at $articles articles (Go peer)" "$(mib "$(peak "$app")")" \
    "$(mib "$(peak "$goapp")")" MiB
  figure "peak anonymous memory (RssAnon), admin pages at $articles articles (Go peer)" "$anon_blog" "$anon_go" MiB
done
printf '%-9s %15s %15s %15s %15s\n' articles "blog peak MiB" "Go peak MiB" "blog anon MiB" "Go anon MiB"
printf '%s\n' "${memory[@]}"
