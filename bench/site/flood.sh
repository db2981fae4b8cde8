#!/usr/bin/env bash
# The cached home page's latency at 64 connections while 24 more post sign-in
# forms of two million empty fields ("a&a&...", just under the 4 MiB body
# limit), each from an address of its own through a trusted proxy so that the
# sign-in limiter lets every one through, against the same latency without
# them; how the forms were answered (413 throughout), and the blog's peak
# resident memory under the flood against before it.
#
#   bench/site/flood.sh [seconds] [rounds] [connections] [flooders]
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-5}
rounds=${2:-3}
connections=${3:-64}
flooders=${4:-24}

source bench/lib.sh
bench_start flood app
bench_cpus

bench_db
load_content demo
app_extra="TRUSTED_PROXIES=127.0.0.1"
ours=$(free_port)
start_app "$ours" pinned
home="http://127.0.0.1:$ours/"

# Each thread counts the answers by status; a request's forwarded address is
# the thread's number and the request's.
cat >"$work/flood.lua" <<'LUA'
local body = string.rep("a&", 2 * 1024 * 1024 - 1)
local threads = {}
local id, sent = 0, 0
statuses = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("id", #threads)
end

function request()
  sent = sent + 1
  local client = string.format("10.%d.%d.%d", id, math.floor(sent / 256) % 256, sent % 256)
  return wrk.format("POST", "/admin/login",
    {["Content-Type"] = "application/x-www-form-urlencoded", ["X-Forwarded-For"] = client}, body)
end

function response(status)
  statuses[status] = (statuses[status] or 0) + 1
end

function done()
  local total = {}
  for _, thread in ipairs(threads) do
    for status, n in pairs(thread:get("statuses")) do total[status] = (total[status] or 0) + n end
  end
  local line = "flood answers by status:"
  for status, n in pairs(total) do line = line .. " " .. status .. "=" .. n end
  print(line)
end
LUA

# The flood keeps to the cores PostgreSQL would have, which a cached page leaves idle.
flood_cpus=${db_cpus:-$client_cpus}
echo "wrk --latency: $wrk_threads threads on cores $client_cpus, $connections connections on /, ${seconds}s per run," \
  "median of $rounds rounds; blog ($loops event loops) on cores $server_cpus; flood: $flooders connections" \
  "on cores $flood_cpus"
quiet=$(medians_by latency "$home")
peak_reset "$app"
rss_before=$(rss "$app")
taskset -c "$flood_cpus" wrk -t 2 -c "$flooders" -d "$((seconds * rounds + 2))s" -s "$work/flood.lua" \
  "http://127.0.0.1:$ours" >"$work/flood.txt" &
flood=$!
pids+=("$flood")
sleep 1
flooded=$(medians_by latency "$home")
wait "$flood"
rss_peak=$(peak "$app")
answers=$(grep '^flood answers' "$work/flood.txt")
forms=$(awk '/Requests\/sec/ { print $2 }' "$work/flood.txt")

read -r quiet50 quiet99 <<<"$quiet"
read -r flooded50 flooded99 <<<"$flooded"
printf '%-30s %12s %12s\n' "cached home" "p50 ms" "p99 ms"
printf '%-30s %12.3f %12.3f\n' "without the flood" "$quiet50" "$quiet99" "during the flood" "$flooded50" "$flooded99"
echo "$answers; $forms forms per second"
echo "blog resident memory: $(mib "$rss_before") MiB before the flood, $(mib "$rss_peak") MiB at its peak"
[[ $answers =~ ^"flood answers by status: 413="[0-9]+$ ]] || { echo "forms not refused with 413 alone" >&2; exit 1; }
figure "p99 latency, cached home, $connections connections, while $flooders post sign-in forms of 2 M fields (baseline: without them)" \
  "$flooded99" "$quiet99" ms
figure "peak resident memory during the sign-in flood (baseline: before)" "$(mib "$rss_peak")" "$(mib "$rss_before")" MiB
