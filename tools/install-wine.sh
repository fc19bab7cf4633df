#!/usr/bin/env bash
# Installs Debian's Wine for running the Windows builds: wine and wine64 for x86_64 programs, and
# wine32 (with the i386 architecture added to dpkg) for i686 programs. Quiet and quick when all
# are present.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/apt-get-waiting.sh"

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" = "installed" ]
}

installed wine && installed wine64 && installed wine32:i386 && exit 0

export DEBIAN_FRONTEND=noninteractive
# Several test programs may start at once: one installs, the others wait for it.
exec 9>"${TMPDIR:-/tmp}/tavrin-install-wine.lock"
flock 9
installed wine && installed wine64 && installed wine32:i386 && exit 0
echo "Installing Wine (wine, wine64, wine32:i386)" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root_waiting dpkg --add-architecture i386
fi
apt_get update -qq
apt_get install -y -qq --no-install-recommends wine wine64 wine32:i386 >/dev/null
