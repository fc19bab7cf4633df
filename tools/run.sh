#!/usr/bin/env bash
# The main job: builds the project and starts the LogonUI stand-in with the credential provider
# module, as LogonUI loads it on Windows. A phone (tavrin-phone) can then pair with this PC,
# register a Windows account and unlock; the stand-in shows the tile and the logon.
#
#   bash tools/run.sh [tavrin-logonui options]   start the stand-in (Ctrl+C stops it)
#   bash tools/run.sh --demo                     the whole story by itself, then exit
#
# Options go to tavrin-logonui (--scenario unlock, --user NAME, --data-dir DIR, --json, ...; see
# --help). The data folder defaults to ~/.local/share/tavrin-logonui.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh"
build="$TAVRIN_BUILD_ROOT/release"
if [ -z "${TAVRIN_DEMO_NAMESPACE:-}" ]; then
  "$TAVRIN_SOURCE_DIR/tools/install-deps.sh"
  # The test suite's build tree with its options as they are; only the programs needed here are built.
  cmake -S "$TAVRIN_SOURCE_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --parallel "$TAVRIN_JOBS" --target tavrin-logonui tavrin-phone
fi
logonui="$build/tools/tavrin-logonui/tavrin-logonui"
phone="$build/tools/tavrin-phone/tavrin-phone"

if [ "${1:-}" != "--demo" ]; then
  cat <<EOF
Starting the LogonUI stand-in with $build/src/libTavrinCredentialProvider.so.
From another terminal, be the phone:
  $phone pair --host 127.0.0.1
  $phone register --host 127.0.0.1 --account 'CORP\\alice'
  $phone unlock --host 127.0.0.1 --account 'CORP\\alice'

EOF
  exec "$logonui" "$@"
fi

# The demo's phone must meet the demo's PC, never a host already running here (the main job, say):
# it runs in a network namespace of its own with only loopback where the system allows one, and
# otherwise refuses to start while anything listens on port 4009.
if [ -z "${TAVRIN_DEMO_NAMESPACE:-}" ]; then
  if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
     unshare -rn ip link set lo up >/dev/null 2>&1; then
    exec env TAVRIN_DEMO_NAMESPACE=1 unshare -rn sh -c 'ip link set lo up && exec bash "$0" --demo' "$0"
  fi
  if (exec 3<>/dev/tcp/127.0.0.1/4009) 2>/dev/null ||
     { command -v ss >/dev/null 2>&1 && ss -Hlun 'sport = :4009' 2>/dev/null | grep -q .; }; then
    echo "Port 4009 is in use here (another LogonUI stand-in, or another program): stop it, then run the demo." >&2
    exit 1
  fi
fi

# The demo: a PC of its own in a temporary folder, one phone, one account, one unlock.
work=$(mktemp -d)
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
as_phone() {
  printf '$ tavrin-phone %s\n' "$*"
  "$phone" --phone-dir "$work/phone" "$@"
}

say "The PC: the LogonUI stand-in loads the module and shows its tile"
# A Bluetooth radio for the stand-in too, so all three servers run; the module's console trace goes
# to a file, shown only if something fails.
mkdir -p "$work/radio"
TAVRIN_BLUETOOTH_DIR="$work/radio" \
  "$logonui" --data-dir "$work/pc" --computer-name TAVRIN-DEMO --scenario unlock --once 2>"$work/console.log" &
host_pid=$!

# A phone finds the PC by discovery; its answer also says the servers are up.
for _ in $(seq 1 150); do
  if ! kill -0 "$host_pid" 2>/dev/null; then
    echo "The LogonUI stand-in ended early:" >&2
    cat "$work/console.log" >&2
    exit 1
  fi
  if "$phone" --phone-dir "$work/phone" discover --host 127.0.0.1 --timeout 1 >/dev/null 2>&1; then break; fi
done
sleep 0.2
say "The phone looks for PCs"
as_phone discover --host 127.0.0.1 --timeout 1
say "The phone pairs: certificates are exchanged and pinned (--yes: the demo does not stop to ask whether the fingerprint matches the tile)"
as_phone pair --host 127.0.0.1 --yes
say "The phone stores a Windows account and its password on the PC (over TLS)"
printf 'correct horse battery staple\n' | as_phone register --host 127.0.0.1 --account 'CORP\alice' --password-stdin
say "The phone unlocks the PC"
as_phone unlock --host 127.0.0.1 --account 'CORP\alice'

# The stand-in logs on, shows the idle tile again and exits (--once).
status=0
wait "$host_pid" || status=$?
host_pid=
[ "$status" -eq 0 ] || cat "$work/console.log" >&2
say "Done: the phone unlocked the PC"
exit $status
