#!/usr/bin/env bash
# Builds Tavrin's MSI packages with msitools' wixl from configured tavrin.wxs files, each from the
# payload folder beside it (its x64/ or x86/, as make-installer.sh stages it), and completes each
# database where wixl 0.101 cannot express the package:
#   - a CustomAction with Execute="rollback" comes out of wixl as an immediate action; it is made a
#     rollback action (in-script, rollback bits of its Type);
#   - wixl knows no Property/@Secure: the Secure="yes" properties are taken out of what wixl reads
#     and appended to SecureCustomProperties, so a value given on the command line reaches the
#     installer's server side;
#   - wixl knows no component condition: a Component's Condition="..." is taken out of what wixl
#     reads and put into the Component table;
#   - wixl makes no script action: a CustomAction with Script="jscript" and a Property is built as
#     the action that sets that property, then made the action that runs the JScript the property
#     holds, at the script's top level (type 53, no function name).
# Another Execute value that wixl ignores is refused rather than built into an immediate action.
#
#   make-msi.sh --wixl PROGRAM --msibuild PROGRAM --msiinfo PROGRAM [--define NAME=VALUE]...
#               [--x64 DIR --x86 DIR --stage DIR] --package ARCH WXS OUTPUT [--package ...]
#               [--skip-missing]
#
# ARCH is x64 or x86 (wixl's -a). --define goes to wixl's preprocessor. With --x64/--x86/--stage the
# payload is staged first (make-installer.sh --stage-only, into STAGE/x64 and STAGE/x86).
# --skip-missing exits 77 (CTest's skip) when a tool or an input is absent instead of failing.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")

wixl="" msibuild="" msiinfo="" x64="" x86="" stage="" skip_missing=0
defines=() packages=()
while [ $# -gt 0 ]; do
  case "$1" in
    --wixl) wixl=$2; shift 2 ;;
    --msibuild) msibuild=$2; shift 2 ;;
    --msiinfo) msiinfo=$2; shift 2 ;;
    --define) defines+=(-D "$2"); shift 2 ;;
    --x64) x64=$2; shift 2 ;;
    --x86) x86=$2; shift 2 ;;
    --stage) stage=$2; shift 2 ;;
    --package) packages+=("$2" "$3" "$4"); shift 4 ;;
    --skip-missing) skip_missing=1; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ ${#packages[@]} -gt 0 ] || { echo "usage: see the head of $0" >&2; exit 2; }

missing() {
  if [ "$skip_missing" -eq 1 ]; then
    echo "skipped: $1"
    exit 77
  fi
  echo "FAIL: $1 (install the msitools and wixl packages, and build both targets with tools/build-windows.sh)" >&2
  exit 1
}
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in "$wixl" "$msibuild" "$msiinfo"; do
  { [ -n "$tool" ] && command -v "$tool" >/dev/null 2>&1; } || missing "${tool:-wixl, msibuild or msiinfo} not found"
done

if [ -n "$stage" ]; then
  skip=()
  [ "$skip_missing" -eq 0 ] || skip=(--skip-missing)
  bash "$here/make-installer.sh" --stage-only --x64 "$x64" --x86 "$x86" --stage "$stage" "${skip[@]}"
fi

# table_rows MSI TABLE: the table's rows, tab-separated (msiinfo's three heading lines and its CR
# line ends left out).
table_rows() { "$msiinfo" export "$1" "$2" | tail -n +4 | tr -d '\r'; }

# The start tag of every element NAME in a preprocessed file: wixl -E writes each on one line, with
# '>' inside attribute values escaped.
start_tags() { grep -o "<$1 [^>]*>" "$2" || true; }
attribute() { sed -n "s/.* $1=\"\([^\"]*\)\".*/\1/p" <<<"$2"; }

build_one() {  # build_one ARCH WXS OUTPUT
  local arch=$1 wxs=$2 output=$3
  [ -f "$wxs" ] || missing "$wxs not found"
  local folder work="$work_root/$arch"
  folder=$(cd "$(dirname "$wxs")" && pwd)
  rm -rf "$work"
  mkdir -p "$work"

  "$wixl" -E "${defines[@]}" "$wxs" >"$work/preprocessed.wxs"
  local rollback=() secure=() expandable=() scripts=() conditions=() tag execute script
  while IFS= read -r tag; do
    [ -n "$tag" ] || continue
    script=$(attribute Script "$tag")
    case "$script" in
      "") ;;
      jscript) scripts+=("$(attribute Id "$tag")") ;;
      *) fail "$wxs: make-msi.sh makes only JScript actions, not Script=\"$script\" ($(attribute Id "$tag"))" ;;
    esac
    execute=$(attribute Execute "$tag")
    case "$execute" in
      "" | immediate | deferred) ;;
      rollback) rollback+=("$(attribute Id "$tag")") ;;
      *) fail "$wxs: wixl would make the Execute=\"$execute\" action $(attribute Id "$tag") immediate" ;;
    esac
  done < <(start_tags CustomAction "$work/preprocessed.wxs")
  while IFS= read -r tag; do
    [ -n "$tag" ] || continue
    if [ "$(attribute Secure "$tag")" = yes ]; then secure+=("$(attribute Id "$tag")"); fi
  done < <(start_tags Property "$work/preprocessed.wxs")
  while IFS= read -r tag; do
    [ -n "$tag" ] || continue
    if [ "$(attribute Type "$tag")" = expandable ]; then expandable+=("$(attribute Value "$tag")"); fi
  done < <(start_tags RegistryValue "$work/preprocessed.wxs")
  while IFS= read -r tag; do
    [ -n "$tag" ] || continue
    [ -z "$(attribute Condition "$tag")" ] || conditions+=("$(attribute Id "$tag")" "$(attribute Condition "$tag")")
  done < <(start_tags Component "$work/preprocessed.wxs")
  sed -e 's/ Secure="yes"//' -e 's/ Script="jscript"//' -e 's/\(<Component [^>]*\) Condition="[^"]*"/\1/' \
    "$work/preprocessed.wxs" >"$work/package.wxs"

  # wixl looks a File's Source up in the current folder first: the template's, which holds the payload.
  (cd "$folder" && "$wixl" -a "$arch" -o "$work/package.msi" "$work/package.wxs")

  local queries=() action type current
  for action in "${rollback[@]}"; do
    type=$(table_rows "$work/package.msi" CustomAction | awk -F '\t' -v action="$action" '$1 == action { print $2 }')
    [ -n "$type" ] || fail "$action is not in the CustomAction table of $output"
    # 0x400 runs it from the install script, 0x100 only when that script is rolled back.
    queries+=(-q "UPDATE \`CustomAction\` SET \`Type\` = $((type | 0x400 | 0x100)) WHERE \`Action\` = '$action'")
  done
  for action in "${scripts[@]}"; do
    type=$(table_rows "$work/package.msi" CustomAction | awk -F '\t' -v action="$action" '$1 == action { print $2 }')
    [ -n "$type" ] || fail "$action is not in the CustomAction table of $output"
    # The low six bits: 51 sets a property, 53 runs the JScript a property holds.
    queries+=(-q "UPDATE \`CustomAction\` SET \`Type\` = $(((type & ~0x3f) | 53)), \`Target\` = '' WHERE \`Action\` = '$action'")
  done
  local i
  for ((i = 0; i < ${#conditions[@]}; i += 2)); do
    queries+=(-q "UPDATE \`Component\` SET \`Condition\` = '${conditions[i + 1]}' WHERE \`Component\` = '${conditions[i]}'")
  done
  # wixl writes an expandable value as a plain string: "#%" makes it a REG_EXPAND_SZ.
  local value
  for value in "${expandable[@]}"; do
    queries+=(-q "UPDATE \`Registry\` SET \`Value\` = '#%$value' WHERE \`Value\` = '$value'")
  done
  if [ ${#secure[@]} -gt 0 ]; then
    current=$(table_rows "$work/package.msi" Property | awk -F '\t' '$1 == "SecureCustomProperties" { print $2 }')
    local joined
    joined=$(IFS=';'; echo "${secure[*]}")
    if [ -n "$current" ]; then
      queries+=(-q "UPDATE \`Property\` SET \`Value\` = '$current;$joined' WHERE \`Property\` = 'SecureCustomProperties'")
    else
      queries+=(-q "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('SecureCustomProperties', '$joined')")
    fi
  fi
  [ ${#queries[@]} -eq 0 ] || "$msibuild" "$work/package.msi" "${queries[@]}"

  # Every MSI is an OLE compound file.
  [ "$(head -c 8 "$work/package.msi" | od -An -tx1 | tr -d ' \n')" = d0cf11e0a1b11ae1 ] ||
    fail "wixl made no MSI database for $output"
  mv "$work/package.msi" "$output"
  echo "ok: $output ($(wc -c <"$output") bytes)"
}

work_root=$(mktemp -d)
trap 'rm -rf "$work_root"' EXIT
for ((i = 0; i < ${#packages[@]}; i += 3)); do
  build_one "${packages[i]}" "${packages[i + 1]}" "${packages[i + 2]}"
done
