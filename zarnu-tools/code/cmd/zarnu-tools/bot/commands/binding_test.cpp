/*
 * Checks the binding command at three levels: the helpers that parse the state set and resolve
 * package paths, whole runs through Execute on temporary directories, and the two report writers
 * on hand-built verdicts. Each output test shares one capture writer with the code under test and
 * reads the collected text back. The expected strings are exact, so a change of spacing, key order
 * or wording in a report shows up here.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/binding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::botcmd::commands {
namespace {

TEST(BindingTest, CommaSets) {
  EXPECT_EQ(parseCommaSet(" Mis-Bound, ,STALE,,unreadable "),
            (std::set<std::string>{"mis-bound", "stale", "unreadable"}));
  EXPECT_TRUE(parseCommaSet("").empty());
}

TEST(BindingTest, ResolvePaths) {
  base::ScopedTempDir tmp;
  const std::string root = tmp.path();
  // Two packages at the top, one below a plain folder, an empty plain folder, and a package inside
  // a package that must not be listed even by a recursive search.
  for (const char* d : {"/a.tolq", "/b.tolq", "/sub/c.tolq", "/sub/d", "/x.tolq/inner.tolq"}) {
    std::filesystem::create_directories(root + d);
  }
  // Points at a folder that holds a package, so a recursive search that followed links would add
  // link/c.tolq as a fifth entry.
  std::filesystem::create_directory_symlink(root + "/sub", root + "/link");
  std::ofstream(root + "/file") << "x";
  EXPECT_EQ(*resolveTOLQPaths({root}, false),
            (std::vector<std::string>{root + "/a.tolq", root + "/b.tolq", root + "/x.tolq"}));
  EXPECT_EQ(*resolveTOLQPaths({root}, true),
            (std::vector<std::string>{root + "/a.tolq", root + "/b.tolq", root + "/sub/c.tolq", root + "/x.tolq"}))
      << "links are not followed; a package is not descended into";
  // The same package twice, directly and found under its parent: once.
  EXPECT_EQ(*resolveTOLQPaths({root + "/a.tolq", root + "/./a.tolq", root}, false),
            (std::vector<std::string>{root + "/a.tolq", root + "/b.tolq", root + "/x.tolq"}));
  // Through an absolute and a relative path: twice.
  const std::string cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before anything is
  // asserted; a failing check then cannot leave later tests in the temporary directory.
  std::filesystem::current_path(root);
  base::Result<std::vector<std::string>> both = resolveTOLQPaths({"a.tolq", root + "/a.tolq"}, false);
  std::filesystem::current_path(cwd);
  // Sorting is by byte and "/" (0x2F) comes before "a" (0x61), so the absolute path is first
  // although it was given second.
  EXPECT_EQ(*both, (std::vector<std::string>{root + "/a.tolq", "a.tolq"}));
  EXPECT_EQ(resolveTOLQPaths({root + "/file"}, false).error().message(),
            "resolveTOLQPaths: " + root + "/file is not a directory");
  // Only the prefix is compared, because the rest is the wrapped cause.
  EXPECT_EQ(resolveTOLQPaths({root + "/none"}, false).error().message().rfind("resolveTOLQPaths: ", 0), 0u);
}

TEST(BindingTest, ReportsAndFailOn) {
  base::ScopedTempDir tmp;
  // An empty directory has a package's name but nothing to read, which makes it the unreadable
  // package of the runs below.
  std::filesystem::create_directories(tmp.path() + "/a.tolq");
  std::filesystem::create_directories(tmp.path() + "/empty");
  auto out = std::make_shared<logging::CaptureWriter>();
  CommandContext cc;
  cc.Writer = out;
  // An unreadable package matches only with "unreadable" in the set; an
  // empty set matches nothing.
  for (const std::string& fail_on : {std::string(""), std::string("stale")}) {
    BindingCommand cmd(cc, {"--fail-on", fail_on, tmp.path() + "/a.tolq"});
    EXPECT_FALSE(cmd.Execute(base::Background(), {})) << fail_on;
  }
  // Without --fail-on the same package makes the run fail, so the default set has to include
  // "unreadable".
  BindingCommand json(cc, {"--json", tmp.path() + "/a.tolq"});
  base::Error err = json.Execute(base::Background(), {});
  EXPECT_EQ(err.message(), "binding: 1 package(s) scanned, binding: one or more entities matched --fail-on");
  EXPECT_TRUE(base::Is(err, ErrBindingFailOn()));
  // The writer still holds the text of the two runs above, hence a search for a fragment instead
  // of a comparison of the whole.
  EXPECT_NE(out->Text().find("\"unreadable\": true,\n      \"reason\": \"EvaluatePackageBinding: "), std::string::npos)
      << out->Text();
  EXPECT_NE(out->Text().find("\"summary\": {\n    \"unreadable\": 1\n  }\n}\n"), std::string::npos) << out->Text();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, "one or more .tolq paths, or directories containing them, required"},
      {{"--bogus", "x"}, "failed to parse flags: flag provided but not defined: -bogus"},
      {{tmp.path() + "/empty"}, "no .tolq packages found under the given paths"},
  };
  for (const Case& c : cases) {
    BindingCommand cmd(cc, c.args);
    base::Error e = cmd.Execute(base::Background(), {});
    EXPECT_EQ(e.message(), c.err);
    EXPECT_EQ(tools::bot::errors::CodeOf(e), 2999);
  }
}

TEST(BindingTest, VerdictLinesKeepTheirColumns) {
  auto out = std::make_shared<logging::CaptureWriter>();
  const std::string id = "scene_01AAAAAAAAAAAAAAAAAAAAAAAA";
  // UNDECIDABLE is one letter wider than the state column, so the kind after it gets one space
  // less and the ids still line up. A current verdict drops its "ok", and a mis-bound one names
  // the new id and takes a second line.
  writeVerdictLine(*out, {"scene", id, "undecidable", "", "no evidence", "", ""});
  writeVerdictLine(*out, {"location", id, "current", "provenance", "ok", "", "exact"});
  writeVerdictLine(*out, {"scene", id, "mis-bound", "provenance", "moved", "scene_02", "exact"});
  writeVerdictLine(*out, {"character", "c1", "unanalyzed", "", "none yet", "", ""});
  EXPECT_EQ(out->Text(), "  UNDECIDABLE scene     " + id +
                             " no evidence\n"
                             "  current    location   " +
                             id +
                             "\n"
                             "  MIS-BOUND  scene      " +
                             id +
                             " -> scene_02\n"
                             "             moved (provenance, exact confidence)\n"
                             "  unanalyzed character  c1                           none yet\n");
  std::vector<packageBindingResult> results(1);
  results[0].Path = "p.tolq";
  // The only verdict is current while the set asks for mis-bound: both reports leave the verdict
  // itself out but still count it in the summary.
  results[0].Report.scenes = {{"scene", "s1", "current", "provenance", "ok", "", "exact"}};
  auto text = std::make_shared<logging::CaptureWriter>();
  writeBindingText(*text, results, {"mis-bound"});
  EXPECT_EQ(text->Text(), "\np.tolq\n\n1 package(s) scanned, 0 unreadable\n  current      1\n\n");
  auto json = std::make_shared<logging::CaptureWriter>();
  ASSERT_FALSE(writeBindingJSON(*json, results, {"mis-bound"}));
  EXPECT_EQ(json->Text(),
            "{\n  \"packages\": [\n    {\n      \"path\": \"p.tolq\",\n      \"unreadable\": false\n    }\n  ],\n"
            "  \"summary\": {\n    \"current\": 1\n  }\n}\n");
}

}  // namespace
}  // namespace tools::botcmd::commands
