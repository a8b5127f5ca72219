/* An LD_PRELOAD library that lets a test read what a program sends to the system log: with
 * KALO_SYSLOG_CAPTURE naming a file, every message is appended to it as one line, "<level> <text>",
 * line feeds inside the text turned into spaces. Without the variable, messages go on to the real
 * syslog. The _chk names are what glibc's fortified builds call instead of syslog and vsyslog. */
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): the feature macro glibc reads
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

static void capture(int priority, const char *format, va_list args) {
  const char *path = getenv("KALO_SYSLOG_CAPTURE");
  int saved_errno = errno;
  if (path == NULL || path[0] == '\0') {
    void (*next)(int, const char *, va_list) =
        (void (*)(int, const char *, va_list))dlsym(RTLD_NEXT, "vsyslog");
    if (next != NULL) next(priority, format, args);
    return;
  }
  char *text = NULL;
  errno = saved_errno; /* for %m */
  if (vasprintf(&text, format, args) < 0) return;
  for (char *c = text; *c != '\0'; ++c) {
    if (*c == '\n') *c = ' ';
  }
  char *line = NULL;
  int length = asprintf(&line, "%d %s\n", LOG_PRI(priority), text);
  free(text);
  if (length < 0) return;
  /* One write on an O_APPEND file, so lines of several processes do not interleave. */
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!write(fd, line, (size_t)length);
    close(fd);
  }
  free(line);
  errno = saved_errno;
}

void vsyslog(int priority, const char *format, va_list args) { capture(priority, format, args); }

void syslog(int priority, const char *format, ...) {
  va_list args;
  va_start(args, format);
  capture(priority, format, args);
  va_end(args);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier): glibc's own name, which this library stands in for
void __vsyslog_chk(int priority, int flag, const char *format, va_list args) {
  (void)flag;
  capture(priority, format, args);
}

// NOLINTNEXTLINE(bugprone-reserved-identifier): glibc's own name, which this library stands in for
void __syslog_chk(int priority, int flag, const char *format, ...) {
  (void)flag;
  va_list args;
  va_start(args, format);
  capture(priority, format, args);
  va_end(args);
}
