#!/usr/bin/env bash
# The real x86_64 DLL under Wine beside the native module, in one run (docs/PERFORMANCE.md): the
# native LogonUI stand-in with the .so and the Windows one (tavrin-logonui.exe) with each DLL named,
# unlocked interleaved by the same phone code, then Wine's wineserver requests and Winsock calls
# per connection counted from a short traced run of each DLL.
#
#   bash tools/unlock-latency/wine-beside-native.sh [ROUNDS] [SEED] [LABEL=DLL...]
#
# Without a DLL named, the x86_64 build's own (label "wine"); several, e.g. an older build's DLL
# beside this one, are measured in the same run. A module named that is not a .dll is another
# native one (an older build's .so), run by the native host beside the first. Ratios are to the
# native build's own row. Needs the release build (made here) and the
# x86_64 Windows build (tools/build-windows.sh); TAVRIN_COUNTED_ROUNDS sets the traced run's rounds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build-env.sh"
build="$TAVRIN_BUILD_ROOT/release"
windows="$TAVRIN_BUILD_ROOT/windows-x86_64"
cmake -S "$TAVRIN_SOURCE_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$TAVRIN_JOBS" --target tavrin-logonui TavrinCredentialProvider \
  wine-beside-native >/dev/null
for built in "$windows/tools/tavrin-logonui/tavrin-logonui.exe" "$windows/src/TavrinCredentialProvider.dll"; do
  [ -f "$built" ] || { echo "no $built: run tools/build-windows.sh first" >&2; exit 1; }
done

export TAVRIN_LOGONUI="$build/tools/tavrin-logonui/tavrin-logonui"
export TAVRIN_MODULE="$build/src/libTavrinCredentialProvider.so"
export TAVRIN_WINE_BESIDE_NATIVE="$build/tools/unlock-latency/wine-beside-native"
export TAVRIN_WINE_LOGONUI="$windows/tools/tavrin-logonui/tavrin-logonui.exe"
export TAVRIN_WINE_MODULE="$windows/src/TavrinCredentialProvider.dll"
export TAVRIN_WINE_RUN="$TAVRIN_SOURCE_DIR/tools/wine-run.sh"
# Root of a user namespace of its own, so each host gets a network namespace and the tool may enter it.
exec unshare -r python3 "$TAVRIN_SOURCE_DIR/tools/unlock-latency/wine_beside_native.py" "$@"
