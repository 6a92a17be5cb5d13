/*
 * Runs the bind-pending command with stub binders to pin its argument checks, its two output forms
 * and its error wrapping, then once with the real binder on an imported package.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/bindpending.h"

#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/bot/analysis_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::botcmd::commands {
namespace {

struct Outcome {
  base::Error err;
  std::string out;
  std::vector<std::string> bound;  // the paths the binder was given
};

// Runs the command once and gathers its error, output and binder calls. Without a binder the
// command keeps its default one, and bound stays empty.
Outcome bindPending(std::vector<std::string> args, const pendingBinder& binder = nullptr) {
  auto out = std::make_shared<logging::CaptureWriter>();
  CommandContext cc;
  cc.Writer = out;
  BindPendingCommand cmd(cc, std::move(args));
  Outcome o;
  if (binder) {
    // Wraps the given binder to note each path; capturing by reference works because cmd does not
    // outlive this call.
    cmd.setBinder([&](const base::Context& ctx, const std::string& path) {
      o.bound.push_back(path);
      return binder(ctx, path);
    });
  }
  o.err = cmd.Execute(base::Background(), {});
  o.out = out->Text();
  return o;
}

TEST(BindPendingTest, ArgumentsOutputsAndErrors) {
  const pendingBinder three = [](const base::Context&, const std::string&) -> base::Result<int64_t> { return 3; };
  const pendingBinder broken = [](const base::Context&, const std::string&) -> base::Result<int64_t> {
    return base::Error::New("read pending extraction: no ledger");
  };
  struct Case {
    std::vector<std::string> args;
    pendingBinder binder;
    std::string err;
    std::string out;
  };
  const Case cases[] = {
      {{}, three, "bind-pending needs one package path", ""},
      {{"a.tolq", "b.tolq"}, three, "bind-pending needs one package path", ""},
      {{"--json", "a.tolq", "b.tolq"}, three, "bind-pending needs one package path", ""},
      {{"--verbose", "a.tolq"}, three, "bind-pending flags: flag provided but not defined: -verbose", ""},
      {{"a.tolq"}, three, "", "Bound 3 pending mentions\n"},
      {{"--json", "a.tolq"}, three, "", "{\n  \"bound\": 3\n}\n"},
      {{"a.tolq"}, broken, "bind-pending: read pending extraction: no ledger", ""},
  };
  for (const Case& c : cases) {
    Outcome o = bindPending(c.args, c.binder);
    EXPECT_EQ(o.err.message(), c.err);
    EXPECT_EQ(o.out, c.out);
    // The binder must run once on success or when the error is its own, marked by the prefix
    // "bind-pending: ". The texts "bind-pending needs" and "bind-pending flags:" lack that colon
    // after the name, so for them zero calls are expected.
    EXPECT_EQ(o.bound.size(), c.err.empty() || c.err.rfind("bind-pending: ", 0) == 0 ? 1u : 0u) << c.err;
  }
}

// Having nothing to bind is a success with a count of 0, not an error.
TEST(BindPendingTest, NothingPendingBindsNothing) {
  base::ScopedTempDir tmp;
  const std::string pkg = tools::bot::ImportFixture(tmp.path(), "Title: T\n\nINT. ROOM - DAY\n\nANNA\nHi.\n");
  Outcome o = bindPending({"--json", pkg});
  ASSERT_FALSE(o.err) << o.err.message();
  EXPECT_EQ(o.out, "{\n  \"bound\": 0\n}\n");
}

}  // namespace
}  // namespace tools::botcmd::commands
