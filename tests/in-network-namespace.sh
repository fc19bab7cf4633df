#!/bin/sh
# Runs a command in a network namespace of its own with only loopback, when the system allows one
# (unshare, ip), so the tests' port 4009 never meets another program's, nor another checkout's
# test run. Otherwise runs it as it is: CTest's resource lock still keeps the project's own tests
# that bind the port apart.
if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
   unshare -rn ip link set lo up >/dev/null 2>&1; then
  exec unshare -rn sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
