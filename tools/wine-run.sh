#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own Wine prefix (never the user's), with
# Wine's debug output off. Installs Debian's Wine when it is missing (install-wine.sh) and prepares
# the prefix once.
# CMake uses it as the cross builds' test emulator. The program runs as a child of this script, so
# stop it through its own means (the host's --stop-at-input-end), not with a signal to this script.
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
# Now and then, with many programs starting at once, Wine's launcher fails to start a program at all
# ("ShellExecuteEx failed") and exits before it ran: that start alone is tried again.
launch_errors=$(mktemp)
trap 'rm -f "$launch_errors"' EXIT
for attempt in 1 2 3; do
  # Standard error goes on to ours through tee; standard output is untouched (descriptor 3).
  set +e
  { wine "$@" 2>&1 1>&3 3>&- | tee "$launch_errors" >&2; } 3>&1
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne 0 ] && head -n 1 "$launch_errors" | grep -q '^Application could not be started' \
     && grep -q 'ShellExecuteEx failed: Internal error' "$launch_errors" && [ "$attempt" -lt 3 ]; then
    echo "wine-run.sh: Wine could not start $1, trying again" >&2
    sleep 1
    continue
  fi
  exit "$status"
done
