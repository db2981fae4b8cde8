#!/usr/bin/env bash
# Runs the template benchmark from a release build and prints the render
# time, the time to copy as many bytes, and their ratio (target: at most 4).
# Usage: bench/tmpl/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/tmpl/run.sh BUILD_DIR}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Repetitions of the two interleave in random order, so that both meet the
# same load of a shared machine.
"$build/bin/bench_tmpl" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
render, copy = runs["BM_RenderArticle"], runs["BM_CopyPageBytes"]
print(f"template render {render:.0f} ns, copy of the same bytes {copy:.0f} ns, ratio {render / copy:.1f} (target <= 4)")
PY
