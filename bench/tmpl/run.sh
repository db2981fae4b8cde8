#!/usr/bin/env bash
# Runs the template benchmark from a release build and prints the render
# time, the time to copy as many bytes, and their ratio (target: at most 6),
# and the same for the render by the general evaluation alone, without shortcuts.
# Usage: bench/tmpl/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/tmpl/run.sh BUILD_DIR}
out=$(mktemp)
trap 'rm -f "$out" "$out.min"' EXIT
# Many short repetitions of the two interleave in random order, so that both
# meet the same load of a shared machine and each has quiet moments.
"$build/bin/bench_tmpl" --benchmark_repetitions=30 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.1 --benchmark_format=json >"$out"
/usr/bin/python3 - "$out" "$out.min" <<'PY'
import json, statistics, sys
times = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        times.setdefault(b["run_name"], []).append(b["real_time"])
render, general, copy = times["BM_RenderArticle"], times["BM_RenderArticleGeneral"], times["BM_CopyPageBytes"]
# Load from elsewhere only ever adds time, so the fastest repetition is the
# closest to what each costs, as Python's timeit and Chen and Revels ("Robust
# benchmarking in noisy environments", 2016) argue; the medians show the load.
print(f"template render {min(render):.0f} ns, copy of the same bytes {min(copy):.0f} ns, "
      f"ratio {min(render) / min(copy):.1f} (target <= 6); "
      f"medians {statistics.median(render):.0f} and {statistics.median(copy):.0f} ns, "
      f"ratio {statistics.median(render) / statistics.median(copy):.1f}")
print(f"without shortcuts {min(general):.0f} ns, ratio {min(general) / min(copy):.1f}; "
      f"median {statistics.median(general):.0f} ns, ratio {statistics.median(general) / statistics.median(copy):.1f}")
# The fastest of each, for the table make bench ends with.
with open(sys.argv[2], "w") as f:
    f.write(f"{min(render):.0f} {min(general):.0f} {min(copy):.0f}\n")
PY
source bench/lib.sh
read -r render general copy <"$out.min"
figure "template render of the article page (baseline: a copy of its bytes)" "$render" "$copy" ns
figure "the same without shortcuts (baseline: a copy of its bytes)" "$general" "$copy" ns
