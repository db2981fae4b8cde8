#!/usr/bin/env bash
# make test: installs what the tests need, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (and the multi-threaded suites again with
# ThreadSanitizer), starts a throwaway PostgreSQL, runs every test through
# CTest, and removes what it started, also when a test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# Builds started from make would otherwise announce every directory.
unset MAKEFLAGS MAKELEVEL
bash scripts/deps.sh test
source scripts/pg.sh

jobs=${JOBS:-$(nproc)}
cmake -S . -B build-test -DSANITIZE=ON -DWERROR=ON -DCMAKE_BUILD_TYPE=Debug --graphviz=build-test/targets.dot >/dev/null
/usr/bin/python3 scripts/check_layers.py build-test/targets.dot
# Files that clang-format would change are listed and fail the run (FORMAT_CHECK=0: listed only).
if ! bash scripts/format_check.sh && [[ ${FORMAT_CHECK:-1} == 1 ]]; then exit 1; fi
cmake --build build-test -j "$jobs"
# The suites whose code runs on many threads, again under ThreadSanitizer.
tsan_suites=(platform_base_test platform_http_test platform_sql_test platform_tmpl_test blog_cache_test
  blog_reporter_test blog_site_test blog_admin_test)
cmake -S . -B build-tsan -DTSAN=ON -DWERROR=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j "$jobs" --target "${tsan_suites[@]}"

work=$(mktemp -d /tmp/brambleink-test.XXXXXX)
cleanup() {
  pg_stop "$work/pg"
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
[[ $(id -u) -eq 0 ]] && chown postgres: "$work"

# One shared cluster that logs every statement; tests copy the template
# database, so they can run side by side.
pg_init "$work/pg"
port=$(pg_free_port 55432)
pg_start "$work/pg" "$port" "$work/postgres.log" -c log_statement=all -c fsync=off \
  -c max_connections=300 -c "log_line_prefix='%m [%p] %d '"
password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
pg_superuser_sql "$work/pg" "$port" postgres \
  -c "CREATE ROLE blog_test LOGIN SUPERUSER PASSWORD '$password'" \
  -c "CREATE DATABASE blog_template OWNER blog_test"
pg_superuser_sql "$work/pg" "$port" blog_template -f db/schema.sql

export TEST_PG_HOST=127.0.0.1 TEST_PG_PORT=$port TEST_PG_USER=blog_test TEST_PG_PASSWORD=$password
export TEST_PG_TEMPLATE=blog_template TEST_PG_LOG=$work/postgres.log TEST_PG_BINDIR=$(pg_bindir)
export TEST_PYTHON=/usr/bin/python3 TEST_CHROMIUM=$(command -v chromium || true) TEST_TMPDIR=$work
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build-test --output-on-failure -j "$jobs" --timeout 600
# Any report fails its test; suites that were not built here are left out.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS= \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 900 -E '_NOT_BUILT$'

