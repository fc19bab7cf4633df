#!/usr/bin/env bash
# The phone's unlock command from process start to exit, against a running LogonUI stand-in with
# the real module, beside `openssl s_client` doing the floor's work (a full mutual TLS 1.2 handshake
# with the phone's RSA-2048 key against `openssl s_server` with the module's TLS settings, one short
# request and its reply), run in turn: p50, p95, the ratios to the floor, and each one's own CPU
# time.
#
#   bash tools/measure-phone-start.sh [rounds]      (default 300)
#
# TAVRIN_PHONE_BASELINE=/path/to/an/older/tavrin-phone adds that phone to every round, for a before
# and after in one run. Runs in a network namespace of its own where the system allows.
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
  python3 "$TAVRIN_SOURCE_DIR/tools/measure_phone_start.py" "$@"
