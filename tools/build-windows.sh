#!/usr/bin/env bash
# Cross-builds the Windows side with mingw-w64 for i686 and x86_64 (installing what is missing, see
# install-windows-deps.sh), each into $TAVRIN_BUILD_ROOT/windows-<arch>, then checks every built PE:
# its format and that it imports only DLLs that Windows ships; last, the installer of both modules and
# the MSI package of each bitness.
#
# TAVRIN_WINDOWS_TESTS=OFF leaves out the tests built for Windows (GoogleTest is built from
# Debian's sources otherwise). Extra arguments go to CMake for both targets, for example
# -DCMAKE_CROSSCOMPILING_EMULATOR=wine to let CTest run the Windows tests.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh"

openssl_folders=$("$TAVRIN_SOURCE_DIR/tools/install-windows-deps.sh")

# The end-to-end test under Wine drives the module with the normal build's phone, once there is one.
linux_phone="$TAVRIN_BUILD_ROOT/release/tools/tavrin-phone/tavrin-phone"
[ -x "$linux_phone" ] || linux_phone=""

while read -r arch openssl; do
  echo "== Windows $arch"
  build="$TAVRIN_BUILD_ROOT/windows-$arch"
  # The preset gives the OpenSSL paths in full from TAVRIN_OPENSSL_<ARCH>, so a newer cached
  # OpenSSL replaces the one found before.
  export "TAVRIN_OPENSSL_${arch^^}=$openssl"
  configure_and_build "windows-$arch" -DTAVRIN_TESTS="${TAVRIN_WINDOWS_TESTS:-ON}" \
    -DTAVRIN_LINUX_PHONE="$linux_phone" "$@"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -R '^windows_pe_'
done <<<"$openssl_folders"

# The installers carry both modules, so they are made once both are built (makensis, msitools and
# wixl are installed with the compilers; the x86_64 build's 'installer' and 'msi' targets).
echo "== Windows installers"
cmake --build "$TAVRIN_BUILD_ROOT/windows-x86_64" --target installer msi

echo "== Windows builds done: $TAVRIN_BUILD_ROOT/windows-i686, $TAVRIN_BUILD_ROOT/windows-x86_64"
