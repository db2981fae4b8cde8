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
build=${BUILD_DIR:-build-bench}

source bench/lib.sh
source scripts/pg.sh
bench_build app hashpw
work=$(mktemp -d /tmp/login-bench.XXXXXX)
cleanup() {
  pg_stop "$work/pg"
  bench_cleanup
}
trap cleanup EXIT
start_blog
hash=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n' | "$build/bin/hashpw")
bench_psql -c "INSERT INTO \"user\" (username, password) VALUES ('admin', '$hash')"

# sign_in NAME N: seconds one refused sign-in takes. The limit of sign-ins
# per client address is kept out of the way by a loopback address per
# request (all of 127/8 reaches the server).
sign_in() {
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
sign_in nobody 0 >/dev/null
sign_in admin 1 >/dev/null
missing=()
wrong=()
for i in $(seq "$count"); do
  missing+=("$(sign_in nobody $((2 * i)))")
  wrong+=("$(sign_in admin $((2 * i + 1)))")
done
printf '%-28s %16s %16s %7s\n' "median of $count sign-ins" "no account, ms" "wrong pw, ms" ratio
awk -v m="$(median <<<"${missing[*]}")" -v w="$(median <<<"${wrong[*]}")" \
  'BEGIN { printf "%-28s %16.1f %16.1f %7.2f\n", "refused sign-in", m * 1000, w * 1000, m / w }'
