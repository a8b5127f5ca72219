// entry.cgi: the web API host behind the web server's CGI interface (RFC 3875), one process per
// request. Everything it writes on standard output is the HTTP response.
#include <signal.h>

#include "entry_call.h"

int main() {
  // A client that goes away must not kill the call half-way through a change; writes just fail.
  signal(SIGPIPE, SIG_IGN);
  kalocgi::ServeCgiRequest();
  return 0;
}
