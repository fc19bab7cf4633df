#!/usr/bin/env bash
# Checks that every tracked C++ source is as clang-format 14 (Debian's clang-format package) lays it
# out with the root's .clang-format; fails with the list of files that differ. Fix them with
# clang-format -i FILE...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh"

formatter=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$formatter" ] || { echo "check-format: clang-format is not installed (tools/install-deps.sh)" >&2; exit 1; }
if ! git -C "$TAVRIN_SOURCE_DIR" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-format: $TAVRIN_SOURCE_DIR is not a git checkout; there are no tracked sources to check" >&2
  exit 1
fi

cd "$TAVRIN_SOURCE_DIR"
report=$(git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r "$formatter" --dry-run --Werror 2>&1 >/dev/null || true)
# clang-format names each place that differs as "FILE:LINE:COLUMN: error: ..."; one line per file.
differing=$(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ -n "$report" ]; then
  echo "check-format: these files differ from what clang-format $("$formatter" --version | sed 's/^.*version //') makes of them:" >&2
  if [ -n "$differing" ]; then printf '%s\n' "$differing" | sed 's/^/  /' >&2; else printf '%s\n' "$report" >&2; fi
  exit 1
fi
