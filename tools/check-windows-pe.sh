#!/usr/bin/env bash
# Checks a built Windows program or DLL with its toolchain's objdump: the PE format (PE32 for i686,
# PE32+ for x86_64) and that every DLL it imports ships with Windows, so it needs no runtime DLL
# (libstdc++, libgcc, winpthread, OpenSSL) beside it.
#
#   check-windows-pe.sh [--objdump PROGRAM] [--allow NAME.dll]... [--skip-missing] PE32|PE32+ FILE...
#
# --allow adds a DLL the product ships itself.
# --skip-missing exits 77 (CTest's skip) when objdump or a file is absent instead of failing.
set -euo pipefail

objdump=""
skip_missing=0
allowed_extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --objdump) objdump=$2; shift 2 ;;
    --allow) allowed_extra+=("$2"); shift 2 ;;
    --skip-missing) skip_missing=1; shift ;;
    *) break ;;
  esac
done
if [ $# -lt 2 ]; then
  echo "usage: $0 [--objdump PROGRAM] [--allow NAME.dll]... [--skip-missing] PE32|PE32+ FILE..." >&2
  exit 2
fi
format=$1
shift
case "$format" in
  PE32) default_objdump=i686-w64-mingw32-objdump ;;
  PE32+) default_objdump=x86_64-w64-mingw32-objdump ;;
  *) echo "format must be PE32 or PE32+, not $format" >&2; exit 2 ;;
esac
objdump=${objdump:-$default_objdump}

missing() {
  if [ "$skip_missing" -eq 1 ]; then
    echo "skipped: $1"
    exit 77
  fi
  echo "FAIL: $1" >&2
  exit 1
}
command -v "$objdump" >/dev/null 2>&1 || missing "$objdump not found"
for file in "$@"; do [ -f "$file" ] || missing "$file not built"; done

# DLLs every supported Windows ships in System32 (compared without regard to case).
system_dlls=(
  kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll shlwapi.dll ole32.dll oleaut32.dll
  ws2_32.dll crypt32.dll bcrypt.dll rpcrt4.dll secur32.dll sspicli.dll credui.dll userenv.dll
  iphlpapi.dll ntdll.dll msvcrt.dll comctl32.dll uxtheme.dll
)

failed=0
for file in "$@"; do
  bad=0
  headers=$("$objdump" -p "$file" 2>&1) || { echo "FAIL: $objdump cannot read $file" >&2; failed=1; continue; }
  magic=$(printf '%s\n' "$headers" | awk '$1 == "Magic" { print $3 }')
  if [ "$magic" != "($format)" ]; then
    echo "FAIL: $file is ${magic:-not a PE file}, expected ($format)" >&2
    bad=1
  fi
  imports=$(printf '%s\n' "$headers" | awk -F': ' '/DLL Name:/ { print $2 }' | sort -fu)
  if [ -z "$imports" ]; then
    echo "FAIL: $file imports no DLL at all; objdump output not understood" >&2
    bad=1
  fi
  while read -r dll; do
    [ -n "$dll" ] || continue
    ok=0
    for allowed in "${system_dlls[@]}" "${allowed_extra[@]}"; do
      if [ "${dll,,}" = "${allowed,,}" ]; then ok=1; break; fi
    done
    if [ "$ok" -eq 0 ]; then
      echo "FAIL: $file imports $dll, which Windows does not ship" >&2
      bad=1
    fi
  done <<<"$imports"
  if [ "$bad" -eq 0 ]; then
    echo "ok: $file is $format and imports only" $imports
  else
    failed=1
  fi
done
exit "$failed"
