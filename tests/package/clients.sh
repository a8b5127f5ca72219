# Sourced by tests/package/boot-test: the clients on this machine's side, each logging in as $user to
# the booted tree's servers on 127.0.0.1. Needs $ssh_port, $ftp_port, $smb_port, $key, $password_file,
# $smb_auth, $WORK, $log.

# client_commands: the command lines as arrays, so that one started in the background is the client
# itself ($! its PID), not a subshell that runs a function.
client_commands() {
  local common=(-F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR
    -o ConnectTimeout=10)
  local by_key=("${common[@]}" -o BatchMode=yes -o IdentitiesOnly=yes -o PasswordAuthentication=no
    -o KbdInteractiveAuthentication=no -i "$key")
  SSH_BY_KEY=(ssh "${by_key[@]}" -p "$ssh_port" "$user@127.0.0.1")
  SSH_BY_PASSWORD=(sshpass -f "$password_file" ssh "${common[@]}" -o PubkeyAuthentication=no
    -o PreferredAuthentications=password -p "$ssh_port" "$user@127.0.0.1")
  # One batch over SFTP with the key, its commands from standard input.
  SFTP_BATCH=(sftp "${by_key[@]}" -P "$ssh_port" -b - "$user@127.0.0.1")
  SCP_BY_KEY=(scp "${by_key[@]}" -P "$ssh_port")
  SMB_CLIENT=(smbclient "//127.0.0.1/$user" -p "$smb_port" -A "$smb_auth")
}

# FTP on the control connection, in this shell: ftp_login USER PASSWORD opens $ftp_fd and logs in; 0 on 230.
ftp_reply() {
  local line
  IFS= read -r -t 10 -u "$ftp_fd" line || { ftp_last="(no answer)"; return 1; }
  ftp_last=${line%$'\r'}
  [[ $ftp_last == "$1 "* ]]
}
ftp_login() {
  exec {ftp_fd}<>"/dev/tcp/127.0.0.1/$ftp_port" || { ftp_last="(no connection)"; return 1; }
  ftp_reply 220 && printf 'USER %s\r\n' "$1" >&"$ftp_fd" && ftp_reply 331 &&
    printf 'PASS %s\r\n' "$2" >&"$ftp_fd" && ftp_reply 230
}
ftp_close() {
  [ -n "${ftp_fd:-}" ] || return 0
  printf 'QUIT\r\n' >&"$ftp_fd" 2>/dev/null || true
  exec {ftp_fd}>&-
  ftp_fd=""
}

# Each way in, once; prints "work" or "refused" for each, in the order of ACCESS_KINDS.
ACCESS_KINDS=("SSH by password" "SSH by key" SFTP FTP SMB web)
try_access() {
  case $1 in
    "SSH by password") "${SSH_BY_PASSWORD[@]}" true </dev/null ;;
    "SSH by key") "${SSH_BY_KEY[@]}" true </dev/null ;;
    SFTP) "${SFTP_BATCH[@]}" <<<"ls" ;;
    FTP) local ok=0; ftp_login "$user" "$(cat "$password_file")" || ok=1; ftp_close; return $ok ;;
    SMB) "${SMB_CLIENT[@]}" -c ls </dev/null ;;
    web) web_login "$WORK/probe.jar" "$user" "$(cat "$password_file")" | grep -q '"success":true' ;;
  esac
}
# check_access work|refused WHEN: every way in answers as WANT; each that does not is a problem.
check_access() {
  local want=$1 when=$2 kind got seen=()
  for kind in "${ACCESS_KINDS[@]}"; do
    echo "== $when: $kind" >>"$log"
    if try_access "$kind" >>"$log" 2>&1; then got=work; else got=refused; fi
    if [ "$got" = "$want" ]; then seen+=("$kind"); else problem "$when: $kind was expected to be $want, but it is $got"; fi
  done
  local IFS=,
  echo "test-package: $when: ${seen[*]}: $want"
}
