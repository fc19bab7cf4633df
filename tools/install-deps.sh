#!/usr/bin/env bash
# Installs the Debian packages the native build and its tests need. Quiet and quick when all are
# present; otherwise one apt-get run for the missing ones.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/apt-get-waiting.sh"

packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  libgnutls28-dev gnutls-bin
  nlohmann-json3-dev libcli11-dev
  python3 iproute2 util-linux strace
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
