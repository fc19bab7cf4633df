#!/usr/bin/env bash
# Builds the Tavrin installer with NSIS: copies each bitness' TavrinCredentialProvider.dll,
# TavrinUpdate.exe (the update task's program) and TavrinUpdateTask.xml (its task definition) into
# the payload folders (STAGE/x64, STAGE/x86) that the configured tavrin.nsi names, leaving the
# debugging information and symbol table out of the copied programs (the build's own files keep
# them), checks the module's copy as the build checks the module (check-windows-module.sh) and the
# update program's as a Windows program (check-windows-pe.sh), runs makensis and checks that the
# installer is a Windows program.
# --stage-only stops after the payload folders (make-msi.sh builds the MSI packages from them).
#
#   make-installer.sh --makensis PROGRAM --nsi FILE --x64 DIR --x86 DIR --stage DIR --output FILE
#                     [--skip-missing]
#   make-installer.sh --stage-only --x64 DIR --x86 DIR --stage DIR [--skip-missing]
#
# DIR holds a built module and, beside it, the built TavrinUpdate.exe and TavrinUpdateTask.xml.
# --skip-missing exits 77 (CTest's skip) when makensis or an input is absent instead of failing.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")

makensis="" nsi="" x64="" x86="" stage="" output="" skip_missing=0 stage_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --makensis) makensis=$2; shift 2 ;;
    --nsi) nsi=$2; shift 2 ;;
    --x64) x64=$2; shift 2 ;;
    --x86) x86=$2; shift 2 ;;
    --stage) stage=$2; shift 2 ;;
    --output) output=$2; shift 2 ;;
    --skip-missing) skip_missing=1; shift ;;
    --stage-only) stage_only=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
required=("$x64" "$x86" "$stage")
[ "$stage_only" -eq 1 ] || required+=("$nsi" "$output")
for value in "${required[@]}"; do
  [ -n "$value" ] || { echo "usage: see the head of $0" >&2; exit 2; }
done

missing() {
  if [ "$skip_missing" -eq 1 ]; then
    echo "skipped: $1"
    exit 77
  fi
  echo "FAIL: $1 (install the nsis package, and build both targets with tools/build-windows.sh)" >&2
  exit 1
}
[ "$stage_only" -eq 1 ] || { [ -n "$makensis" ] && command -v "$makensis" >/dev/null 2>&1; } ||
  missing "makensis not found"

stage_one() {  # stage_one FOLDER_NAME TRIPLET PE_FORMAT BUILD_DIR
  local folder="$stage/$1" triplet=$2 format=$3 build=$4
  local file
  for file in TavrinCredentialProvider.dll TavrinUpdate.exe TavrinUpdateTask.xml; do
    [ -f "$build/$file" ] || missing "$build/$file not built"
  done
  command -v "$triplet-strip" >/dev/null 2>&1 || missing "$triplet-strip not found"
  mkdir -p "$folder"
  for file in TavrinCredentialProvider.dll TavrinUpdate.exe; do
    "$triplet-strip" --strip-all -o "$folder/$file" "$build/$file"
  done
  cp "$build/TavrinUpdateTask.xml" "$folder/TavrinUpdateTask.xml"
  bash "$here/check-windows-module.sh" --triplet "$triplet" "$format" "$folder/TavrinCredentialProvider.dll"
  bash "$here/check-windows-pe.sh" --objdump "$triplet-objdump" --allow winhttp.dll "$format" "$folder/TavrinUpdate.exe"
}
stage_one x64 x86_64-w64-mingw32 PE32+ "$x64"
stage_one x86 i686-w64-mingw32 PE32 "$x86"
[ "$stage_only" -eq 0 ] || exit 0

rm -f "$output"
"$makensis" -V2 -NOCD "$nsi"
[ -s "$output" ] || { echo "FAIL: makensis made no $output" >&2; exit 1; }
# Every NSIS installer starts as a DOS/PE executable.
[ "$(head -c 2 "$output")" = "MZ" ] || { echo "FAIL: $output is not a Windows program" >&2; exit 1; }
echo "ok: $output ($(wc -c <"$output") bytes)"
