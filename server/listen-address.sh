# What the admin web server may listen on, for scripts/run, write-config and make-cert (sourced): an
# IPv4 address, or an IPv6 address with or without its brackets. No names, no zone (fe80::1%eth0), no
# port: a name would make the certificate and the listening socket disagree.
# kalo_listen_address TEXT sets kalo_ip (as in a certificate: 127.0.0.2, ::1) and kalo_bind (as lighttpd
# binds it: 127.0.0.2, [::1]); it returns 1, setting neither, for anything else.
kalo_listen_address() {
  local text=$1 octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
  if [[ $text =~ ^$octet\.$octet\.$octet\.$octet$ ]]; then
    kalo_ip=$text kalo_bind=$text
    return 0
  fi
  [[ $text =~ ^\[(.*)\]$ ]] && text=${BASH_REMATCH[1]}
  # The form only; openssl and lighttpd refuse a well-formed text that is still no address.
  [[ $text =~ ^[0-9A-Fa-f:.]+$ && $text == *:*:* ]] || return 1
  kalo_ip=${text,,} kalo_bind="[${text,,}]"
}
