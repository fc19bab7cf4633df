# Sourced by the build scripts: where builds live (outside the source tree, one set per checkout)
# and how many jobs to run.
TAVRIN_SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
checkout_key=$(printf '%s' "$TAVRIN_SOURCE_DIR" | sha1sum | cut -c1-12)
TAVRIN_BUILD_ROOT=${TAVRIN_BUILD_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrin/$checkout_key}
TAVRIN_JOBS=${TAVRIN_JOBS:-$(nproc)}
export TAVRIN_SOURCE_DIR TAVRIN_BUILD_ROOT TAVRIN_JOBS

# configure_and_build NAME [cmake options...]: an incremental build in $TAVRIN_BUILD_ROOT/NAME.
configure_and_build() {
  local name=$1
  shift
  local dir="$TAVRIN_BUILD_ROOT/$name"
  cmake -S "$TAVRIN_SOURCE_DIR" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" --parallel "$TAVRIN_JOBS"
}
