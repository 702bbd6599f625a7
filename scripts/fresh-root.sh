# shellcheck shell=bash
# Fresh Debian 12 roots for the package tests, sourced by scripts/package-test
# (bash). A root is made once with debootstrap (minbase, plus the packages
# named) and kept outside the clone, under WIRROW_ROOT_CACHE
# (/var/cache/wirrow-ci/roots by default), in a folder named by a hash of
# what went into it: the suite, the mirror and the package list. A change to
# any of them makes a new root; the same list finds the one already made,
# so that each clean clone does not debootstrap anew. Looking one up or
# making it holds an exclusive lock (flock) on that root's lock file, so
# that two runs never build the same root at once, nor use one half made.
# A run never writes to a cached root: it works on an overlay of it (or on
# a copy where the kernel allows no overlay).
#
#   fresh_root_path PACKAGE...       prints the cached root's folder, making
#                                    it first when needed; status 1 (and
#                                    why, on standard error) when it can't
#   fresh_root_open CACHED DIR       mounts a writable overlay of CACHED at
#                                    DIR/root with /proc and /dev; prints
#                                    DIR/root
#   fresh_root_close DIR             unmounts what fresh_root_open mounted
#   fresh_root_run ROOT COMMAND      runs COMMAND with bash inside ROOT
: "${WIRROW_ROOT_CACHE:=/var/cache/wirrow-ci/roots}"
WIRROW_ROOT_SUITE=bookworm

fresh_root_mirror() {
  awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true
}

fresh_root_path() {
  local mirror packages key dir log
  mirror=$(fresh_root_mirror)
  [ -n "$mirror" ] || {
    echo "no Debian archive configured in /etc/apt/sources.list.d/debian.sources" >&2
    return 1
  }
  packages=$(printf '%s\n' "$@" | sort -u | paste -sd, -)
  key=$(printf '%s minbase %s %s\n' "$WIRROW_ROOT_SUITE" "$mirror" "$packages" | sha256sum | cut -c1-16)
  dir="$WIRROW_ROOT_CACHE/$key"
  mkdir -p "$WIRROW_ROOT_CACHE" || return 1
  (
    flock -x 9
    [ -f "$dir/.ready" ] && exit 0
    log="$WIRROW_ROOT_CACHE/$key.log"
    echo "making a fresh Debian root once (a few minutes): $dir [${packages:-minbase}]" >&2
    rm -rf "$dir.part"
    debootstrap --variant=minbase ${packages:+--include="$packages"} "$WIRROW_ROOT_SUITE" \
      "$dir.part" "$mirror" >"$log" 2>&1 || {
      echo "debootstrap failed (no network to Debian's archive?): see $log" >&2
      exit 1
    }
    cp /etc/apt/sources.list.d/debian.sources "$dir.part/etc/apt/sources.list.d/"
    printf '%s\n' "$packages" >"$dir.part/.packages"
    rm -rf "$dir"
    mv "$dir.part" "$dir"
    touch "$dir/.ready"
  ) 9>"$WIRROW_ROOT_CACHE/$key.lock" || return 1
  printf '%s\n' "$dir"
}

fresh_root_open() {
  local cached=$1 dir=$2
  mkdir -p "$dir/root" "$dir/upper" "$dir/work"
  if mount -t overlay overlay -o "lowerdir=$cached,upperdir=$dir/upper,workdir=$dir/work" \
    "$dir/root" 2>/dev/null; then
    touch "$dir/.overlay"
  else
    cp -a "$cached/." "$dir/root/"
  fi
  mount -t proc proc "$dir/root/proc"
  mount --bind /dev "$dir/root/dev"
  cp /etc/resolv.conf "$dir/root/etc/resolv.conf" 2>/dev/null || true
  printf '%s\n' "$dir/root"
}

fresh_root_close() {
  local dir=$1
  umount "$dir/root/dev" 2>/dev/null || true
  umount "$dir/root/proc" 2>/dev/null || true
  if [ -f "$dir/.overlay" ]; then
    umount "$dir/root" 2>/dev/null || true
  fi
}

fresh_root_run() {
  chroot "$1" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 /bin/bash -c "$2"
}
