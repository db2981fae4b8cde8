#!/usr/bin/env bash
# Prints the tracked .cpp and .h files that clang-format (the root's
# .clang-format) would change; fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
unformatted=()
while IFS= read -r -d '' file; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files -z -- '*.cpp' '*.h')
[[ ${#unformatted[@]} -eq 0 ]] && exit 0
echo "not formatted (clang-format -i FILE):"
printf '  %s\n' "${unformatted[@]}"
exit 1
