#!/usr/bin/env bash
# Checks that every tracked C and C++ source follows .clang-format; with --fix,
# rewrites the files that do not. Generated sources opt out with a folder
# .clang-format of their own (lib/lvgl_addons/fonts).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is missing: run scripts/setup.sh" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "Code format differs from .clang-format: run scripts/check_format.sh --fix" >&2
  exit 1
fi
