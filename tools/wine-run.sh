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
export WINEDEBUG=${TAVRIN_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko download prompts
# Every test that needs a clean Windows gets a prefix of its own. wineboot makes one prefix, the
# template, once per build root; the others are cloned from it. Wine's own programs and libraries
# (about nine tenths of a prefix) are hard links to the template's, which Wine never rewrites at one
# version; everything else (the registry, the users' folders) is a copy of its own, so no prefix
# sees another's changes.
template="$TAVRIN_BUILD_ROOT/wine-prefix-template"

# Makes prefix $1 unless it is marked ready, under a lock, since several tests may start at once.
# Marked ready once made: a half-made prefix already has its registry files.
prepare_prefix() {
  local prefix=$1 ready_mark="$1/.tavrin-prefix-ready" lock
  [ -f "$ready_mark" ] && return 0
  mkdir -p "$(dirname "$prefix")"
  exec {lock}>"$prefix.lock"
  flock "$lock"
  if [ ! -f "$ready_mark" ]; then
    if [ "$prefix" = "$template" ]; then
      rm -rf "$prefix"
      mkdir -p "$prefix"
      WINEPREFIX=$prefix wineboot --init >/dev/null 2>&1
      WINEPREFIX=$prefix wineserver --wait || true
    else
      prepare_prefix "$template"
      rm -rf "$prefix"
      cp -al "$template" "$prefix"
      rm -f "$prefix/.tavrin-prefix-ready"
      find "$prefix" -type f ! -path "$prefix/drive_c/windows/system32/*" \
        ! -path "$prefix/drive_c/windows/syswow64/*" -exec sh -c \
        'for file; do cp -p "$file" "$file.copy" && mv -f "$file.copy" "$file"; done' sh {} +
    fi
    touch "$ready_mark"
  fi
  flock -u "$lock"
  exec {lock}>&-
}
prepare_prefix "$WINEPREFIX"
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
