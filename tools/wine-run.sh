#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own Wine prefix (never the user's), with
# Wine's debug output off. Installs Debian's Wine when it is missing (install-wine.sh) and prepares
# the prefix once.
# CMake uses it as the cross builds' test emulator.
#
#   tools/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh"

"$TAVRIN_SOURCE_DIR/tools/install-wine.sh"

export WINEPREFIX=${TAVRIN_WINEPREFIX:-$TAVRIN_BUILD_ROOT/wine-prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko download prompts
# Marked ready once wineboot has finished: a half-made prefix already has its registry files.
ready_mark="$WINEPREFIX/.tavrin-prefix-ready"
if [ ! -f "$ready_mark" ]; then
  mkdir -p "$WINEPREFIX"
  # Several tests may start at once: one of them prepares the prefix, the others wait for it.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$ready_mark" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver --wait || true
    touch "$ready_mark"
  fi
  flock -u 9
  exec 9>&-
fi
exec wine "$@"
