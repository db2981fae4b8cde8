#!/usr/bin/env bash
# Prints the .cpp and .h files that clang-format (the root's .clang-format)
# would change; fails when there is one, or when no file was found to check.
# The files are git's tracked ones, or outside a git work tree (an unpacked
# copy) those under the source folders.
set -euo pipefail
cd "$(dirname "$0")/.."
list_files() {
  if [[ "$(git rev-parse --show-toplevel 2>/dev/null)" == "$(pwd -P)" ]]; then
    git ls-files -z -- '*.cpp' '*.h'
  else
    find cmd internal platform tests bench -type f \( -name '*.cpp' -o -name '*.h' \) -print0
  fi
}
files=$(mktemp)
trap 'rm -f "$files"' EXIT
list_files >"$files"
checked=0
unformatted=()
while IFS= read -r -d '' file; do
  checked=$((checked + 1))
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done <"$files"
if [[ $checked -eq 0 ]]; then
  echo "format check: no .cpp or .h file found" >&2
  exit 1
fi
[[ ${#unformatted[@]} -eq 0 ]] && exit 0
echo "not formatted (clang-format -i FILE):"
printf '  %s\n' "${unformatted[@]}"
exit 1
