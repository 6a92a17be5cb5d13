// The tolq group's history commands on packages received from elsewhere
// or set up by the person's own git, through the built program: what a
// received folder brings (a submodule whose own configuration names a
// program, a file of its Git folder that links out of it) runs nothing and
// writes nowhere else, and the remotes a person sets, a token in one,
// leave every local command committing.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/file_marks_testing.h"
#include "base/mkdirall.h"
#include "base/tree_changes_testing.h"
#include "tolqprotocol/git/git_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

namespace tools::cmd {
namespace {

TEST(TolqReceivedTest, APackageFromElsewhereRunsNothingAndWritesNowhereElse) {
  // Each thing a package received as a folder can bring that would have
  // Git run a program or write outside it (tolq::gittest::receivedPackageCases).
  Scratch s;
  int n = 0;
  for (const tolq::gittest::ReceivedPackageCase& c : tolq::gittest::receivedPackageCases()) {
    SCOPED_TRACE(c.name);
    const std::string place = s.root() + "/case-" + std::to_string(++n);
    const std::string outside = place + "/outside";
    const std::string marks = place + "/marks";
    const std::string program = place + "/program.sh";
    ASSERT_FALSE(base::MkdirAll(outside, 0755));
    tolq::gittest::writeMarkingProgram(program, marks);
    const std::string pkg = s.ImportSample("received-" + std::to_string(n) + ".tolq");
    ASSERT_EQ(s.Tool({"tolq", "init", pkg}).code, 0);
    const std::string first = s.Git(pkg, {"rev-parse", "HEAD"});
    c.make(pkg, outside, program);
    const auto before = base::FileMarksOf(outside);

    WriteFile(pkg + "/notes.txt", "mine\n");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"tolq", "checkpoint", pkg, "--message", "notes"},
             {"tolq", "undo", pkg},
             {"tolq", "restore", pkg, "--checkpoint", first},
             {"tolq", "history", pkg},
             {"tolq", "alternative", "create", pkg, "--name", "other"},
         }) {
      SCOPED_TRACE(args[1]);
      ChildOutcome o = s.Tool(args);
      if (c.submodule.starts_with("assets/") && args[1] == "checkpoint") {
        // The story check reads the files under assets/, the submodule's
        // among them, before Git runs.
        EXPECT_EQ(o.code, 1);
        EXPECT_NE(o.err.find("story files differ from the snapshot the ledger names (assets/sub/"), std::string::npos)
            << o.err;
        continue;
      }
      if (c.refused.empty()) {
        EXPECT_EQ(o.code, 0) << o.err;
        continue;
      }
      EXPECT_EQ(o.code, 1);
      EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
      EXPECT_NE(o.err.find(c.words), std::string::npos) << o.err;
    }
    EXPECT_EQ(tolq::gittest::marksMade(marks), "");
    EXPECT_EQ(base::ChangedPaths(before, base::FileMarksOf(outside)), std::set<std::string>());
  }
}

TEST(TolqReceivedTest, TheOrdinaryRemotesOfAPackageCommit) {
  // Each remote set with the person's own git, a token in one of them.
  Scratch s;
  const std::string bare = s.root() + "/bare.git";
  s.Git(s.root(), {"init", "--quiet", "--bare", bare});
  const std::string second = s.root() + "/second.fountain";
  WriteFile(second, ReadFile(SampleFountain()) + "\nINT. LANTERN ROOM - NIGHT\n\nThe lamp turns.\n");
  int n = 0;
  for (const std::string& url : {std::string("https://user@example.invalid/story.git"),
                                 std::string("https://user:s3cret-token@example.invalid/story.git"),
                                 std::string("ssh://git@example.invalid/story.git"),
                                 std::string("git@example.invalid:owner/story.git"), "file://" + bare}) {
    SCOPED_TRACE(url);
    const std::string pkg = s.ImportSample("remote-" + std::to_string(++n) + ".tolq");
    ASSERT_EQ(s.Tool({"tolq", "init", pkg}).code, 0);
    const std::string first = s.Git(pkg, {"rev-parse", "HEAD"});
    s.Git(pkg, {"remote", "add", "origin", url});
    ChildOutcome reimported = s.Tool({"parser", "parse", "--output", pkg, second});
    ASSERT_EQ(reimported.code, 0) << reimported.err;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"tolq", "checkpoint", pkg, "--message", "second"},
             {"tolq", "history", pkg},
             {"tolq", "undo", pkg},
             {"tolq", "restore", pkg, "--checkpoint", first},
             {"tolq", "alternative", "create", pkg, "--name", "other"},
             {"tolq", "alternative", "list", pkg},
         }) {
      ChildOutcome o = s.Tool(args);
      EXPECT_EQ(o.code, 0) << args[1] << ": " << o.err;
      EXPECT_EQ(o.err.find("s3cret"), std::string::npos) << o.err;
    }
    EXPECT_EQ(s.Git(pkg, {"log", "-1", "--format=%s", "master"}), "second");
  }
}

}  // namespace
}  // namespace tools::cmd
