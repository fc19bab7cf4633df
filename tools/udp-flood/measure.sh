#!/bin/sh
# Floods the discovery port of the LogonUI stand-in (logging on, a fresh data folder) from one
# source address and from 64, and prints each run's figures. Run it in a network namespace of its
# own, from the checkout:
#   sh tests/in-network-namespace.sh sh tools/udp-flood/measure.sh BUILD_DIR [SECONDS]
# UDP_FLOOD may name the flood program (by default the one in BUILD_DIR), so that an older build's
# host can be measured with it.
set -e
build=$1
seconds=${2:-5}
flood=${UDP_FLOOD:-$build/tools/udp-flood/udp-flood}
data=$(mktemp -d)
"$build/tools/tavrin-logonui/tavrin-logonui" --data-dir "$data" --enable-logs --scenario unlock >"$data/host.out" 2>&1 &
host=$!
trap 'kill $host 2>/dev/null; wait $host 2>/dev/null; rm -rf "$data"' EXIT
sleep 2  # the servers start listening
logs=$(find "$data" -type d -name logs | head -n 1)
for sources in 1 64; do
  "$flood" --sources "$sources" --seconds "$seconds" --pid "$host" --logs "$logs"
done
