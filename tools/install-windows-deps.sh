#!/usr/bin/env bash
# Installs what the Windows cross-build needs and prints, on standard output, one line per target:
#   <arch> <OpenSSL folder>
# (progress goes to standard error).
#
# - The mingw-w64 compilers from Debian, posix thread model (GCC 12's win32 model has no std::thread
#   or std::mutex), plus the googletest sources and dpkg-dev for unpacking source packages, and the
#   installers' tools: NSIS, and msitools with wixl (its own package) for the MSI packages.
# - OpenSSL for each target, built static (no-shared) from Debian's own openssl source package and
#   kept in a cache outside any build tree, one folder per target and source version. A later run
#   finds it there and takes seconds.
#
# The source package comes through a private apt configuration (its own source list, made from the
# machine's, with deb-src entries, and its own list and cache folders), so the machine's apt setup is
# left untouched. apt checks the downloaded source against the archive's signed index.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh"
source "$TAVRIN_SOURCE_DIR/tools/apt-get-waiting.sh"

CACHE_ROOT=${XDG_CACHE_HOME:-$HOME/.cache}/tavrin
OPENSSL_MINGW_ROOT=${TAVRIN_OPENSSL_MINGW_ROOT:-$CACHE_ROOT/openssl-mingw}
APT_PRIVATE_DIR=${TAVRIN_APT_SOURCE_DIR:-$CACHE_ROOT/apt-source}
ARCHES=(i686 x86_64)
# Changing these rebuilds the cached OpenSSL (they are recorded beside it).
OPENSSL_OPTIONS=(no-shared no-tests)
OPENSSL_WINDOWS_PREFIX="C:/Program Files/OpenSSL"

say() { echo "install-windows-deps: $*" >&2; }

install_packages() {
  local packages=(
    cmake ninja-build make perl dpkg-dev googletest
    g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
    nsis msitools wixl
  )
  local missing=() package status
  for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The private apt configuration: the machine's Debian entries for its own release, as deb-src.
apt_options=()
prepare_private_apt() {
  local sources_dir="$APT_PRIVATE_DIR/sources.list.d"
  mkdir -p "$sources_dir" "$APT_PRIVATE_DIR/lists/partial" "$APT_PRIVATE_DIR/cache/archives/partial"
  apt_options=(
    -o "Dir::Etc::SourceList=$APT_PRIVATE_DIR/none.list"
    -o "Dir::Etc::SourceParts=$sources_dir"
    -o "Dir::State::Lists=$APT_PRIVATE_DIR/lists"
    -o "Dir::Cache=$APT_PRIVATE_DIR/cache"
    -o "APT::Sandbox::User=root"
  )
  local codename machine_list machine_parts
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { say "cannot tell the Debian release from /etc/os-release"; return 1; }
  eval "$(apt-config shell machine_list Dir::Etc::sourcelist/f machine_parts Dir::Etc::sourceparts/d)"

  local generated="$sources_dir/debian-source.sources.new" file
  : >"$generated"
  # deb822 files: every enabled stanza of type deb for this release, as the same stanza of type deb-src.
  for file in "$machine_parts"*.sources; do
    [ -f "$file" ] || continue
    awk -v codename="$codename" '
      BEGIN { RS = ""; ORS = "\n\n" }
      {
        if ($0 ~ /(^|\n)Enabled:[ \t]*no/) next
        if ($0 !~ /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/) next
        if (!match($0, /(^|\n)Suites:[^\n]*/)) next
        n = split(substr($0, RSTART, RLENGTH), words, /[ \t\n]+/)
        keep = 0
        for (i = 1; i <= n; i++) if (words[i] == codename || index(words[i], codename "-") == 1) keep = 1
        if (!keep) next
        sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src")
        sub(/^\n/, "")
        print
      }' "$file" >>"$generated"
  done
  # One-line lists: "deb [options] URI suite components" for this release, as deb-src.
  local one_line="$sources_dir/debian-source.list.new"
  : >"$one_line"
  for file in "$machine_list" "$machine_parts"*.list; do
    [ -f "$file" ] || continue
    awk -v codename="$codename" '
      $1 == "deb" {
        suite = ($2 ~ /^\[/) ? "" : $3
        for (i = 2; i <= NF; i++) if ($i ~ /\]$/) { suite = $(i + 2); break }
        if (suite == codename || index(suite, codename "-") == 1) { $1 = "deb-src"; print }
      }' "$file" >>"$one_line"
  done
  mv "$generated" "$sources_dir/debian-source.sources"
  mv "$one_line" "$sources_dir/debian-source.list"
  if [ ! -s "$sources_dir/debian-source.sources" ] && [ ! -s "$sources_dir/debian-source.list" ]; then
    say "the machine's apt sources have no Debian $codename entry to take source packages from"
    return 1
  fi
}

private_apt_update() {
  say "reading the source package index (private apt lists)"
  apt-get "${apt_options[@]}" -qq update >&2
}

# The openssl source versions the private lists offer, newest first (no network once they exist).
openssl_source_versions() {
  apt-cache "${apt_options[@]}" showsrc openssl 2>/dev/null |
    awk '/^Package: / { package = $2 } /^Version: / && package == "openssl" { print $2 }' |
    sort -u | sort_debian_versions
}

# Sorts the versions on standard input newest first, in Debian's order (where ~ sorts before
# everything), which plain sort does not know.
sort_debian_versions() {
  local versions=() version i j
  while read -r version; do versions+=("$version"); done
  for ((i = 1; i < ${#versions[@]}; i++)); do
    version=${versions[i]}
    for ((j = i - 1; j >= 0; j--)); do
      dpkg --compare-versions "${versions[j]}" lt "$version" || break
      versions[j + 1]=${versions[j]}
    done
    versions[j + 1]=$version
  done
  [ ${#versions[@]} -eq 0 ] || printf '%s\n' "${versions[@]}"
}

# build_openssl ARCH VERSION SOURCE_TREE DESTINATION
build_openssl() {
  local arch=$1 version=$2 source_tree=$3 destination=$4
  local triplet="$arch-w64-mingw32" target work log
  case "$arch" in
    i686) target=mingw ;;
    x86_64) target=mingw64 ;;
  esac
  work="$OPENSSL_MINGW_ROOT/build-$arch-$version"
  log="$OPENSSL_MINGW_ROOT/build-$arch-$version.log"
  rm -rf "$work" "$destination"
  mkdir -p "$work"
  say "building OpenSSL $version for $triplet (log: $log)"
  # The folders compiled into the library (configuration file, engines, providers) are a Windows
  # folder that only administrators can write: LogonUI runs the module as SYSTEM, and a folder any
  # user could create (such as C:\usr\local\ssl, the default) would let that user feed it a
  # configuration that loads their own code. This also keeps build-machine paths out of the binaries.
  # Only the headers and the two static libraries are taken, copied by hand ("make install" would
  # aim at that Windows folder). OpenSSL puts the cross prefix before CC, so gcc-posix names the
  # posix thread-model compiler.
  (
    cd "$work"
    CC=gcc-posix perl "$source_tree/Configure" "$target" "${OPENSSL_OPTIONS[@]}" \
      --cross-compile-prefix="$triplet-" "--prefix=$OPENSSL_WINDOWS_PREFIX"
    make -j "$TAVRIN_JOBS" build_libs
  ) >"$log" 2>&1 || { say "OpenSSL build for $arch failed; see $log"; return 1; }

  mkdir -p "$destination.new/include/openssl" "$destination.new/lib"
  cp "$source_tree"/include/openssl/*.h "$destination.new/include/openssl/"
  cp "$work"/include/openssl/*.h "$destination.new/include/openssl/"
  cp "$work/libssl.a" "$work/libcrypto.a" "$destination.new/lib/"
  printf '%s\n' "openssl $version" "target $target" "options ${OPENSSL_OPTIONS[*]}" \
    "prefix $OPENSSL_WINDOWS_PREFIX" >"$destination.new/BUILD-INFO"
  rm -rf "$work"
  mv "$destination.new" "$destination"
}

openssl_ready() { # DESTINATION VERSION ARCH
  [ -f "$1/BUILD-INFO" ] && [ -f "$1/lib/libcrypto.a" ] && [ -f "$1/lib/libssl.a" ] &&
    grep -qx "options ${OPENSSL_OPTIONS[*]}" "$1/BUILD-INFO" &&
    grep -qx "prefix $OPENSSL_WINDOWS_PREFIX" "$1/BUILD-INFO"
}

all_ready() { # VERSION
  local arch
  for arch in "${ARCHES[@]}"; do openssl_ready "$OPENSSL_MINGW_ROOT/$arch-$1" || return 1; done
}

# fetch_openssl_source VERSION: the unpacked source (Debian's patches applied) in
# $OPENSSL_MINGW_ROOT/source-VERSION/openssl.
fetch_openssl_source() {
  local parent="$OPENSSL_MINGW_ROOT/source-$1"
  [ -f "$parent/openssl/.prepared-for-mingw" ] && return 0
  rm -rf "$parent"
  mkdir -p "$parent"
  say "fetching the openssl $1 source package"
  if ! (cd "$parent" && apt-get "${apt_options[@]}" -qq source "openssl=$1" >&2); then
    rm -rf "$parent"
    return 1
  fi
  local unpacked
  unpacked=$(find "$parent" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
  [ -n "$unpacked" ] || { say "the openssl source package did not unpack"; return 1; }
  mv "$unpacked" "$parent/openssl"
  # Debian's pic.patch makes the 32-bit x86 assembly position-independent for ELF (GOT-relative
  # calls), which the COFF assembler cannot represent. It is a Linux packaging change only; taking it
  # back leaves every fix of the package in place.
  local pic="$parent/openssl/debian/patches/pic.patch"
  if [ -f "$pic" ]; then
    patch -d "$parent/openssl" -R -p1 -s <"$pic" >&2 || { say "cannot take back $pic"; return 1; }
  fi
  touch "$parent/openssl/.prepared-for-mingw"
}

main() {
  install_packages
  mkdir -p "$OPENSSL_MINGW_ROOT"
  # One run at a time per cache, so two checkouts never build into the same folder.
  exec 9>"$OPENSSL_MINGW_ROOT/.lock"
  flock 9

  prepare_private_apt
  if [ "${TAVRIN_REFRESH_OPENSSL:-0}" = 1 ] || [ -z "$(openssl_source_versions)" ]; then
    private_apt_update
  fi
  local versions=() version chosen=""
  mapfile -t versions < <(openssl_source_versions)
  [ ${#versions[@]} -ne 0 ] || { say "the source index names no openssl package"; return 1; }

  # Fast path: the newest version already built for every target. A refresh looks again.
  if [ "${TAVRIN_REFRESH_OPENSSL:-0}" != 1 ]; then
    for version in "${versions[@]}"; do
      if all_ready "$version"; then chosen=$version; break; fi
    done
  fi
  if [ -z "$chosen" ]; then
    # The newest source the archive still serves: an index can name a version whose files a mirror
    # no longer (or not yet) holds.
    for version in "${versions[@]}"; do
      if all_ready "$version" || fetch_openssl_source "$version"; then chosen=$version; break; fi
      say "openssl $version could not be fetched; trying an older one"
    done
  fi
  [ -n "$chosen" ] || { say "no openssl source package could be fetched"; return 1; }

  local arch pids=() failed=0 pid
  for arch in "${ARCHES[@]}"; do
    openssl_ready "$OPENSSL_MINGW_ROOT/$arch-$chosen" && continue
    build_openssl "$arch" "$chosen" "$OPENSSL_MINGW_ROOT/source-$chosen/openssl" \
      "$OPENSSL_MINGW_ROOT/$arch-$chosen" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  [ "$failed" -eq 0 ] || return 1

  for arch in "${ARCHES[@]}"; do
    openssl_ready "$OPENSSL_MINGW_ROOT/$arch-$chosen" || { say "OpenSSL for $arch is missing"; return 1; }
    echo "$arch $OPENSSL_MINGW_ROOT/$arch-$chosen"
  done
}

main "$@"
