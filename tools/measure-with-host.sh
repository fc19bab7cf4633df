#!/usr/bin/env bash
# Builds the LogonUI stand-in, the module and the phone command, and runs one of the measuring
# scripts that drive them (measure_unlocks.py, measure_phone_start.py) with their paths set, in a
# network namespace of its own where the system allows, so port 4009 stays free.
#
#   bash tools/measure-with-host.sh SCRIPT.py [arguments]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh"
"$TAVRIN_SOURCE_DIR/tools/install-deps.sh"
build="$TAVRIN_BUILD_ROOT/release"
cmake -S "$TAVRIN_SOURCE_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$TAVRIN_JOBS" --target tavrin-logonui tavrin-phone >/dev/null

export TAVRIN_LOGONUI="$build/tools/tavrin-logonui/tavrin-logonui"
export TAVRIN_PHONE="$build/tools/tavrin-phone/tavrin-phone"
export TAVRIN_MODULE="$build/src/libTavrinCredentialProvider.so"
script=$1
shift
exec sh "$TAVRIN_SOURCE_DIR/tests/in-network-namespace.sh" python3 "$TAVRIN_SOURCE_DIR/tools/$script" "$@"
