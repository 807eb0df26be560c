#!/usr/bin/env bash
# Formats the C++ sources of the tree with its .clang-format.
#
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   lists the files that differ; exit status 1 if any does
#
# The files are the tracked *.cc and *.h (every *.cc and *.h outside build folders when the
# tree is not a git checkout).
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cc' '*.h')
else
  mapfile -t files < <(find src tests tools bench -name '*.cc' -o -name '*.h' | sort)
fi

if [[ "${1:-}" == "--check" ]]; then
  # One clang-format run for the whole tree; each finding names its file.
  mapfile -t differ < <(clang-format --style=file --dry-run "${files[@]}" 2>&1 |
    sed -nE 's/^(.+):[0-9]+:[0-9]+: (warning|error): code should be clang-formatted.*/\1/p' |
    sort -u)
  if ((${#differ[@]})); then
    echo "Not formatted as .clang-format says (scripts/format.sh rewrites them):"
    printf '  %s\n' "${differ[@]}"
    exit 1
  fi
  exit 0
fi
clang-format --style=file -i "${files[@]}"
