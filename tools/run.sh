#!/usr/bin/env bash
# The main job: builds the project and says what there is to run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build-env.sh"
"$TAVRIN_SOURCE_DIR/tools/install-deps.sh"
configure_and_build release -DTAVRIN_TESTS=OFF
echo "Built in $TAVRIN_BUILD_ROOT/release:"
find "$TAVRIN_BUILD_ROOT/release" -maxdepth 3 -type f \( -name '*.a' -o -name '*.so' -o -perm -u+x \) \
  -not -path '*/CMakeFiles/*' | sort
