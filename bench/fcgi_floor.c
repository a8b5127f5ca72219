/* kalo-bench-fcgi-floor: the floor of any answer served through lighttpd's FastCGI, a responder that
 * does no work: it reads one answer from a file once and writes those bytes to every request, as
 * bench/compare's peer of "list" over HTTP. It runs where entry.cgi would (server/write-config
 * --cgi), the file named by KALO_BENCH_FCGI_BODY.
 */
#include <fcgiapp.h>
#include <stdio.h>
#include <stdlib.h>

static char* ReadBody(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  char* body = NULL;
  size_t used = 0, room = 0;
  for (;;) {
    if (used == room) {
      room = room == 0 ? 65536 : room * 2;
      char* grown = realloc(body, room);
      if (grown == NULL) break;
      body = grown;
    }
    const size_t got = fread(body + used, 1, room - used, file);
    if (got == 0) break;
    used += got;
  }
  fclose(file);
  *size = used;
  return body;
}

int main(void) {
  const char* path = getenv("KALO_BENCH_FCGI_BODY");
  size_t size = 0;
  char* body = path != NULL ? ReadBody(path, &size) : NULL;
  if (body == NULL) {
    fprintf(stderr, "kalo-bench-fcgi-floor: cannot read KALO_BENCH_FCGI_BODY\n");
    return 1;
  }
  if (FCGX_Init() != 0) return 1;
  FCGX_Request request;
  if (FCGX_InitRequest(&request, 0, 0) != 0) return 1;
  while (FCGX_Accept_r(&request) >= 0) {
    FCGX_PutS("Content-Type: application/json\r\n\r\n", request.out);
    FCGX_PutStr(body, (int)size, request.out);
    FCGX_Finish_r(&request);
  }
  free(body);
  return 0;
}
