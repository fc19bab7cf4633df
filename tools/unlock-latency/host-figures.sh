#!/usr/bin/env bash
# The LogonUI stand-in's start-up, idle and UDP-flood figures with the module (docs/PERFORMANCE.md):
#
#   bash tools/unlock-latency/host-figures.sh [later starts] [first starts]      (defaults 20 and 5)
#
# Built and run by run-with-host.sh (a network namespace of its own, so port 4009 stays free).
exec bash "$(dirname "${BASH_SOURCE[0]}")/run-with-host.sh" host_figures.py "$@"
