#!/usr/bin/env bash
# make test: installs what the tests need, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (and the multi-threaded suites again with
# ThreadSanitizer), starts a throwaway PostgreSQL, runs every test through
# CTest, and removes what it started, also when a test fails.
#
# T=REGEX (make test T=Serving) runs only the cases whose names match, in the
# same environment. Both suites always run; the end lists what failed in each.
# A failed run keeps its work folder (the logs of PostgreSQL and of every
# test, the servers' and peers' output among them) and says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
# Builds started from make would otherwise announce every directory.
unset MAKEFLAGS MAKELEVEL
bash scripts/deps.sh test
# The Nu HTML checker and axe-core, as the lock file names them; their own
# install scripts are not needed (the checker runs on Debian's Java).
pages_node=tests/pages/node
[[ $pages_node/node_modules/.package-lock.json -nt $pages_node/package-lock.json ]] ||
  npm ci --ignore-scripts --no-audit --no-fund --prefix "$pages_node"
source scripts/pg.sh

jobs=${JOBS:-$(nproc)}
only=()
[[ -n "${T:-}" ]] && only=(-R "$T")
cmake --preset asan-ubsan --graphviz=build-test/targets.dot >/dev/null
/usr/bin/python3 scripts/check_layers.py build-test/targets.dot
# Files that clang-format would change are listed and fail the run at its end (FORMAT_CHECK=0: listed only).
formatted=0
bash scripts/format_check.sh || formatted=$?
cmake --build build-test -j "$jobs"
# The suites whose code runs on many threads, again under ThreadSanitizer.
tsan_suites=(platform_base_test platform_http_test platform_sql_test platform_tmpl_test blog_cache_test
  blog_reporter_test blog_site_test blog_admin_test)
cmake --preset tsan >/dev/null
cmake --build build-tsan -j "$jobs" --target "${tsan_suites[@]}"

work=$(mktemp -d /tmp/brambleink-test.XXXXXX)
cleanup() {
  local status=$?
  pg_stop "$work/pg"
  # Whatever a test started must have ended with it.
  local left
  left=$(ps -eo pid=,args= | grep -F -e "$work" -e "$PWD/build-test/" -e "$PWD/build-tsan/" \
    -e "$PWD/platform/" -e "$PWD/tests/" | grep -v -F -e ' grep ' || true)
  if [[ -n "$left" ]]; then
    echo "Processes left behind by the tests (killed now):"
    echo "$left"
    awk '{print $1}' <<<"$left" | xargs -r kill -9 2>/dev/null || true
    status=1
  fi
  if [[ $status == 0 ]]; then
    rm -rf "$work"
  else
    cp build-test/Testing/Temporary/LastTest.log "$work/asan-ubsan.log" 2>/dev/null || true
    cp build-tsan/Testing/Temporary/LastTest.log "$work/tsan.log" 2>/dev/null || true
    echo "The logs of this run are kept in $work (postgres.log, asan-ubsan.log, tsan.log)"
  fi
  exit "$status"
}
trap cleanup EXIT
chmod 755 "$work"
[[ $(id -u) -eq 0 ]] && chown postgres: "$work"

# One shared cluster that logs every statement; tests copy the template
# database, so they can run side by side. A port below the range the system
# gives outgoing connections, tried again when another server took it first.
pg_init "$work/pg"
for attempt in $(seq 20); do
  port=$(pg_free_port $((20000 + RANDOM % 12000)))
  pg_start "$work/pg" "$port" "$work/postgres.log" -c log_statement=all -c fsync=off \
    -c max_connections=300 -c "log_line_prefix='%m [%p] %d '" && break
  [[ $attempt == 20 ]] && { echo "PostgreSQL did not start; see $work/postgres.log" >&2; exit 1; }
done
password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
pg_superuser_sql "$work/pg" "$port" postgres \
  -c "CREATE ROLE blog_test LOGIN SUPERUSER PASSWORD '$password'" \
  -c "CREATE DATABASE blog_template OWNER blog_test"
pg_superuser_sql "$work/pg" "$port" blog_template -f db/schema.sql

export TEST_PG_HOST=127.0.0.1 TEST_PG_PORT=$port TEST_PG_USER=blog_test TEST_PG_PASSWORD=$password
export TEST_PG_TEMPLATE=blog_template TEST_PG_LOG=$work/postgres.log TEST_PG_BINDIR=$(pg_bindir)
export TEST_PYTHON=/usr/bin/python3 TEST_CHROMIUM=$(command -v chromium || true) TEST_TMPDIR=$work
export TEST_JAVA=$(command -v java || true) TEST_VNU_JAR=$PWD/$pages_node/node_modules/vnu-jar/build/dist/vnu.jar
export TEST_AXE=$PWD/$pages_node/node_modules/axe-core/axe.min.js
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
# Each case has its own timeout (cmake/testing.cmake).
asan=0
ctest --test-dir build-test --output-on-failure -j "$jobs" "${only[@]}" || asan=$?
# Any report fails its test; suites that were not built here are left out.
tsan=0
# libvips and GLib are not built for it: their own locks are invisible, so
# only what instrumented code does is checked.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" ASAN_OPTIONS= \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -E '_NOT_BUILT$' "${only[@]}" || tsan=$?

# What failed, suite by suite, once everything has run.
failed=0
report() {
  local name=$1 status=$2 dir=$3
  [[ $status == 0 ]] && { echo "$name: every test passed"; return; }
  failed=1
  echo "$name: failed:"
  sed 's/^[0-9]*:/  /' "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || echo "  (ctest exited with $status)"
}
echo
report "ASan/UBSan" "$asan" build-test
report "ThreadSanitizer" "$tsan" build-tsan
if [[ $formatted != 0 ]]; then
  echo "Format check: files to format (listed above)"
  [[ ${FORMAT_CHECK:-1} == 1 ]] && failed=1
fi
exit "$failed"
