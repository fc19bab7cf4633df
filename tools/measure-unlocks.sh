#!/usr/bin/env bash
# Unlock after unlock against one LogonUI stand-in with the module: the host's open descriptors and
# resident memory at session 100 and at the last, and the end-to-end unlock latency (from starting
# the phone's unlock command to the host's logon event), p50 and p95.
#
#   bash tools/measure-unlocks.sh [sessions]      (default 1000; about a minute)
exec bash "$(dirname "${BASH_SOURCE[0]}")/measure-with-host.sh" measure_unlocks.py "$@"
