# Sourced by the package tests: the cache of debootstrap trees, this machine's apt source, and a tree's
# chroot with its mounts. The caller defines skip and fail.
CACHE=${TMPDIR:-/tmp}/kalo-fresh
TREE_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# The machine's own apt source, in either form of apt's list; a file that is not there is no failure.
apt_mirror() {
  local mirror=""
  [ ! -f /etc/apt/sources.list.d/debian.sources ] ||
    mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources | head -1)
  [ -n "$mirror" ] || [ ! -f /etc/apt/sources.list ] ||
    mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list)
  printf '%s\n' "$mirror"
}

# debootstrap DIR [--suite=SUITE] [debootstrap options...]: a tree of SUITE (bookworm when not given) in DIR,
# made once and kept (the cache).
cached_debootstrap() {
  local dir=$1 mirror suite=bookworm
  shift
  case ${1:-} in --suite=*)
    suite=${1#--suite=}
    shift
    ;;
  esac
  [ ! -x "$dir/bin/bash" ] || return 0
  mirror=$(apt_mirror)
  [ -n "$mirror" ] || skip "no apt source on this machine for debootstrap"
  mkdir -p "$CACHE"
  rm -rf --one-file-system "$dir.tmp"
  debootstrap "$@" "$suite" "$dir.tmp" "$mirror" >"$dir.debootstrap.log" 2>&1 ||
    skip "debootstrap failed (log: $dir.debootstrap.log)"
  mv "$dir.tmp" "$dir"
}

# What a chroot needs to run apt and the package's scripts, and the way back.
mount_tree() {
  mount -t proc proc "$1/proc"
  mount --rbind /sys "$1/sys" && mount --make-rslave "$1/sys"
  mount --rbind /dev "$1/dev" && mount --make-rslave "$1/dev"
}
unmount_tree() {
  local m
  for m in dev/pts dev sys proc; do
    if grep -q " $1/$m " /proc/mounts; then umount -l "$1/$m" || true; fi
  done
}
# Never removes while anything is still mounted inside, and never crosses into another file system.
remove_tree() {
  if grep -q " $1/" /proc/mounts; then
    echo "test-package: $1 still has mounts; left in place" >&2
  else
    rm -rf --one-file-system "$1"
  fi
}

# No service of a tree may start while packages are installed into it: it would listen on this
# machine's network.
forbid_starts() {
  printf '#!/bin/sh\nexit 101\n' >"$1/usr/sbin/policy-rc.d"
  chmod 755 "$1/usr/sbin/policy-rc.d"
}

in_tree() {
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i PATH="$TREE_PATH" HOME=/root DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"
}

# The package's dependencies, one a line, from its control fields.
package_dependencies() {
  local field
  for field in Depends Recommends; do
    dpkg-deb -f "$1" "$field" | tr ',' '\n' | sed 's/|.*//; s/(.*//; s/[[:space:]]//g' | grep . || true
  done
}

# A free TCP port of 127.0.0.1 (python3 binds port 0), or with a count, the first of that many in a row.
free_port() {
  python3 - "${1:-1}" <<'PY'
import random, socket, sys
count = int(sys.argv[1])
for _ in range(200):
    first = random.randrange(20000, 60000 - count)
    socks = []
    try:
        for port in range(first, first + count):
            s = socket.socket()
            s.bind(("127.0.0.1", port))
            socks.append(s)
    except OSError:
        continue
    finally:
        for s in socks:
            s.close()
    print(first)
    sys.exit(0)
sys.exit("no free ports")
PY
}
