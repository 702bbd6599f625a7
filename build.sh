#!/usr/bin/env bash
# Builds the project and runs the main job or the tests.
#   ./build.sh run    build, then play a few notes through notehz~ (the main job)
#   ./build.sh test   build, then run every test
#   ./build.sh deps   install the Debian packages the build needs (when missing)
# Packages are installed only when missing (as root, or through sudo).
# JOBS sets the number of parallel build and test jobs (default: the CPUs).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh

PACKAGES=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsimdjson-dev libcli11-dev puredata-core puredata-dev libsndfile1-dev
          man-db groff-base dpkg-dev libhwy-dev fluidsynth timgm6mb-soundfont
          jackd2 libjack-jackd2-dev lv2-dev liblilv-dev lilv-utils sordi)

build() {
  wirrow_install_missing "${PACKAGES[@]}"
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$JOBS"
}

case "${1:-}" in
  deps) wirrow_install_missing "${PACKAGES[@]}" ;;
  run)
    build >/dev/null
    exec ./scripts/demo build/bin/wirrow
    ;;
  test)
    build
    ctest --preset default -j "$JOBS" --timeout 900
    ;;
  *)
    echo "usage: ./build.sh run | test | deps" >&2
    exit 2
    ;;
esac
