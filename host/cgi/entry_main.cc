// entry.cgi: the web API host behind the web server. Run as CGI (RFC 3875) it serves one request per
// process, and everything it writes on standard output is the HTTP response; spawned as a FastCGI
// application (a listening socket on descriptor 0, which libfcgi's FCGX_IsCGI looks for) it serves
// request after request with the modules loaded once.
#include <fcgiapp.h>
#include <signal.h>

#include "host/cgi/entry_call.h"
#include "host/cgi/fastcgi_server.h"

int main() {
  // A client that goes away must not kill the call half-way through a change; writes just fail.
  signal(SIGPIPE, SIG_IGN);
  if (!FCGX_IsCGI()) return kalocgi::ServeFastCgi();
  kalocgi::ServeCgiRequest();
  return 0;
}
