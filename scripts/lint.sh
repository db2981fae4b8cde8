#!/usr/bin/env bash
# make lint: clang-tidy (.clang-tidy) over every source of the test build's
# compile database, then the format check. Fails on a finding, on a source
# clang-tidy could not analyse, or when fewer sources were analysed than chosen.
# JOBS sets how many clang-tidy processes run at once (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
unset MAKEFLAGS MAKELEVEL
bash scripts/deps.sh lint
cmake --preset lint >/dev/null
jobs=${JOBS:-$(nproc)}
report=$(mktemp)
trap 'rm -f "$report"' EXIT
started=$SECONDS
# The build's -Werror would turn each of clang's warnings into an error that
# stops the analysis of its file; as warnings they are findings like any other
# (the clang-diagnostic-* checks). Each line that names the command clang-tidy
# ran for a source is shortened to its count, time and source, and clang's
# counts of the warnings it hid (those of other headers) are left out.
set +e
PYTHONUNBUFFERED=1 run-clang-tidy-19 -clang-tidy-binary clang-tidy-19 -p build-test -j "$jobs" -quiet \
  -extra-arg=-Wno-error "^$PWD/(cmd|internal|platform|tests|bench)/" 2>&1 |
  tee "$report" |
  sed -u -E -e '/^[0-9]+ warnings? generated\.$/d' -e '/^$/d' \
    -e "s|^(\[ *[0-9]+/[0-9]+\])\[([0-9.]+s)\] .* $PWD/(.*)$|\1 \3 (\2)|"
tidy_status=${PIPESTATUS[0]}
set -e

status=0
chosen=$(sed -n -E 's/^Running clang-tidy for ([0-9]+) files .*/\1/p' "$report")
ran=$(grep -c -E '^\[ *[0-9]+/[0-9]+\]' "$report" || true)
findings=$(grep -c -E "^$PWD/[^:]+:[0-9]+:[0-9]+: (error|warning):" "$report" || true)
echo "clang-tidy ran on $ran of ${chosen:-no} sources, findings: $findings, $((SECONDS - started)) s"
while read -r file; do
  echo "not analysed (clang could not compile it): ${file#"$PWD"/}"
  status=1
done < <(sed -n -E 's/^Error while processing (.*)\.$/\1/p' "$report")
if [[ -z "$chosen" || "$chosen" -eq 0 || "$ran" -ne "$chosen" || "$findings" -ne 0 ]]; then
  status=1
fi
if [[ "$tidy_status" -ne 0 && "$status" -eq 0 ]]; then
  echo "run-clang-tidy-19 failed (exit status $tidy_status)"
  status=1
fi
bash scripts/format_check.sh || status=1
exit "$status"
