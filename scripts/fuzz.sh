#!/usr/bin/env bash
# make fuzz: builds the libFuzzer targets with clang and runs each for
# FUZZ_SECONDS (default 60), starting from the seeds in tests/fuzz/TARGET and
# keeping what it finds new in var/fuzz/TARGET. A crash or a broken
# invariant stops with the input that shows it in var/fuzz/artifacts.
#
#   FUZZ_SECONDS=600 make fuzz         FUZZ_TARGETS="jwt_fuzz" make fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
unset MAKEFLAGS MAKELEVEL
bash scripts/deps.sh fuzz
seconds=${FUZZ_SECONDS:-60}
cmake --preset fuzz >/dev/null
targets=(${FUZZ_TARGETS:-$(sed -n 's/^blog_fuzzer(\([a-z_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt)})
cmake --build build-fuzz -j "${JOBS:-$(nproc)}" --target "${targets[@]}" >/dev/null
mkdir -p var/fuzz/artifacts
printf '%-22s %10s %12s %8s\n' target seconds "execs/s" corpus
for target in "${targets[@]}"; do
  mkdir -p "var/fuzz/$target"
  log="var/fuzz/$target.log"
  if ! "build-fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="var/fuzz/artifacts/$target-" "var/fuzz/$target" "tests/fuzz/$target" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$target failed; the input is in var/fuzz/artifacts" >&2
    exit 1
  fi
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  printf '%-22s %10s %12.0f %8s\n' "$target" "$seconds" "$(awk -v n="$execs" -v s="$seconds" 'BEGIN {print n / s}')" \
    "$(ls "var/fuzz/$target" | wc -l)"
done
