#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own Wine prefix (never the user's), with
# Wine's debug output off. Installs Debian's Wine when it is missing and prepares the prefix once.
# CMake uses it as the cross builds' test emulator.
#
#   tools/wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh"

if ! command -v wine >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing Wine" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 wine wine64 >/dev/null
fi

export WINEPREFIX=${TAVRIN_WINEPREFIX:-$TAVRIN_BUILD_ROOT/wine-prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko download prompts
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Several tests may start at once: one of them prepares the prefix, the others wait for it.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  [ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
  wineserver --wait || true
  flock -u 9
fi
exec wine "$@"
