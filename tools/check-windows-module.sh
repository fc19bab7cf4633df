#!/usr/bin/env bash
# Checks the built TavrinCredentialProvider.dll with its toolchain's binutils: PE32 (i686) or PE32+
# (x86_64), importing only DLLs that Windows ships (check-windows-pe.sh), exporting exactly
# DllGetClassObject and DllCanUnloadNow, and carrying bitmap 101 at 192 x 192 with 24 bits per pixel
# and message table 1 with every event text of src/resources/events.mc (read back with windres,
# which extracts the DLL's resources).
#
#   check-windows-module.sh [--triplet TRIPLET] [--skip-missing] PE32|PE32+ FILE
#
# --triplet names the toolchain (default by format: i686-w64-mingw32 or x86_64-w64-mingw32).
# --skip-missing exits 77 (CTest's skip) when a tool or the file is absent instead of failing.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")

triplet=""
skip_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --triplet) triplet=$2; shift 2 ;;
    --skip-missing) skip_args=(--skip-missing); shift ;;
    *) break ;;
  esac
done
if [ $# -ne 2 ]; then
  echo "usage: $0 [--triplet TRIPLET] [--skip-missing] PE32|PE32+ FILE" >&2
  exit 2
fi
format=$1
file=$2
case "$format" in
  PE32) triplet=${triplet:-i686-w64-mingw32} ;;
  PE32+) triplet=${triplet:-x86_64-w64-mingw32} ;;
  *) echo "format must be PE32 or PE32+, not $format" >&2; exit 2 ;;
esac
objdump=$triplet-objdump
windres=$triplet-windres

# Format and imports first (this also skips or fails when objdump or the file is missing).
bash "$here/check-windows-pe.sh" "${skip_args[@]}" --objdump "$objdump" "$format" "$file"
if ! command -v "$windres" >/dev/null 2>&1; then
  if [ ${#skip_args[@]} -gt 0 ]; then echo "skipped: $windres not found"; exit 77; fi
  echo "FAIL: $windres not found" >&2
  exit 1
fi

failed=0

# The export name table: one "[   n] Name" line per exported name.
exports=$("$objdump" -p "$file" | awk '
  /^\[Ordinal\/Name Pointer\] Table/ { in_table = 1; next }
  in_table && /^[[:space:]]*$/ { in_table = 0 }
  in_table && /^[[:space:]]*\[/ { sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print }' | sort)
expected=$(printf '%s\n' DllCanUnloadNow DllGetClassObject)
if [ "$exports" = "$expected" ]; then
  echo "ok: $file exports exactly" $exports
else
  echo "FAIL: $file exports [$(echo $exports)], expected [$(echo $expected)]" >&2
  failed=1
fi

# The resources as a .res file: entries of DataSize, HeaderSize, type and name (0xFFFF + a number,
# or a UTF-16 string), each padded to 4 bytes. The bitmap's data starts with its BITMAPINFOHEADER.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! "$windres" -i "$file" -O res -o "$work/module.res" 2>"$work/windres.err"; then
  echo "FAIL: $windres cannot read the resources of $file: $(cat "$work/windres.err")" >&2
  exit 1
fi
bitmap=$(od -An -v -tu1 "$work/module.res" | awk '
  { for (i = 1; i <= NF; i++) b[n++] = $i }
  function u16(o) { return b[o] + 256 * b[o + 1] }
  function u32(o) { return u16(o) + 65536 * u16(o + 2) }
  function s32(o) { v = u32(o); return v >= 2147483648 ? v - 4294967296 : v }
  # The resource type or name at o: "#id" for a number, "$" for a string; sets next_field.
  function field(o,   t) {
    if (u16(o) == 65535) { next_field = o + 4; return "#" u16(o + 2) }
    while (u16(o) != 0) o += 2
    next_field = o + 2
    return "$"
  }
  END {
    found = "none"
    for (off = 0; off + 8 <= n; off = and_up(off + header + size)) {
      size = u32(off); header = u32(off + 4)
      if (header < 16 || off + header + size > n) { found = "corrupt"; break }
      type = field(off + 8); name = field(next_field)
      if (type == "#2" && name == "#101") {
        data = off + header
        if (size < 40 || u32(data) < 40) { found = "corrupt"; break }
        height = s32(data + 8); if (height < 0) height = -height
        found = s32(data + 4) "x" height "x" u16(data + 14)
      }
    }
    print found
  }
  function and_up(o) { return o + (4 - o % 4) % 4 }')
if [ "$bitmap" = "192x192x24" ]; then
  echo "ok: $file carries bitmap 101 at 192x192x24"
else
  echo "FAIL: bitmap 101 of $file is ${bitmap}, expected 192x192x24" >&2
  failed=1
fi
# The event texts: message table 1 (type 11) holds every MessageId of events.mc, no more.
messages=$(od -An -v -tu1 "$work/module.res" | awk '
  { for (i = 1; i <= NF; i++) b[n++] = $i }
  function u16(o) { return b[o] + 256 * b[o + 1] }
  function u32(o) { return u16(o) + 65536 * u16(o + 2) }
  function field(o) {
    if (u16(o) == 65535) { next_field = o + 4; return "#" u16(o + 2) }
    while (u16(o) != 0) o += 2
    next_field = o + 2
    return "$"
  }
  function and_up(o) { return o + (4 - o % 4) % 4 }
  END {
    for (off = 0; off + 8 <= n; off = and_up(off + header + size)) {
      size = u32(off); header = u32(off + 4)
      if (header < 16 || off + header + size > n) break
      type = field(off + 8); name = field(next_field)
      if (type != "#11" || name != "#1") continue
      data = off + header
      for (block = 0; block < u32(data); block++) {
        low = u32(data + 4 + 12 * block); high = u32(data + 8 + 12 * block)
        for (id = low; id <= high && high - low < 65536; id++) print id
      }
    }
  }' | sort -n | tr '\n' ' ')
expected_messages=$(sed -n 's/^MessageId=\([0-9]*\).*/\1/p' "$here/../src/resources/events.mc" | sort -n | tr '\n' ' ')
if [ -n "$messages" ] && [ "$messages" = "$expected_messages" ]; then
  echo "ok: $file carries the event messages $messages"
else
  echo "FAIL: the message table of $file holds [${messages}], expected [${expected_messages}]" >&2
  failed=1
fi
exit "$failed"
