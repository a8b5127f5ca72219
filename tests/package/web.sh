# Sourced by tests/package/boot-test: the page's API over HTTPS through the tree's lighttpd, called as
# the page calls it (form POSTs, every parameter JSON, the cookie and the X-Kalo-Token header). Needs
# $https_port and $cert.

web_url() { printf 'https://127.0.0.1:%s/kalo/webapi/entry.cgi\n' "$https_port"; }

# web_call JAR TOKEN API METHOD [NAME=JSON | NAME@FILE...]: the answer on standard output. The token
# goes through a file beside the cookie jar, so that no secret stands on a command line.
web_call() {
  local jar=$1 token=$2 api=$3 method=$4 param args=()
  shift 4
  for param; do args+=(--data-urlencode "$param"); done
  (umask 077 && printf 'X-Kalo-Token: %s\n' "$token" >"$jar.header")
  curl -sS --max-time 60 --cacert "$cert" -b "$jar" -c "$jar" -H "@$jar.header" \
    --data-urlencode "api=$api" --data version=1 --data-urlencode "method=$method" "${args[@]}" "$(web_url)"
}
# web_login JAR USER PASSWORD: a new session in JAR; the answer on standard output.
web_login() {
  rm -f "$1"
  (umask 077 && json_text "$3" | tr -d '\n' >"$1.passwd")
  web_call "$1" "" KALO.API.Auth login "account=$(json_text "$2")" "passwd@$1.passwd"
}

# Helpers on JSON, with python3 (which this test runs on this machine).
json_text() { python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1"; }
# json_get PATH: the member at a dotted PATH of the JSON on standard input (texts bare), or nothing.
json_get() {
  python3 -c '
import json, sys
value = json.load(sys.stdin)
for part in sys.argv[1].split("."):
    value = value.get(part) if isinstance(value, dict) else None
if value is not None:
    print(value if isinstance(value, str) else json.dumps(value))' "$1" 2>/dev/null || true
}
