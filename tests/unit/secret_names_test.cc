// The one filter of secret parameter names, which entry.cgi's audit lines and the library's share.
#include "kalo/secret_names.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of parameter names through the secret-name filter, in which letter case makes no
// difference and some words count anywhere in a name.
TEST(SecretNamesTest, HidesEveryNameThatCanHoldASecret) {
  static const struct {
    const char* name;
    bool secret;
  } cases[] = {
      {"passwd", true},       {"Password", true},
      {"new_PASS", true},     {"token", true},
      {"X-Kalo-Token", true}, {"client_secret", true},
      {"_sid", true},         {"SID", true},
      {"hash", true},         {"password_hash", true},
      {"Hash", true},         {"id", true},
      {"ID", true},           {"cookie", true},
      {"Cookie", true},       {"account", false},
      {"users", false},       {"limit", false},
      {"ids", false},         {"cookies", false},
      {"filter", false},      {"", false},
      {"s_i_d", false},       {"service_conn", false},
  };
  // Near misses mark the edges: "id" and "cookie" are secret as whole names, while "ids" and
  // "cookies" are not.
  for (const auto& c : cases) EXPECT_EQ(kalo::IsSecretName(c.name), c.secret) << c.name;
}

}  // namespace
