// kalo-bench-peak: runs a command and prints its peak resident memory in KiB on standard error, as
// the last line "peak_kib N". The command's own output passes through; the exit code is the command's.
//
//   kalo-bench-peak COMMAND [ARG ...]
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "kalo-bench-peak: usage: kalo-bench-peak COMMAND [ARG ...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("kalo-bench-peak: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[1], argv + 1);
    perror("kalo-bench-peak: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    perror("kalo-bench-peak: wait");
    return 2;
  }
  fprintf(stderr, "peak_kib %ld\n", usage.ru_maxrss);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
