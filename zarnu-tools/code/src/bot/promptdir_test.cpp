/*
 * Runs the prompt materialisation against private cache and temporary folders and checks which
 * folder it answers, what the tree in it holds and what is left beside it. Roots supplies the
 * folders and options, and completeTree compares a written folder with the embedded tree byte for
 * byte. Tests of reuse and refusal call MaterializePrompts twice: the first call makes a good
 * copy, the test alters it, and the second answer shows whether it was accepted. The last test
 * goes through the environment and the process-wide answer instead of explicit options.
 */
#include "zarnu-tools/code/src/bot/promptdir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "base/fileio.h"
#include "base/fsys.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/store/atomic.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::bot {
namespace {

// One cache folder and one temporary folder per instance, so tests do not see each other's copies.
// The owner option keeps its default, the effective user. The constructor uses EXPECT because the
// fatal ASSERT macros contain a return statement and cannot be used in a constructor.
struct Roots {
  base::ScopedTempDir tmp;
  MaterializeOptions options;
  Roots() {
    EXPECT_EQ(mkdir((tmp.path() + "/cache").c_str(), 0700), 0);
    EXPECT_EQ(mkdir((tmp.path() + "/temp").c_str(), 0700), 0);
    options.cache_root = tmp.path() + "/cache";
    options.temp_root = tmp.path() + "/temp";
  }
  std::string parent() const { return options.cache_root + "/zarnu-tools"; }
  std::string target() const { return parent() + "/prompts@" + prompts::Fingerprint().substr(0, 16); }
  // Names are sorted so that comparisons do not depend on directory order. A folder that cannot be
  // read gives an empty list, the same as an empty folder.
  std::vector<std::string> list(const std::string& dir) const {
    std::vector<std::string> names;
    auto entries = base::Fs().ReadDir(dir);
    if (entries.ok()) {
      for (const auto& e : *entries) names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Looks only for the embedded files, so extra files pass unnoticed; callers list the folder when
// leftovers matter.
bool completeTree(const std::string& dir) {
  base::Result<std::string> reg = base::ReadFile(dir + "/registry.json");
  if (!reg.ok() || *reg != prompts::EmbeddedTree().registry) return false;
  for (const prompts::RawFile& f : prompts::EmbeddedTree().entries) {
    base::Result<std::string> got = base::ReadFile(dir + "/" + std::string(f.path));
    if (!got.ok() || *got != f.bytes) return false;
  }
  return true;
}

// Without a slash rfind gives npos, npos + 1 wraps to 0 and the whole path comes back.
std::string name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(MaterializeTest, WritesOnceIntoTheCacheAndReusesIt) {
  Roots r;
  auto dir = MaterializePrompts(r.options);
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  EXPECT_EQ(*dir, r.target());
  EXPECT_TRUE(completeTree(*dir));
  EXPECT_EQ(r.list(r.parent()), std::vector<std::string>{name(r.target())});  // no stage left behind
  // An existing copy with its registry.json is used as it is: nothing is written.
  std::string some = r.target() + "/templates/analyze-scene-nth.md";
  // An Error is true when it holds a failure, so ASSERT_FALSE demands success. The removed file is
  // the probe: a second call that rewrote the tree would bring it back.
  ASSERT_FALSE(base::Fs().Remove(some));
  auto again = MaterializePrompts(r.options);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, r.target());
  EXPECT_FALSE(base::Fs().Lstat(some).ok());
}

TEST(MaterializeTest, TargetWithoutManifestIsStagedAndARefusedRenameIsTheAnswer) {
  Roots r;
  ASSERT_FALSE(prompts::MkdirAll(r.target(), 0700));
  // The file makes the target non-empty. Renaming a folder onto an empty one would succeed; onto a
  // non-empty one it is refused, which is the error expected below.
  ASSERT_FALSE(tolq::atomicWrite(r.target() + "/junk", "x"));
  auto dir = MaterializePrompts(r.options);
  ASSERT_FALSE(dir.ok());
  EXPECT_NE(dir.error().message().find("rename"), std::string::npos) << dir.error().message();
  EXPECT_EQ(r.list(r.parent()), std::vector<std::string>{name(r.target())});  // the stage was removed
}

TEST(MaterializeTest, CacheRootThatIsAFileGivesOneThrowawayFolderForTheProcess) {
  Roots r;
  ASSERT_FALSE(tolq::atomicWrite(r.tmp.path() + "/file", "x"));
  // No folder can be created below a regular file, so the cache is unusable and the temporary
  // folder has to serve.
  r.options.cache_root = r.tmp.path() + "/file";
  PromptsMaterializer once(r.options);
  auto first = once.Dir();
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = once.Dir();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(first->rfind(r.options.temp_root + "/zarnu-prompts-", 0), 0u) << *first;
  EXPECT_TRUE(completeTree(*first));
  std::vector<std::string> names = r.list(r.options.temp_root);
  // A second materialisation would have left a second folder here, so one name proves that the
  // answer was remembered.
  ASSERT_EQ(names.size(), 1u);
  struct stat st;
  ASSERT_EQ(stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(MaterializeTest, CopiesOthersCouldHavePlantedAreNotUsed) {
  // Each plant spoils a good cache copy in one way. A failed ASSERT inside a plant leaves only
  // that lambda, and the loop body carries on.
  struct Case {
    const char* name;
    std::function<void(Roots&)> plant;
  } cases[] = {
      {"group-writable parent", [](Roots& r) { ASSERT_EQ(chmod(r.parent().c_str(), 0775), 0); }},
      {"world-writable target", [](Roots& r) { ASSERT_EQ(chmod(r.target().c_str(), 0777), 0); }},
      {"manifest is a link",
       [](Roots& r) {
         std::string m = r.target() + "/registry.json";
         // The link leads to the intact manifest, so reading through it would succeed; only
         // examining the link itself shows the difference.
         ASSERT_EQ(rename(m.c_str(), (m + ".real").c_str()), 0);
         ASSERT_EQ(symlink((m + ".real").c_str(), m.c_str()), 0);
       }},
      {"target is a link",
       [](Roots& r) {
         std::string elsewhere = r.tmp.path() + "/elsewhere";
         ASSERT_EQ(rename(r.target().c_str(), elsewhere.c_str()), 0);
         ASSERT_EQ(symlink(elsewhere.c_str(), r.target().c_str()), 0);
       }},
      // The copy is another user's as the materialisation sees it: it trusts
      // a user this process is not.
      {"owned by another user", [](Roots& r) { r.options.owner = geteuid() + 1; }},
      // Where this process may give a file away (root, outside a user
      // namespace), the manifest really belongs to another user; elsewhere
      // the copy stays this user's and the case is the case above.
      {"manifest given to another user",
       [](Roots& r) {
         std::string m = r.target() + "/registry.json";
         if (chown(m.c_str(), 12345, 12345) != 0) r.options.owner = geteuid() + 1;
       }},
  };
  for (const Case& c : cases) {
    Roots r;
    ASSERT_TRUE(MaterializePrompts(r.options).ok());
    // Fixes the mode whatever the umask was, so that the planted change is what the second call
    // meets.
    ASSERT_EQ(chmod(r.target().c_str(), 0700), 0);
    c.plant(r);
    auto dir = MaterializePrompts(r.options);
    ASSERT_TRUE(dir.ok()) << c.name << ": " << dir.error().message();
    EXPECT_EQ(dir->rfind(r.options.temp_root + "/zarnu-prompts-", 0), 0u) << c.name << ": " << *dir;
    EXPECT_TRUE(completeTree(*dir)) << c.name;
  }
  // A parent that is not ours to trust is not written into either.
  Roots r;
  ASSERT_FALSE(prompts::MkdirAll(r.parent(), 0755));
  // The mode given to mkdir is cut by the umask, so group and world write permission has to be set
  // separately.
  ASSERT_EQ(chmod(r.parent().c_str(), 0777), 0);
  auto dir = MaterializePrompts(r.options);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(dir->rfind(r.options.temp_root + "/zarnu-prompts-", 0), 0u) << *dir;
  EXPECT_TRUE(r.list(r.parent()).empty());
}

TEST(MaterializeTest, TwoRacingProcessesLeaveOneCompleteTarget) {
  // Every round starts from fresh folders, so both children find no target.
  for (int round = 0; round < 3; ++round) {
    Roots r;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // The read below ends only when every write end of the pipe is closed. A child that kept
        // its own copy open would wait for ever.
        close(gate[1]);
        char c;
        (void)!read(gate[0], &c, 1);
        auto dir = MaterializePrompts(r.options);
        // Leaves without running destructors or exit handlers, so the child does not tear down the
        // folders it shares with its parent. The process that loses the race must also answer the
        // cache target, not a temporary folder.
        _exit(dir.ok() && *dir == r.target() ? 0 : 1);
      }
      children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);  // releases both at once
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_TRUE(completeTree(r.target()));
    // A single name means that the loser removed its stage.
    EXPECT_EQ(r.list(r.parent()), std::vector<std::string>{name(r.target())});
  }
}

TEST(OpenPromptRegistryTest, OverrideMustNameADirectory) {
  base::ScopedTempDir tmp;
  ASSERT_FALSE(prompts::WriteTo(tmp.path() + "/mine"));
  ASSERT_FALSE(tolq::atomicWrite(tmp.path() + "/file", "x"));
  setenv("ZARNU_PROMPTS_DIR", ("  " + tmp.path() + "/mine\n").c_str(), 1);
  EXPECT_EQ(PromptsDirOverride(), tmp.path() + "/mine");
  auto mine = OpenPromptRegistry();
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ((*mine)->base_dir(), tmp.path() + "/mine");
  // A regular file, a missing path and a value that is blank after trimming all lead to the
  // embedded tree.
  for (std::string fallback : {tmp.path() + "/file", tmp.path() + "/missing", std::string("   ")}) {
    setenv("ZARNU_PROMPTS_DIR", fallback.c_str(), 1);
    auto reg = OpenPromptRegistry();
    ASSERT_TRUE(reg.ok()) << fallback;
    EXPECT_EQ((*reg)->base_dir(), *EmbeddedPromptsDir()) << fallback;
    // This holds only where the environment gives a usable cache folder; otherwise the answer
    // would be a folder under the temporary root.
    EXPECT_NE((*reg)->base_dir().find("/zarnu-tools/prompts@"), std::string::npos);
  }
  unsetenv("ZARNU_PROMPTS_DIR");
}

}  // namespace
}  // namespace tools::bot
