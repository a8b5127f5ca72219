# Debian packages the project needs, and a function that installs the missing ones. Sourced by the
# two commands.
KALO_BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libjsoncpp-dev libjson-c-dev libsqlite3-dev sqlite3 libicu-dev libcrypt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libpam0g-dev
  clang-format-14 clang-tidy-14
  scdoc
  libfcgi-dev
  libsystemd-dev
)
# The web server: scripts/run serves with it, and the HTTP tests start their own. HTTPS is its TLS
# module with a certificate that the openssl command makes; the HTTPS tests call it with curl.
KALO_SERVER_PACKAGES=(lighttpd lighttpd-mod-openssl openssl curl)
# The sanitizer build and the fuzzers of scripts/test: clang, its runtimes, llvm-symbolizer for the
# reports' stacks.
KALO_SANITIZE_PACKAGES=(clang libclang-rt-14-dev llvm)
# Load figures of the HTTP server only (server/bench-list).
KALO_BENCH_PACKAGES=(wrk)
# The browser tests: Debian's Chromium, and node with npm for playwright-core. A node installed from
# elsewhere brings its own npm, which Debian's npm package would clash with.
KALO_BROWSER_PACKAGES=(chromium nodejs)
command -v npm >/dev/null 2>&1 || KALO_BROWSER_PACKAGES+=(npm)
# The tests against real servers, which each start their own sshd, smbd and vsftpd over copies of the
# machine's account files made with libnss-extrausers, and log in with sshpass, curl and pamtester;
# tmux for a multiplexer's panes inside an SSH session. nfs-ganesha on its in-memory back end with rpcbind
# and a bus of its own, reached by libnfs-utils' user-space client, so that no test mounts anything;
# dbus-daemon also for the AFP feeder's bus of its own (netatalk itself runs in a Debian 13 tree that the
# test makes with debootstrap).
KALO_REALSERVER_PACKAGES=(openssh-server openssh-client samba smbclient vsftpd sshpass pamtester libnss-extrausers
  curl tmux)
KALO_REALSERVER_PACKAGES+=(nfs-ganesha nfs-ganesha-mem rpcbind libnfs-utils dbus-daemon iproute2)
# The Debian package (scripts/package) and its test on a fresh Debian (scripts/test-package), booted with
# systemd-nspawn.
KALO_PACKAGE_PACKAGES=(debhelper dpkg-dev fakeroot lintian debootstrap systemd-container)

kalo_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
