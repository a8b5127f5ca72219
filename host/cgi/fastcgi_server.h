// entry.cgi as a FastCGI application: the web server spawns it with the listening socket on
// descriptor 0 and sends it one request after another. The module folder is loaded once; every
// request gets its own variables (from the request, never from the process environment), body,
// caller, answer and output stream.
#pragma once

namespace kalocgi {

// Serves requests until accepting fails (the web server closed the socket). Returns the exit status.
int ServeFastCgi();

}  // namespace kalocgi
