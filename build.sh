#!/usr/bin/env bash
# Builds the project and runs the main job or the tests.
#   ./build.sh run    build, then play a few notes through notehz~ (the main job)
#   ./build.sh test   build, then run every test
#   ./build.sh deps   install the Debian packages the build needs (when missing)
# Packages are installed only when missing (as root, or through sudo).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsimdjson-dev libcli11-dev man-db groff-base)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)

build() {
  install_missing
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs"
}

case "${1:-}" in
  deps) install_missing ;;
  run)
    build >/dev/null
    exec ./scripts/demo build/bin/wirrow
    ;;
  test)
    build
    ctest --preset default -j "$jobs"
    ;;
  *)
    echo "usage: ./build.sh run | test | deps" >&2
    exit 2
    ;;
esac
