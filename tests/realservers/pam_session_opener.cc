// A PAM application for the module's tests: opens a session of SERVICE for USER with the PAM files of
// CONFDIR (never the machine's), says "opened", and closes it at the first line on its standard input.
// Usage: kalo-pam-session-opener CONFDIR SERVICE USER RHOST
#include <security/pam_appl.h>
#include <stdio.h>

namespace {

int NoConversation(int, const struct pam_message**, struct pam_response**, void*) { return PAM_CONV_ERR; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: kalo-pam-session-opener CONFDIR SERVICE USER RHOST\n");
    return 2;
  }
  const struct pam_conv conversation = {NoConversation, nullptr};
  pam_handle_t* pamh = nullptr;
  if (pam_start_confdir(argv[2], argv[3], &conversation, argv[1], &pamh) != PAM_SUCCESS) {
    fprintf(stderr, "pam_start_confdir failed\n");
    return 1;
  }
  pam_set_item(pamh, PAM_RHOST, argv[4]);
  pam_set_item(pamh, PAM_TTY, "/dev/tty9");
  const int opened = pam_open_session(pamh, 0);
  printf("%s\n", opened == PAM_SUCCESS ? "opened" : pam_strerror(pamh, opened));
  fflush(stdout);
  char line[16];
  if (fgets(line, sizeof(line), stdin) != nullptr && opened == PAM_SUCCESS) pam_close_session(pamh, 0);
  printf("closed\n");
  fflush(stdout);
  pam_end(pamh, PAM_SUCCESS);
  return opened == PAM_SUCCESS ? 0 : 1;
}
