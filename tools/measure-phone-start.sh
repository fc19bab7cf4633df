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
# and after in one run.
exec bash "$(dirname "${BASH_SOURCE[0]}")/measure-with-host.sh" measure_phone_start.py "$@"
