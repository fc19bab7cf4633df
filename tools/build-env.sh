# Sourced by the build scripts: where builds live (outside the source tree, one set per checkout)
# and how many jobs to run.
TAVRIN_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
checkout_key=$(printf '%s' "$TAVRIN_SOURCE_DIR" | sha1sum | cut -c1-12)
TAVRIN_BUILD_ROOT=${TAVRIN_BUILD_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrin/$checkout_key}
TAVRIN_JOBS=${TAVRIN_JOBS:-$(nproc)}
export TAVRIN_SOURCE_DIR TAVRIN_BUILD_ROOT TAVRIN_JOBS

# configure_and_build PRESET [cmake options...]: an incremental build of the configure preset of
# that name (CMakePresets.json), in $TAVRIN_BUILD_ROOT/PRESET instead of the preset's own folder.
configure_and_build() {
  local preset=$1
  shift
  local dir="$TAVRIN_BUILD_ROOT/$preset"
  (cd "$TAVRIN_SOURCE_DIR" && cmake --preset "$preset" -B "$dir" "$@" >/dev/null)
  cmake --build "$dir" --parallel "$TAVRIN_JOBS"
}
