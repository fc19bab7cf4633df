#!/bin/sh
# Runs a test in a network namespace of its own, with only a loopback interface, so tests that bind
# the fixed port 4009 never meet each other or another program on this machine.
exec unshare --map-root-user --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
