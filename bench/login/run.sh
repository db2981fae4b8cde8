#!/usr/bin/env bash
# Sign-in under a name without an account against sign-in with a wrong
# password, interleaved, through the blog over the demo content. Prints the
# median time of each and their ratio; near 1, the time does not tell which
# names have an account.
#
#   bench/login/run.sh [sign-ins of each kind]
set -euo pipefail
cd "$(dirname "$0")/../.."

count=${1:-20}

source bench/lib.sh
bench_start login app hashpw
bench_db
load_content demo
add_admin
ours=$(free_port)
start_app "$ours"

# refused NAME N: seconds one refused sign-in takes. The limit of sign-ins
# per client address is kept out of the way by a loopback address per
# request (all of 127/8 reaches the server).
refused() {
  local out
  out=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --interface "127.0.$((1 + $2 / 250)).$((1 + $2 % 250))" \
    --data-urlencode "username=$1" --data-urlencode "password=wrong password" "http://127.0.0.1:$ours/admin/login")
  if [[ ${out%% *} != 200 ]]; then
    echo "sign-in as $1 answered ${out%% *}" >&2
    exit 1
  fi
  echo "${out#* }"
}

# The first sign-ins open the database connections.
refused nobody 0 >/dev/null
refused bench 1 >/dev/null
missing=()
wrong=()
for i in $(seq "$count"); do
  missing+=("$(refused nobody $((2 * i)))")
  wrong+=("$(refused bench $((2 * i + 1)))")
done
missing_median=$(printf '%s\n' "${missing[@]}" | column_medians)
wrong_median=$(printf '%s\n' "${wrong[@]}" | column_medians)
printf '%-28s %16s %16s %7s\n' "median of $count sign-ins" "no account, ms" "wrong pw, ms" ratio
awk -v m="$missing_median" -v w="$wrong_median" \
  'BEGIN { printf "%-28s %16.1f %16.1f %7.2f\n", "refused sign-in", m * 1000, w * 1000, m / w }'
figure "refused sign-in of a name without an account (baseline: a wrong password)" \
  "$(awk -v m="$missing_median" 'BEGIN { printf "%.1f", m * 1000 }')" \
  "$(awk -v w="$wrong_median" 'BEGIN { printf "%.1f", w * 1000 }')" ms
