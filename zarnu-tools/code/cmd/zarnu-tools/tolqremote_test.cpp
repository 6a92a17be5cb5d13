// tolq clone, link and push, and the push after a checkpoint, through the
// built program against the storage stand-in: the Git plane served by git
// http-backend behind a bearer check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/file_marks_testing.h"
#include "base/mkdirall.h"
#include "base/tree_changes_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"
#include "zarnu-tools/code/src/gitplane/standin_testing.h"

namespace tools::cmd {
namespace {

const std::string kKey = "sk-storage-very-secret-1234";

// A logged-in scratch with the stand-in as the configured endpoint, and a
// PATH without git for the commands that must not start it.
struct RemoteScratch {
  Scratch s;
  gitplane::StorageStandIn storage{kKey};
  std::string no_git = s.root() + "/nogit";
  std::vector<ChildOutcome> seen;  // every outcome, for the key check

  RemoteScratch() {
    s.InstallDefinitions();
    s.env()["ZARNU_STORAGE_ENDPOINT"] = storage.URL();
    EXPECT_EQ(s.Tool({"storage", "login", "--actor", "actor_1", "--key", kKey}).code, 0);
    ::mkdir(no_git.c_str(), 0755);
  }
  ~RemoteScratch() {
    for (const ChildOutcome& o : seen) {
      EXPECT_EQ(o.out.find(kKey), std::string::npos) << o.out;
      EXPECT_EQ(o.err.find(kKey), std::string::npos) << o.err;
    }
    for (const gitplane::StorageStandIn::Request& r : storage.Requests()) {
      EXPECT_EQ(r.authorization, "Bearer " + kKey) << r.method << " " << r.target;
      EXPECT_EQ(r.target.find(kKey), std::string::npos) << r.target;
    }
  }
  // A storage command, run without git on the PATH.
  ChildOutcome plane(const std::vector<std::string>& args) {
    std::map<std::string, std::string> saved = s.env();
    s.env()["PATH"] = no_git;
    ChildOutcome o = s.Tool(args);
    s.env() = saved;
    seen.push_back(o);
    return o;
  }
  ChildOutcome tool(const std::vector<std::string>& args) {
    ChildOutcome o = s.Tool(args);
    seen.push_back(o);
    return o;
  }
  std::string url(const std::string& owner, const std::string& repo) const {
    return storage.URL() + "/v1/git/" + owner + "/" + repo;
  }
  // A package with its first checkpoint, seeded into owner/repo.
  std::string seeded(const std::string& owner, const std::string& repo) {
    const std::string pkg = s.ImportSample("source-" + repo + ".tolq");
    EXPECT_EQ(s.Tool({"tolq", "init", pkg}).code, 0);
    storage.CreateSeeded(owner, repo, pkg);
    return pkg;
  }
  std::string bareHead(const std::string& owner, const std::string& repo, const std::string& ref) const {
    return s.Git(storage.BarePath(owner, repo), {"rev-parse", ref});
  }
};

TEST(TolqRemoteTest, CloneThenPushEveryBranch) {
  RemoteScratch r;
  r.seeded("alice", "story");
  ChildOutcome clone = r.plane({"tolq", "clone", r.url("alice", "story.git") + "/", "copy"});
  ASSERT_EQ(clone.code, 0) << clone.err;
  const std::string copy = r.s.work() + "/copy";
  EXPECT_EQ(clone.out, "Cloning alice/story into " + copy + " …\n✓ clone complete\n");
  EXPECT_EQ(clone.err, "");
  const std::string info = ReadFile(copy + "/info.json");
  EXPECT_NE(info.find("\"storage\": {\n    \"endpoint\": \"" + r.storage.URL() +
                      "\",\n    \"owner\": \"alice\",\n    \"repo\": \"story\"\n  }"),
            std::string::npos)
      << info;
  EXPECT_EQ(r.s.Git(copy, {"remote", "get-url", "origin"}), r.url("alice", "story"));
  EXPECT_EQ(ReadFile(copy + "/.git/config").find(kKey), std::string::npos);

  ChildOutcome current = r.plane({"tolq", "push", copy, "ignored"});
  ASSERT_EQ(current.code, 0) << current.err;
  EXPECT_EQ(current.out, "Pushing to origin …\n✓ already up to date\n");

  // A checkpoint pushes by itself; an alternative's branch goes too.
  ChildOutcome checkpoint = r.tool({"tolq", "checkpoint", copy, "--message", "stamped"});
  ASSERT_EQ(checkpoint.code, 0) << checkpoint.err;
  EXPECT_EQ(checkpoint.out.rfind("✓ pushed to storage\n{\n  \"commitHash\": ", 0), 0u) << checkpoint.out;
  EXPECT_EQ(checkpoint.err, "");
  EXPECT_EQ(r.bareHead("alice", "story", "HEAD"), r.s.Git(copy, {"rev-parse", "HEAD"}));
  ASSERT_EQ(r.tool({"tolq", "alternative", "create", copy, "--name", "draft"}).code, 0);
  ChildOutcome pushed = r.plane({"tolq", "push", copy});
  ASSERT_EQ(pushed.code, 0) << pushed.err;
  EXPECT_EQ(pushed.out, "Pushing to origin …\n✓ push complete\n");
  EXPECT_EQ(r.bareHead("alice", "story", "refs/heads/alt/draft"), r.s.Git(copy, {"rev-parse", "alt/draft"}));
  EXPECT_FALSE(r.storage.Requests().empty());
}

// At a terminal a push and a clone draw their progress on one line of the
// error stream, redrawn in place and ended before the result line.
TEST(TolqRemoteTest, PushAndCloneShowTheirProgressAtATerminal) {
  RemoteScratch r;
  const std::string pkg = r.s.ImportSample("shown.tolq");
  ASSERT_EQ(r.tool({"tolq", "init", pkg}).code, 0);
  r.storage.CreateEmpty("alice", "shown");
  r.s.Git(pkg, {"remote", "add", "origin", r.url("alice", "shown")});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> stages;
    std::string result;
  } cases[] = {
      {{"tolq", "push", pkg}, {"Counting: ", "Packing: ", "Sending: "}, "✓ push complete"},
      {{"tolq", "clone", r.url("alice", "shown"), r.s.work() + "/copy"},
       {"Receiving: ", "Checking out: "},
       "✓ clone complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const std::string shown = RunOnTerminal(r.s, c.args, {});
    size_t at = 0;
    for (const std::string& stage : c.stages) {
      at = shown.find("\r" + stage, at);
      ASSERT_NE(at, std::string::npos) << stage << " in " << shown;
    }
    // The last stage ends whole, and its line ends once, just before the
    // result.
    const size_t done = shown.rfind("(100%)");
    ASSERT_NE(done, std::string::npos) << shown;
    ASSERT_GT(done, at) << shown;
    const size_t result = shown.find(c.result, done);
    ASSERT_NE(result, std::string::npos) << shown;
    const std::string between = shown.substr(done, result - done);
    EXPECT_EQ(between.find('\n'), between.size() - 1) << shown;
    EXPECT_EQ(shown.find(kKey), std::string::npos);
  }
  EXPECT_EQ(r.bareHead("alice", "shown", "HEAD"), r.s.Git(pkg, {"rev-parse", "HEAD"}));
}

TEST(TolqRemoteTest, CloneTargetsAndEmptyRemotes) {
  RemoteScratch r;
  r.storage.CreateEmpty("alice", "blank");
  ChildOutcome empty = r.plane({"tolq", "clone", r.url("alice", "blank")});
  ASSERT_EQ(empty.code, 0) << empty.err;
  const std::string blank = r.s.work() + "/blank";
  EXPECT_EQ(empty.out, "Cloning alice/blank into " + blank +
                           " …\n  remote is empty — initialising locally and registering remote\n✓ clone complete\n");
  EXPECT_EQ(r.s.Git(blank, {"remote", "get-url", "origin"}), r.url("alice", "blank"));
  const std::string info = ReadFile(blank + "/info.json");
  for (const char* member : {"\"id\": \"story_pending\"", "\"title\": \"blank\"", "\"mediaType\": \"screenplay\""}) {
    EXPECT_NE(info.find(member), std::string::npos) << member << "\n" << info;
  }

  // Something at the target: refused before any request.
  r.storage.ClearRequests();
  ChildOutcome taken = r.plane({"tolq", "clone", r.url("alice", "blank"), blank});
  EXPECT_EQ(taken.code, 1);
  EXPECT_EQ(taken.err, "✗ target " + blank + " already exists\n");
  // A target whose name the file system cannot hold: refused before any
  // request, nothing made.
  const std::string too_long(static_cast<size_t>(::pathconf(r.s.work().c_str(), _PC_NAME_MAX)) + 1, 'n');
  ChildOutcome unheld = r.plane({"tolq", "clone", r.url("alice", "blank"), "sub/" + too_long});
  EXPECT_EQ(unheld.code, 1);
  EXPECT_EQ(unheld.err.rfind("✗ target path cannot be held: file name too long: " + too_long + " is ", 0), 0u)
      << unheld.err;
  EXPECT_FALSE(std::filesystem::exists(r.s.work() + "/sub"));
  ChildOutcome insecure = r.plane({"tolq", "clone", "http://192.0.2.1/v1/git/alice/blank"});
  EXPECT_EQ(insecure.err, "✗ expected https:// URL, got \"http://192.0.2.1/v1/git/alice/blank\"\n");
  ChildOutcome dots = r.plane({"tolq", "clone", r.url("..", "blank"), "dots"});
  EXPECT_EQ(dots.code, 1);
  EXPECT_TRUE(r.storage.Requests().empty());

  // A URL on another base than the configured endpoint: the clone goes
  // there with the stored key, and the block names that base.
  r.storage.CreateEmpty("bob", "other");
  r.s.env()["ZARNU_STORAGE_ENDPOINT"] = "https://storage.invalid";
  ChildOutcome elsewhere = r.plane({"tolq", "clone", r.url("bob", "other"), "other"});
  ASSERT_EQ(elsewhere.code, 0) << elsewhere.err;
  EXPECT_NE(ReadFile(r.s.work() + "/other/info.json").find("\"endpoint\": \"" + r.storage.URL() + "\""),
            std::string::npos);
}

// A repository whose tree holds ".zarnu" as a link to a folder outside is
// refused in one line naming the link, and neither the target nor the
// folder the clone made for it stays.
TEST(TolqRemoteTest, ACloneWhoseTreeHoldsALinkWhereThePackageWritesIsRefused) {
  RemoteScratch r;
  const std::string source = r.s.work() + "/source";
  const std::string outside = r.s.work() + "/outside";
  std::filesystem::create_directories(source);
  std::filesystem::create_directories(outside);
  std::filesystem::create_directory_symlink(outside, source + "/.zarnu");
  r.s.Git(source, {"init", "-q"});
  r.s.Git(source, {"add", ".zarnu"});
  r.s.Git(source, {"commit", "-q", "-m", "linked"});
  r.storage.CreateSeeded("alice", "linked", source);
  ChildOutcome refused = r.plane({"tolq", "clone", r.url("alice", "linked"), "sub/copy"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "✗ git clone: tolq: document does not conform: the repository holds a symbolic link at \".zarnu\", where "
            "the package's own files are written: nothing was cloned; replace the link in the repository with the "
            "folder or file it stands for, then clone again\n");
  EXPECT_FALSE(std::filesystem::exists(r.s.work() + "/sub"));
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

// A plain package with Git history and info.json's storage block set to
// block ("" for none).
std::string packageWithBlock(RemoteScratch& r, const std::string& name, const std::string& block) {
  const std::string dir = r.s.work() + "/" + name;
  EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/info.json", "{\n  \"id\": \"story_01HZY3K8Q5N2XJ7T9B4C6D8E0F\",\n  \"title\": \"T\"" +
                                    (block.empty() ? "" : ",\n  \"storage\": " + block) + "\n}\n");
  r.s.Git(dir, {"init", "-q"});
  r.s.Git(dir, {"add", "-A"});
  r.s.Git(dir, {"commit", "-q", "-m", "first"});
  return dir;
}

TEST(TolqRemoteTest, PushRefusesBeforeAnyRequest) {
  RemoteScratch r;
  gitplane::StorageStandIn other{kKey};
  other.CreateEmpty("alice", "story");
  r.storage.CreateEmpty("alice", "story");
  const std::string configured = r.storage.URL();

  struct Case {
    std::string name;
    std::string block;
    std::vector<std::vector<std::string>> git;  // run in the package first
    std::string err;
  };
  const Case cases[] = {
      {"elsewhere",
       "{\"endpoint\": \"" + other.URL() + "/\", \"owner\": \"alice\", \"repo\": \"story\"}",
       {},
       "✗ storage block endpoint " + other.URL() + " is not the configured endpoint " + configured +
           "; export ZARNU_STORAGE_ENDPOINT=" + other.URL() + " to use it\n"},
      {"dots",
       "{\"endpoint\": \"\", \"owner\": \"..\", \"repo\": \"story\"}",
       {},
       "✗ refusing storage owner \"..\": not one plain path segment\n"},
      {"pushurl",
       "{\"endpoint\": \"\", \"owner\": \"alice\", \"repo\": \"story\"}",
       {{"remote", "add", "origin", configured + "/v1/git/alice/story"},
        {"config", "remote.origin.pushurl", other.URL() + "/v1/git/alice/story"}},
       "✗ tolq: repository configuration can run a program or redirect a transfer: remote.origin.pushurl\n"},
      {"offplane",
       "",
       {{"remote", "add", "origin", other.URL() + "/v1/git/alice/story"}},
       "✗ origin " + other.URL() + "/v1/git/alice/story is not on the storage Git plane at " + configured +
           "; link the package with 'zarnu-tools tolq link' first\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pkg = packageWithBlock(r, c.name, c.block);
    for (const std::vector<std::string>& g : c.git) r.s.Git(pkg, g);
    ChildOutcome o = r.plane({"tolq", "push", pkg});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    // The push after a checkpoint prints the same refusal as its warning,
    // and the checkpoint stands. (The local history refuses the pushurl
    // repository itself.)
    if (c.block.empty() || !c.git.empty()) continue;
    WriteFile(pkg + "/notes.txt", "more\n");
    ChildOutcome checkpoint = r.tool({"tolq", "checkpoint", pkg});
    EXPECT_EQ(checkpoint.code, 0) << checkpoint.err;
    const std::string text = c.err.substr(std::string("✗ ").size(), c.err.size() - std::string("✗ \n").size());
    EXPECT_EQ(checkpoint.err, "warning: " + text + "; skipping push\n");
    EXPECT_EQ(checkpoint.out.rfind("{\n", 0), 0u) << checkpoint.out;
  }
  EXPECT_TRUE(r.storage.Requests().empty());
  EXPECT_TRUE(other.Requests().empty());

  // No origin at all: the push itself fails.
  const std::string bare = packageWithBlock(r, "bare", "");
  ChildOutcome none = r.plane({"tolq", "push", bare});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out, "Pushing to origin …\n");
  EXPECT_EQ(none.err.rfind("✗ push: ", 0), 0u) << none.err;

  // No credential: nothing is read of the package.
  ASSERT_EQ(r.tool({"storage", "logout"}).code, 0);
  ChildOutcome logged_out = r.plane({"tolq", "push", bare});
  EXPECT_EQ(logged_out.err, "✗ storage credentials not configured; run 'zarnu-tools storage login'\n");
  EXPECT_EQ(r.plane({"tolq", "push"}).err, "✗ usage: zarnu-tools tolq push <project-path>\n");
  EXPECT_TRUE(r.storage.Requests().empty());
}

TEST(TolqRemoteTest, LinkThenCheckpointPushes) {
  RemoteScratch r;
  const std::string dir = r.s.work() + "/plain";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  WriteFile(dir + "/notes.txt", "notes\n");
  for (const char* target : {"a", "a/", "/b"}) {
    ChildOutcome o = r.plane({"tolq", "link", dir, target});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, std::string("✗ expected <owner>/<repo>, got \"") + target + "\"\n");
  }
  EXPECT_EQ(r.plane({"tolq", "link", dir}).err, "✗ usage: zarnu-tools tolq link <project-path> <owner>/<repo>\n");

  ASSERT_EQ(r.tool({"storage", "logout"}).code, 0);
  ChildOutcome anonymous = r.plane({"tolq", "link", dir, "alice/linked"});
  EXPECT_EQ(anonymous.err, "✗ storage credentials not configured; run 'zarnu-tools storage login'\n");
  EXPECT_FALSE(Exists(dir + "/.git"));
  EXPECT_FALSE(Exists(dir + "/info.json"));
  ASSERT_EQ(r.tool({"storage", "login", "--actor", "actor_1", "--key", kKey}).code, 0);

  ChildOutcome linked = r.plane({"tolq", "link", "plain", "alice/linked"});
  ASSERT_EQ(linked.code, 0) << linked.err;
  EXPECT_EQ(linked.out, "Linked " + dir +
                            " → alice/linked\nRun 'git add . && git commit' (or 'zarnu-tools tolq checkpoint'), then "
                            "'zarnu-tools tolq push'.\n");
  EXPECT_EQ(r.s.Git(dir, {"remote", "get-url", "origin"}), r.url("alice", "linked"));
  const std::string info = ReadFile(dir + "/info.json");
  EXPECT_NE(info.find("\"endpoint\": \"" + r.storage.URL() + "\""), std::string::npos) << info;
  EXPECT_NE(info.find("\"id\": \"story_pending\""), std::string::npos) << info;
  EXPECT_TRUE(r.storage.Requests().empty());

  // Another origin is replaced; a nested repo b/c is a repo path.
  r.s.Git(dir, {"remote", "set-url", "origin", "https://elsewhere.example/x.git"});
  ASSERT_EQ(r.plane({"tolq", "link", dir, "alice/b/c"}).code, 0);
  EXPECT_EQ(r.s.Git(dir, {"remote", "get-url", "origin"}), r.url("alice", "b/c"));
  EXPECT_EQ(r.s.Git(dir, {"config", "--get-all", "remote.origin.url"}), r.url("alice", "b/c"));

  // The first checkpoint pushes to the empty repository, beside another
  // remote the person set with a token in its address; a missing one
  // only warns.
  r.s.Git(dir, {"remote", "add", "mirror", "https://user:s3cret-token@mirror.invalid/story.git"});
  r.storage.CreateEmpty("alice", "b/c");
  ChildOutcome first = r.tool({"tolq", "checkpoint", dir, "--message", "linked"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out.rfind("✓ pushed to storage\n", 0), 0u) << first.out << first.err;
  EXPECT_EQ(r.bareHead("alice", "b/c", "HEAD"), r.s.Git(dir, {"rev-parse", "HEAD"}));
  ASSERT_EQ(r.plane({"tolq", "link", dir, "alice/missing"}).code, 0);
  WriteFile(dir + "/notes.txt", "more\n");
  ChildOutcome failed = r.tool({"tolq", "checkpoint", dir});
  EXPECT_EQ(failed.code, 0);
  EXPECT_EQ(failed.out.rfind("{\n", 0), 0u) << failed.out;
  EXPECT_EQ(failed.err.rfind("warning: push failed: ", 0), 0u) << failed.err;
}

// A path spelled through a link and ".." is settled where the file
// system's walk leads: the package there is linked and stamped, the one the
// cleaned text names is left as it was.
TEST(TolqRemoteTest, ALinkOfASpelledPathStampsThePackageItReaches) {
  RemoteScratch r;
  const std::string work = r.s.work();
  for (const std::string& d : {work + "/films/deep", work + "/films/p", work + "/p"}) {
    ASSERT_FALSE(base::MkdirAll(d, 0755));
  }
  ASSERT_EQ(::symlink("films/deep", (work + "/el").c_str()), 0);
  WriteFile(work + "/films/p/notes.txt", "reached\n");
  WriteFile(work + "/p/notes.txt", "decoy\n");
  const auto decoy = base::FileMarksOf(work + "/p");

  ChildOutcome linked = r.plane({"tolq", "link", "el/../p", "alice/spelled"});
  ASSERT_EQ(linked.code, 0) << linked.err;
  EXPECT_EQ(linked.out.rfind("Linked " + work + "/films/p → alice/spelled\n", 0), 0u) << linked.out;
  EXPECT_EQ(r.s.Git(work + "/films/p", {"remote", "get-url", "origin"}), r.url("alice", "spelled"));
  EXPECT_NE(ReadFile(work + "/films/p/info.json").find("\"repo\": \"spelled\""), std::string::npos);
  EXPECT_EQ(base::ChangedPaths(decoy, base::FileMarksOf(work + "/p")), std::set<std::string>());
}

TEST(TolqRemoteTest, ACheckpointWithoutABlockPushesNothing) {
  RemoteScratch r;
  const std::string pkg = r.s.ImportSample("story.tolq");
  ASSERT_EQ(r.tool({"tolq", "init", pkg}).code, 0);
  WriteFile(pkg + "/notes.txt", "n\n");
  ChildOutcome o = r.tool({"tolq", "checkpoint", pkg});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.rfind("{\n", 0), 0u);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(r.storage.Requests().empty());
}

}  // namespace
}  // namespace tools::cmd
