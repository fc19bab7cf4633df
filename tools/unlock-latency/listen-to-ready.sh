#!/usr/bin/env bash
# The time from the module's TCP listen() to the LogonUI stand-in's ready event (docs/PERFORMANCE.md):
#
#   bash tools/unlock-latency/listen-to-ready.sh [starts]      (default 20; needs strace)
#
# Runs in a network namespace of its own where the system allows, so port 4009 stays free.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build-env.sh"
build="$TAVRIN_BUILD_ROOT/release"
cmake -S "$TAVRIN_SOURCE_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$TAVRIN_JOBS" --target tavrin-logonui TavrinCredentialProvider >/dev/null

export TAVRIN_LOGONUI="${TAVRIN_LOGONUI:-$build/tools/tavrin-logonui/tavrin-logonui}"
export TAVRIN_MODULE="$build/src/libTavrinCredentialProvider.so"
exec sh "$TAVRIN_SOURCE_DIR/tests/in-network-namespace.sh" \
  python3 "$TAVRIN_SOURCE_DIR/tools/unlock-latency/listen_to_ready.py" "$@"
