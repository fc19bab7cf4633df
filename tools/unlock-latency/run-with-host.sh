#!/usr/bin/env bash
# Builds the LogonUI stand-in and the module (release) and runs a measuring script of this folder
# with their paths, in a network namespace of its own where the system allows, so port 4009 stays
# free. TAVRIN_LOGONUI names another host binary (an older one, for a "before" figure).
#
#   bash tools/unlock-latency/run-with-host.sh SCRIPT.py [ARGS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build-env.sh"
build="$TAVRIN_BUILD_ROOT/release"
cmake -S "$TAVRIN_SOURCE_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$TAVRIN_JOBS" --target tavrin-logonui TavrinCredentialProvider >/dev/null

export TAVRIN_LOGONUI="${TAVRIN_LOGONUI:-$build/tools/tavrin-logonui/tavrin-logonui}"
export TAVRIN_MODULE="$build/src/libTavrinCredentialProvider.so"
script=$1
shift
exec sh "$TAVRIN_SOURCE_DIR/tests/in-network-namespace.sh" \
  python3 "$TAVRIN_SOURCE_DIR/tools/unlock-latency/$script" "$@"
