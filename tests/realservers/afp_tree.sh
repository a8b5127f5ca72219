#!/bin/bash
# afp_tree.sh [DIR]: a Debian 13 tree in DIR (default ${TMPDIR:-/tmp}/kalo-fresh/afp-trixie, where the AFP
# tests look) with netatalk, its command-line AFP clients, dbus and libnss-extrausers, made once with
# debootstrap from this machine's apt source and kept. Exits 77, saying why, when it cannot be made here.
set -eu
skip() {
  echo "afp_tree: $*" >&2
  exit 77
}
fail() {
  echo "afp_tree: $*" >&2
  exit 1
}
[ $# -le 1 ] || fail "usage: afp_tree.sh [DIR]"
dir=${1:-${TMPDIR:-/tmp}/kalo-fresh/afp-trixie}
[ "$(id -u)" -eq 0 ] || skip "needs root"
command -v debootstrap >/dev/null || skip "no debootstrap on this machine"
. "$(dirname "$0")/../package/common.sh"
CACHE=$(dirname "$dir")
mkdir -p "$CACHE"
# Tests that run at once wait for the one that makes the tree.
exec 9>"$dir.lock"
flock 9
[ ! -f "$dir/.afp-ready" ] || exit 0
if [ ! -x "$dir/bin/bash" ]; then
  cached_debootstrap "$dir" --suite=trixie --variant=minbase --include=dbus,libnss-extrausers
fi
forbid_starts "$dir"
# A private mount namespace, so the chroot's mounts end with it.
unshare --mount --propagation private bash -euc '
  . "$1"
  mount_tree "$2"
  in_tree "$2" apt-get update -qq
  in_tree "$2" apt-get install -y -qq --no-install-recommends netatalk netatalk-tests
' afp_tree "$(dirname "$0")/../package/common.sh" "$dir" >"$dir.install.log" 2>&1 ||
  skip "netatalk could not be installed in the tree (log: $dir.install.log)"
touch "$dir/.afp-ready"
