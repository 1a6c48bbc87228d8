#!/usr/bin/env bash
# Installs the lint tools (scripts/install-deps.sh lint), then checks every C++ file git tracks:
# clang-format against .clang-format (nothing is rewritten), and clang-tidy against .clang-tidy,
# naming check included, over the compile commands of the release preset compiled file by file
# (build/lint, configured here when it is not yet: the preset's own build compiles files in
# batches, whose commands name no single file). Exits non-zero on the first kind of finding;
# clang-tidy takes a while.
#
# Usage: scripts/lint.sh [FILE]...    (no file: the whole tree)
#        scripts/lint.sh --help
set -euo pipefail

usage() {
  sed -n '2,/^set /p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'
}
for argument in "$@"; do
  case $argument in
    -h | --help) usage; exit 0 ;;
    -*)
      echo "lint.sh: unknown option '$argument'" >&2
      usage >&2
      exit 2
      ;;
  esac
done
files_given=("$@")
cd "$(dirname "$0")/.."

scripts/install-deps.sh lint

if [[ ${#files_given[@]} -gt 0 ]]; then
  files=("${files_given[@]}")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
fi

echo "== clang-format: ${#files[@]} files"
clang-format --dry-run --Werror "${files[@]}"

if [[ ! -f build/lint/compile_commands.json ]]; then
  cmake --preset release -B build/lint -DCMAKE_UNITY_BUILD=OFF >/dev/null
fi
mapfile -t units < <(printf '%s\n' "${files[@]}" | grep '\.cpp$' || true)
echo "== clang-tidy: ${#units[@]} translation units (headers through them)"
findings=$(mktemp)
trap 'rm -f "$findings"' EXIT
status=0
printf '%s\n' "${units[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p build/lint --quiet >"$findings" 2>/dev/null || status=$?
cat "$findings"
if [[ $status -ne 0 ]] || grep -q ': error: ' "$findings"; then
  echo "lint: clang-tidy found the above (status $status)" >&2
  exit 1
fi
echo "lint: clean"
