#!/usr/bin/env bash
# Unlock after unlock against one LogonUI stand-in with the module: the host's open descriptors and
# resident memory at session 100 and at the last, and the end-to-end unlock latency (from starting
# the phone's unlock command to the host's logon event), p50 and p95.
#
#   bash tools/measure-unlocks.sh [sessions]      (default 1000; about a minute)
#
# Runs in a network namespace of its own where the system allows, so port 4009 stays free.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh"
"$TAVRIN_SOURCE_DIR/tools/install-deps.sh"
build="$TAVRIN_BUILD_ROOT/release"
cmake -S "$TAVRIN_SOURCE_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$TAVRIN_JOBS" --target tavrin-logonui tavrin-phone >/dev/null

export TAVRIN_LOGONUI="$build/tools/tavrin-logonui/tavrin-logonui"
export TAVRIN_PHONE="$build/tools/tavrin-phone/tavrin-phone"
export TAVRIN_MODULE="$build/src/libTavrinCredentialProvider.so"
exec sh "$TAVRIN_SOURCE_DIR/tests/in-network-namespace.sh" \
  python3 "$TAVRIN_SOURCE_DIR/tools/measure_unlocks.py" "$@"
