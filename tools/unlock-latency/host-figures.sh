#!/usr/bin/env bash
# The LogonUI stand-in's start-up, idle and UDP-flood figures with the module (docs/PERFORMANCE.md):
#
#   bash tools/unlock-latency/host-figures.sh [later starts] [first starts]      (defaults 20 and 5)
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
  python3 "$TAVRIN_SOURCE_DIR/tools/unlock-latency/host_figures.py" "$@"
