#!/usr/bin/env bash
# System calls per connection by call name, of the servers' threads only (every thread but the
# phone's): the module's per unlock and the floor's TLS server per connection (docs/PERFORMANCE.md).
#
#   bash tools/unlock-latency/syscalls-per-unlock.sh [rounds] [unlock-latency binary]
#
# Runs unlock-latency --syscalls under strace -f in a network namespace of its own (port 4009); the
# tool marks its stretch of floor connections and its stretch of unlocks in strace's log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../build-env.sh"
rounds=${1:-50}
tool=${2:-$TAVRIN_BUILD_ROOT/release/tools/unlock-latency/unlock-latency}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
sh "$TAVRIN_SOURCE_DIR/tests/in-network-namespace.sh" strace -f -qq -o "$log" "$tool" --syscalls "$rounds"
python3 "$TAVRIN_SOURCE_DIR/tools/unlock-latency/syscalls_per_unlock.py" "$log"
