# Sourced by tests/package/boot-test: the tree it boots. A cached bookworm with systemd and the servers
# the package works with, installed with nothing started; then per run its servers on 127.0.0.1 and the
# ports of this run, HTTPS for lighttpd with a certificate of this run, and the package.

BOOT_BASE=$CACHE/boot-base
BOOT_PACKAGES=(openssh-server samba vsftpd libnss-extrausers lighttpd lighttpd-mod-openssl iproute2 procps)

# The cached tree, remade when the list of packages changes.
boot_base() {
  local want="${BOOT_PACKAGES[*]}" stage=$CACHE/boot-stage log=$CACHE/boot-base.log
  if [ -x "$BOOT_BASE/bin/bash" ] && [ "$(cat "$BOOT_BASE.packages" 2>/dev/null)" = "$want" ]; then return 0; fi
  remove_tree "$BOOT_BASE"
  remove_tree "$stage"
  rm -f "$BOOT_BASE.packages"
  cached_debootstrap "$stage" --variant=minbase --include=systemd,systemd-sysv,dbus
  cp /etc/resolv.conf "$stage/etc/resolv.conf"
  forbid_starts "$stage"
  mount_tree "$stage"
  trap 'unmount_tree "$stage"' EXIT
  local ok=1
  { in_tree "$stage" apt-get update -q && in_tree "$stage" apt-get install -y -q --no-install-recommends \
    "${BOOT_PACKAGES[@]}"; } >"$log" 2>&1 || ok=0
  unmount_tree "$stage"
  trap - EXIT
  [ "$ok" = 1 ] || skip "the servers could not be installed into the tree (log: $log)"
  rm -f "$stage/usr/sbin/policy-rc.d"
  mv "$stage" "$BOOT_BASE"
  printf '%s\n' "$want" >"$BOOT_BASE.packages"
}

# The ports of this run: one block of free ports of 127.0.0.1, the last ten for passive FTP.
pick_ports() {
  local first
  first=$(free_port 16) || fail "no free ports on 127.0.0.1"
  ssh_port=$first ftp_port=$((first + 1)) smb_port=$((first + 2)) https_port=$((first + 3))
  pasv_min=$((first + 6)) pasv_max=$((first + 15))
}

# Every server of the tree on 127.0.0.1 and this run's ports.
configure_servers() {
  local fs=$1 tls=$2
  printf '# This test run: only 127.0.0.1.\nPort %s\nListenAddress 127.0.0.1\nPasswordAuthentication yes\n' \
    "$ssh_port" >"$fs/etc/ssh/sshd_config.d/kalo-test.conf"

  sed -i -e 's/^listen=NO/listen=YES/' -e 's/^listen_ipv6=YES/listen_ipv6=NO/' "$fs/etc/vsftpd.conf"
  cat >>"$fs/etc/vsftpd.conf" <<CONF
# This test run: only 127.0.0.1.
listen_address=127.0.0.1
listen_port=$ftp_port
pasv_address=127.0.0.1
pasv_min_port=$pasv_min
pasv_max_port=$pasv_max
CONF

  awk -v port="$smb_port" '{ print } /^\[global\]/ {
      print "# This test run: only the loopback interface, on the test port, no NetBIOS."
      print "   interfaces = lo"; print "   bind interfaces only = yes"
      print "   smb ports = " port; print "   disable netbios = yes" }' \
    "$fs/etc/samba/smb.conf" >"$fs/etc/samba/smb.conf.new"
  mv "$fs/etc/samba/smb.conf.new" "$fs/etc/samba/smb.conf"
  # nmbd answers NetBIOS broadcasts on every interface.
  ln -sf /dev/null "$fs/etc/systemd/system/nmbd.service"

  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$tls/key.pem" -out "$tls/cert.pem" 2>/dev/null || fail "openssl made no certificate"
  cat "$tls/cert.pem" "$tls/key.pem" >"$fs/etc/lighttpd/kalo-test.pem"
  chmod 600 "$fs/etc/lighttpd/kalo-test.pem"
  sed -i -e "s/^server.port .*/server.port = $https_port\nserver.bind = \"127.0.0.1\"/" -e '/use-ipv6.pl/d' \
    "$fs/etc/lighttpd/lighttpd.conf"
  cat >>"$fs/etc/lighttpd/lighttpd.conf" <<'CONF'
# This test run: HTTPS on its port, with its certificate.
server.modules += ("mod_openssl")
ssl.engine = "enable"
ssl.pemfile = "/etc/lighttpd/kalo-test.pem"
CONF
}

# The files the package's integration edits, as they are before it is installed.
SNAPSHOT_PATHS=(etc/nsswitch.conf etc/pam.d etc/samba/smb.conf etc/vsftpd.conf)
take_snapshot() {
  local fs=$1 dir=$2 path
  for path in "${SNAPSHOT_PATHS[@]}"; do
    mkdir -p "$dir/$(dirname "$path")"
    cp -a "$fs/$path" "$dir/$path"
  done
}
# Prints what differs from the snapshot; nothing when every file is byte for byte as it was.
compare_snapshot() {
  local fs=$1 dir=$2 path
  for path in "${SNAPSHOT_PATHS[@]}"; do
    diff -r --no-dereference "$dir/$path" "$fs/$path" || true
  done
}
