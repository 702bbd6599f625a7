# Shared by the project's scripts, which source it (POSIX sh, so that sh
# and bash scripts alike can):
#   JOBS                    parallel build and test jobs; the number of
#                           CPUs unless set in the environment
#   wirrow_install_missing  PACKAGE... installs those of the Debian packages
#                           that are not installed yet, as root or through
#                           sudo; does nothing when all are there
: "${JOBS:=$(nproc 2>/dev/null || echo 2)}"

wirrow_install_missing() {
  wirrow_missing=""
  for wirrow_package in "$@"; do
    dpkg-query -W -f='${Status}' "$wirrow_package" 2>/dev/null | grep -q "install ok installed" ||
      wirrow_missing="$wirrow_missing $wirrow_package"
  done
  [ -n "$wirrow_missing" ] || return 0
  echo "installing:$wirrow_missing"
  wirrow_sudo=""
  [ "$(id -u)" -eq 0 ] || wirrow_sudo="sudo"
  $wirrow_sudo apt-get update -q
  # The list is split into words on purpose: one package a word.
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $wirrow_sudo apt-get install -y -q --no-install-recommends $wirrow_missing
}
