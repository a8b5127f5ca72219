// The module's frame: the method table, the exported hooks and the column table set up at load time.
#include "module/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_syslib.h"
#include "kalo/call_rules.h"
#include "methods/handlers.h"
#include "methods/report.h"

namespace {

TEST(ModuleTest, TableListsTheFiveMethodsInOrderEndedByAZeroRow) {
  static const struct {
    const char* method;
    KALO::APIHandler handler;
  } cases[] = {
      {"list", CurrentConnectionEnum},
      {"list_by_user", CurrentConnectionEnumByUser},
      {"kick_connection", CurrentConnectionKickConnection},
      {"disable_user", CurrentConnectionDisableUser},
      {"download", CurrentConnectionDownload},
  };
  const KALO::APIDescriptor* table = GetAPITable();
  ASSERT_EQ(table, gTable);
  EXPECT_EQ(GetAPITable(), table);
  size_t rows = 0;
  while (rows < kMethodTableRows && table[rows].method != nullptr) ++rows;
  ASSERT_EQ(rows, 5u);
  for (size_t i = 0; i < rows; ++i) {
    EXPECT_STREQ(table[i].api, "KALO.Core.CurrentConnection") << i;
    EXPECT_EQ(table[i].version, 1) << i;
    EXPECT_STREQ(table[i].method, cases[i].method) << i;
    EXPECT_EQ(table[i].handler, cases[i].handler) << cases[i].method;
  }
  const KALO::APIDescriptor& end = table[rows];
  EXPECT_EQ(end.api, nullptr);
  EXPECT_EQ(end.version, 0);
  EXPECT_EQ(end.handler, nullptr);
}

// Every method the module serves has its own row in the front ends' table of calls, so none is left to
// the rule of an unnamed call by an oversight.
TEST(ModuleTest, EveryMethodHasItsRowInTheTableOfCalls) {
  size_t rows = 0;
  for (const KALO::APIDescriptor* row = GetAPITable(); row->method != nullptr; ++row, ++rows) {
    const kalo::CallRule& rule = kalo::RuleOf(row->api, row->method);
    EXPECT_NE(&rule, &kalo::kUnnamedCall) << row->method;
    EXPECT_STREQ(rule.method, row->method);
  }
  EXPECT_EQ(rows, 5u);
}

TEST(ModuleTest, ColumnTitlesWereLookedUpAtLoad) {
  static const struct {
    int column;
    const char* title;
  } cases[] = {{0, "Time"}, {1, "User"}, {2, "Client"}, {3, "service"}, {4, "Resource"}};
  // A later change of the texts must not reach the titles: they are not looked up again.
  const std::string saved = fake::Sys().texts["log_time"];
  fake::Sys().texts["log_time"] = "Zeit";
  for (const auto& c : cases) {
    ASSERT_NE(gColumnTitles[c.column], nullptr) << c.column;
    EXPECT_STREQ(gColumnTitles[c.column], c.title) << c.column;
    EXPECT_STREQ(gColumnAligns[c.column], "left") << c.column;
  }
  fake::Sys().texts["log_time"] = saved;
}

TEST(ModuleTest, BundleLivesFromLoad) {
  EXPECT_GE(fake::Sys().bundles_alive, 1);
  EXPECT_STREQ(strbundle.Text("log_account", ""), "User");
}

TEST(ModuleTest, DemoModeHookDoesNothing) {
  fake::Reset();
  set_demo_mode();
  EXPECT_TRUE(fake::Sys().syslog.empty());
  EXPECT_EQ(fake::Sys().cur_conn_calls, 0);
}

}  // namespace
