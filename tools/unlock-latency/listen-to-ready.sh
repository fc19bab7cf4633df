#!/usr/bin/env bash
# The time from the module's TCP listen() to the LogonUI stand-in's ready event (docs/PERFORMANCE.md):
#
#   bash tools/unlock-latency/listen-to-ready.sh [starts]      (default 20; needs strace)
#
# Built and run by run-with-host.sh (a network namespace of its own, so port 4009 stays free).
exec bash "$(dirname "${BASH_SOURCE[0]}")/run-with-host.sh" listen_to_ready.py "$@"
