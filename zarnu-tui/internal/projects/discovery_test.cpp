/*
 * Runs project discovery against a temporary projects folder on disk, with a fake answering for
 * package counts and stages and real Git commands building the repositories. The fixture builds an
 * empty root, points HOME into the same temporary directory and clears the activity log, so a test
 * that counts logged warnings starts from none. Package tests look at which folders are listed,
 * their titles, states and order; Git tests compare whole GitInfo values, so a field not named in
 * an expected value must keep its default. The parser tables need neither fixture nor disk.
 */
#include "zarnu-tui/internal/projects/discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "base/env_testing.h"
#include "base/file_marks_testing.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/tree_changes_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/git/git_testing.h"
#include "zarnu-tui/internal/activity/activity.h"
#include "zarnu-tui/internal/activity/activity_testing.h"

namespace tui::projects {
namespace {

using tolq::gittest::plainGit;

// The path must contain a slash: the part before the last one is made as folders first. A failed
// ASSERT leaves only this helper, so the calling test is marked failed but still goes on.
void write(const std::string& path, const std::string& text) {
  ASSERT_FALSE(base::MkdirAll(path.substr(0, path.rfind('/')), 0755));
  std::ofstream(path, std::ios::binary) << text;
}

// Sets the access time and the modification time alike. The flags of 0 make it follow a symbolic
// link and change its target. Adding an entry to a folder renews that folder's time, so call this
// after the folder's contents are in place.
void setMtime(const std::string& path, int64_t seconds, int64_t nanos = 0) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Answers from a table by package folder name; "missing" and "broken" fail
// the summary, "unstatused" fails the status.
class FakePackages : public domain::ProjectQuerier, public domain::PackageStatusReader {
 public:
  // Looks at the last path component only, so the name of the temporary directory cannot select an
  // answer. The two failures differ on purpose: "missing" wraps ErrNotFound, "broken" is a plain
  // error, and discovery reports them as different states.
  base::Result<domain::ProjectSummary> QueryProjectSummary(const base::Context&, const std::string& path) override {
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.find("missing") != std::string::npos) {
      return base::Errorf("read package model: %w", tolq::ErrNotFound());
    }
    if (name.find("broken") != std::string::npos) return base::Error::New("read package model: bad index");
    return domain::ProjectSummary{3, 2, 1, 1};
  }
  // Searches the whole path, not just the folder name. With "/p/indexed.tolq" the last flag is
  // true and with "/p/plain.tolq" it is false; that flag is what the tests see as the ingested
  // state.
  base::Result<domain::PackageStatus> QueryPackageStatus(const base::Context&, const std::string& path) override {
    if (path.find("unstatused") != std::string::npos) return base::Error::New("read package stage: bad record");
    return domain::PackageStatus{"parsed", false, true, path.find("indexed") != std::string::npos};
  }
};

class DiscoveryTest : public ::testing::Test {
 protected:
  // home_ can use dir_ here because members are built in the order they are declared, not in the
  // order of this list. The checks are EXPECT because ASSERT returns from its function and cannot
  // be used in a constructor.
  DiscoveryTest() : home_("HOME", (dir_.path() + "/home").c_str()) {
    root_ = dir_.path() + "/projects";
    EXPECT_FALSE(base::MkdirAll(root_, 0755));
    EXPECT_FALSE(base::MkdirAll(dir_.path() + "/home", 0755));
    activity::Clear();
  }

  // Keys the records by folder name, which is unique under one root, and so loses the order of the
  // list; a test of the order must call DiscoverProjects itself. A failed discovery is recorded
  // and gives an empty map.
  std::map<std::string, domain::Project> discover() {
    base::Result<std::vector<domain::Project>> found = DiscoverProjects(ctx_, fake_, fake_, root_);
    EXPECT_TRUE(found.ok()) << found.error().message();
    std::map<std::string, domain::Project> by_folder;
    if (!found.ok()) return by_folder;
    for (const domain::Project& p : *found) by_folder[p.path.substr(p.path.rfind('/') + 1)] = p;
    return by_folder;
  }

  // Must stay the first member: home_ and root_ are made from its path, and since members are
  // destroyed in reverse order the directory outlives them.
  base::ScopedTempDir dir_;
  base::ScopedEnv home_;
  std::string root_;
  FakePackages fake_;
  base::Context ctx_ = base::Background();
};

// A real folder counts as a package when its name ends in lower-case ".tolq" or when it holds a
// manifest.json. The title is the manifest's, less a ".tolq" ending, and otherwise comes from the
// folder name. A manifest that is an array, or that gives "title" twice, supplies no title: "dup"
// is titled "dup", neither "A" nor "B".
TEST_F(DiscoveryTest, WhatCountsAsAPackageAndItsTitle) {
  write(root_ + "/file.tolq", "a regular file");
  ASSERT_FALSE(base::MkdirAll(root_ + "/plain", 0755));
  ASSERT_FALSE(base::MkdirAll(root_ + "/Harbour.tolq/story", 0755));
  write(root_ + "/notes/manifest.json", R"({"title": "Notes From The Sea"})");
  write(root_ + "/pilot/manifest.json", R"({"title": "Pilot.tolq"})");
  write(root_ + "/odd/manifest.json", R"(["not an object"])");
  write(root_ + "/dup/manifest.json", R"({"title": "A", "title": "B"})");
  ASSERT_FALSE(base::MkdirAll(root_ + "/x.TOLQ", 0755));
  ASSERT_FALSE(base::MkdirAll(dir_.path() + "/elsewhere.tolq", 0755));
  // The target is an existing package folder outside the root, so the entry is left out for being
  // a link and not for pointing nowhere.
  ASSERT_EQ(::symlink((dir_.path() + "/elsewhere.tolq").c_str(), (root_ + "/link.tolq").c_str()), 0);
  std::map<std::string, domain::Project> found = discover();
  std::set<std::string> folders;
  for (const auto& [folder, p] : found) folders.insert(folder);
  // Comparing the whole set catches a folder listed by mistake as well as one left out.
  EXPECT_EQ(folders, (std::set<std::string>{"Harbour.tolq", "notes", "pilot", "odd", "dup"}));
  // Indexing the map with a folder that was not found inserts an empty record, so a missing
  // package shows up as a wrong title and not as a crash.
  EXPECT_EQ(found["Harbour.tolq"].title, "Harbour");
  EXPECT_EQ(found["notes"].title, "Notes From The Sea");
  EXPECT_EQ(found["pilot"].title, "Pilot");
  EXPECT_EQ(found["odd"].title, "odd");
  EXPECT_EQ(found["dup"].title, "dup");
  EXPECT_EQ(found["notes"].path, root_ + "/notes");
  EXPECT_EQ(found["notes"].scene_count, 3);
  EXPECT_EQ(found["notes"].parsed, "complete");
  // "notes" does not contain "indexed", so the fake's last flag is false and the state is
  // "incomplete", though parsing is "complete".
  EXPECT_EQ(found["notes"].ingested, "incomplete");
  EXPECT_FALSE(found["notes"].git_repo);
  EXPECT_TRUE(IsTOLQ(root_ + "/link.tolq")) << "a link is a package to IsTOLQ, only not to discovery";
  EXPECT_FALSE(IsTOLQ(root_ + "/x.TOLQ"));
  EXPECT_FALSE(IsTOLQ(root_ + "/file.tolq"));
}

// A package whose reads fail is still listed; the kind of failure decides its states. Not found
// means nothing has been done yet: both states "incomplete" and counts of 0. Another summary error
// leaves both states "", meaning unknown. A failed status leaves the state unknown too but keeps
// the counts.
TEST_F(DiscoveryTest, StatusesAndOrder) {
  for (const char* name : {"missing.tolq", "broken.tolq", "unstatused.tolq", "indexed.tolq", "old.tolq"}) {
    ASSERT_FALSE(base::MkdirAll(root_ + "/" + name, 0755));
  }
  setMtime(root_ + "/old.tolq", 1000);
  // The same second as "unstatused" and one nanosecond less, so the newest-first order holds only
  // if the comparison goes below whole seconds: 2000 s + 6 ns comes before 2000 s + 5 ns.
  setMtime(root_ + "/indexed.tolq", 2000, 5);
  setMtime(root_ + "/unstatused.tolq", 2000, 6);
  setMtime(root_ + "/broken.tolq", 3000);
  setMtime(root_ + "/missing.tolq", 4000);
  base::Result<std::vector<domain::Project>> found = DiscoverProjects(ctx_, fake_, fake_, root_);
  ASSERT_TRUE(found.ok());
  std::vector<std::string> order;
  for (const domain::Project& p : *found) order.push_back(p.title);
  EXPECT_EQ(order, (std::vector<std::string>{"missing", "broken", "unstatused", "indexed", "old"}));
  const domain::Project& missing = (*found)[0];
  EXPECT_EQ(missing.parsed, "incomplete");
  EXPECT_EQ(missing.ingested, "incomplete");
  EXPECT_EQ(missing.scene_count, 0);
  EXPECT_EQ((*found)[1].parsed, "");
  EXPECT_EQ((*found)[1].ingested, "");
  EXPECT_EQ((*found)[2].parsed, "");
  EXPECT_EQ((*found)[2].scene_count, 3) << "the counts stay when only the status fails";
  EXPECT_EQ((*found)[3].ingested, "complete");

  // A root that does not exist is an error that names the path, not an empty list.
  EXPECT_EQ(DiscoverProjects(ctx_, fake_, fake_, root_ + "/none").error().message(),
            "projects directory not found: " + root_ + "/none");
}

// Only a row with an empty state is filled from the package; a state the row already has wins.
// "indexed-too" stays "incomplete" although the fake would report it as indexed, and "plain-too"
// stays "complete" although the fake would not.
TEST_F(DiscoveryTest, RowsThatDoNotSayWhetherIngestedTakeItFromThePackage) {
  // Rows as a daemon lists them: some without the state, some with it.
  struct Row {
    std::string path, ingested, want;
  };
  const Row rows[] = {
      {"/p/indexed.tolq", "", "complete"},
      {"/p/plain.tolq", "", "incomplete"},
      {"/p/unstatused.tolq", "", ""},  // the status cannot be read: unknown
      {"/p/indexed-too.tolq", "incomplete", "incomplete"},
      {"/p/plain-too.tolq", "complete", "complete"},
  };
  std::vector<domain::Project> listed;
  for (const Row& r : rows) {
    domain::Project p;
    p.path = r.path;
    p.ingested = r.ingested;
    listed.push_back(p);
  }
  FillIngestStates(ctx_, fake_, &listed);
  // The rows are compared by position below, so the size has to match before either array is
  // indexed.
  ASSERT_EQ(listed.size(), std::size(rows));
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].ingested, rows[i].want) << rows[i].path;
    EXPECT_EQ(listed[i].parsed, "") << "only the ingest state is filled in";
  }
}

// The parsers take Git's text output and skip what does not fit without reporting an error. In the
// first table 3 + 10 lines added and 1 + 0 deleted give {13, 1}, carriage return or not; a binary
// file's dashes add nothing, and the cut-off line "5\t" is ignored as a whole.
TEST(GitParsersTest, Tables) {
  const std::pair<std::string, std::pair<int64_t, int64_t>> numstat[] = {
      {"3\t1\ta.txt\n10\t0\tb.txt\r\n", {13, 1}},
      {"-\t-\timage.png\n2\t2\tc.txt\n", {2, 2}},
      {"\n  \n5\t", {0, 0}},
      {"4\t2\told.txt => new.txt\n", {4, 2}},
  };
  for (const auto& [text, want] : numstat) EXPECT_EQ(parseNumstat(text), want) << text;
  // Accepts exactly two non-negative numbers parted by white space. Anything else gives {0, 0} and
  // not a half-read pair: "-1\t2" does not become {0, 2}, nor does "1 2 3" become {1, 2}.
  const std::pair<std::string, std::pair<int64_t, int64_t>> counts[] = {
      {"3\t5\n", {3, 5}}, {"7", {0, 0}}, {"-1\t2", {0, 0}}, {"1 2 3", {0, 0}}, {" 0 4 ", {0, 4}}, {"a 1", {0, 0}},
  };
  for (const auto& [text, want] : counts) EXPECT_EQ(parseAheadBehind(text), want) << text;
  // Empty lines and lines of spaces are no files, so four lines give 2.
  EXPECT_EQ(countChangedFilesFromPorcelain(" M a.txt\n?? b.txt\n\n  \n"), 2);
}

// A package folder that is a Git repository with one commit of a.txt.
std::string repository(const std::string& path) {
  // EXPECT, since this function returns a value and ASSERT works only in functions that return
  // void.
  EXPECT_FALSE(base::MkdirAll(path, 0755));
  // The branch is named so that later pushes of "main" do not depend on the default branch in the
  // Git configuration of the machine.
  plainGit(path, {"init", "--quiet", "--initial-branch=main"});
  // The unnamed stream is closed at the end of the statement, so the text is on disk before git
  // add reads it. The two lines are the base for the line counts in later tests.
  std::ofstream(path + "/a.txt") << "one\ntwo\n";
  plainGit(path, {"add", "a.txt"});
  plainGit(path, {"commit", "--quiet", "-m", "first"});
  return path;
}

TEST_F(DiscoveryTest, GitStateWithRealGit) {
  // A repository without a remote or changes.
  std::string clean = repository(root_ + "/clean.tolq");
  EXPECT_EQ(readGitInfo(ctx_, clean), (GitInfo{.repo = true}));

  // A .git that a git init stopped part-way left is no repository, until
  // git init finishes it.
  std::string stopped = root_ + "/stopped.tolq";
  // HEAD and refs are there but the objects folder is not, and Git needs all three to take a
  // folder for a repository. The presence of ".git" alone must therefore not set repo.
  EXPECT_FALSE(base::MkdirAll(stopped + "/.git/refs/heads", 0755));
  std::ofstream(stopped + "/.git/HEAD") << "ref: refs/heads/main\n";
  EXPECT_EQ(readGitInfo(ctx_, stopped), GitInfo{});
  plainGit(stopped, {"init", "--quiet"});
  EXPECT_TRUE(readGitInfo(ctx_, stopped).repo);

  // Two commits ahead of and one behind its upstream in a bare repository.
  std::string remote = dir_.path() + "/remote.git";
  plainGit(dir_.path(), {"init", "--quiet", "--bare", "--initial-branch=main", remote});
  std::string ahead = repository(root_ + "/ahead.tolq");
  plainGit(ahead, {"remote", "add", "origin", remote});
  // -u records origin/main as the upstream; without it there would be nothing to count ahead and
  // behind against.
  plainGit(ahead, {"push", "--quiet", "-u", "origin", "main"});
  // The second clone pushes one commit that the first does not have, and the first then adds two
  // of its own. The histories part after the shared commit, which gives ahead 2 and behind 1.
  std::string other = dir_.path() + "/other";
  plainGit(dir_.path(), {"clone", "--quiet", remote, other});
  std::ofstream(other + "/b.txt") << "b\n";
  plainGit(other, {"add", "b.txt"});
  plainGit(other, {"commit", "--quiet", "-m", "theirs"});
  plainGit(other, {"push", "--quiet", "origin", "main"});
  // Behind is counted against the local copy of the remote branch, so the pushed commit shows only
  // after this fetch.
  plainGit(ahead, {"fetch", "--quiet", "origin"});
  for (const char* n : {"c1", "c2"}) {
    std::ofstream(ahead + "/" + n) << n << "\n";
    plainGit(ahead, {"add", n});
    plainGit(ahead, {"commit", "--quiet", "-m", n});
  }
  EXPECT_EQ(readGitInfo(ctx_, ahead),
            (GitInfo{.repo = true, .has_remote = true, .has_upstream = true, .ahead = 2, .behind = 1}));

  // Changes: a staged and an unstaged edit, a binary change, untracked files
  // of two lines with and without a final line feed.
  std::string changed = repository(root_ + "/changed.tolq");
  // The length is given because the literal starts with a NUL byte and would otherwise make an
  // empty string. That NUL is also what makes Git treat the file as binary, with no line counts.
  std::ofstream(changed + "/bin.dat", std::ios::binary) << std::string("\0\1\2", 3);
  plainGit(changed, {"add", "bin.dat"});
  plainGit(changed, {"commit", "--quiet", "-m", "binary"});
  std::ofstream(changed + "/bin.dat", std::ios::binary) << std::string("\0\3\4\5", 4);
  // "two" becoming "TWO" is one line deleted and one added, and "three" is one more added.
  std::ofstream(changed + "/a.txt") << "one\nTWO\nthree\n";  // +2 -1
  std::ofstream(changed + "/staged.txt") << "s\n";
  plainGit(changed, {"add", "staged.txt"});  // +1
  std::ofstream(changed + "/u1.txt") << "x\ny\n";
  std::ofstream(changed + "/u2.txt") << "x\ny";
  std::ofstream(changed + "/empty.txt") << "";
  // The six files are bin.dat, a.txt, staged.txt, u1.txt, u2.txt and empty.txt. The untracked ones
  // add 2 + 2 + 0 = 4: a last line without a line feed still counts, and an empty file has none.
  // The binary edit counts as a changed file but adds no lines.
  EXPECT_EQ(readGitInfo(ctx_, changed), (GitInfo{.repo = true, .changed_files = 6, .added = 2 + 1 + 4, .deleted = 1}));

  // The record carries the same values.
  base::Result<domain::Project> project = ReadProjectMetadata(ctx_, fake_, fake_, changed);
  ASSERT_TRUE(project.ok());
  EXPECT_TRUE(project->git_repo);
  EXPECT_EQ(project->git_changed_files, 6);
  EXPECT_EQ(project->git_added_count, 7);
  EXPECT_EQ(project->git_deleted_count, 1);
}

// The project list is read beside checkpoints: its Git reads must leave the
// index as it was and never hold its lock, even where a tracked file's
// record in the index is stale (a status and a work-tree diff would both
// refresh it) and the person's environment allows optional locks.
TEST_F(DiscoveryTest, GitStateLeavesTheIndexAsItWas) {
  std::string pkg = repository(root_ + "/read.tolq");
  std::ofstream(pkg + "/b.txt") << "b\n";
  plainGit(pkg, {"add", "b.txt"});
  plainGit(pkg, {"commit", "--quiet", "-m", "second"});
  std::ofstream(pkg + "/b.txt") << "b\nc\n";  // +1
  std::ofstream(pkg + "/s.txt") << "s\n";
  plainGit(pkg, {"add", "s.txt"});         // +1
  std::ofstream(pkg + "/u.txt") << "u\n";  // +1
  // Set in the test's own environment, which the Git commands inherit, so the reader has to
  // override it itself to pass.
  base::ScopedEnv allowed("GIT_OPTIONAL_LOCKS", "1");
  // Only the time changes, not the content: the index record goes stale, yet a.txt must not be
  // counted, which leaves b.txt, s.txt and u.txt as the three changes.
  setMtime(pkg + "/a.txt", 1000000000);
  // Starts after the last setup command, because git add and git commit write the index
  // themselves.
  tolq::gittest::IndexWatch watch(pkg);
  EXPECT_EQ(readGitInfo(ctx_, pkg), (GitInfo{.repo = true, .changed_files = 3, .added = 3}));
  EXPECT_EQ(watch.Changes(), "");
  // Plain git's work-tree diff, beside it, takes the lock and rewrites it.
  plainGit(pkg, {"diff", "--numstat"});
  // This is the counter-check: it proves that the stale record does provoke a rewrite and that the
  // watch notices one, so the empty result above means something.
  EXPECT_EQ(watch.Changes(), "index.lock made; index changed");
}

TEST_F(DiscoveryTest, ARepositoryThatNamesAProgramRunsNothing) {
  std::string marker = dir_.path() + "/ran";
  // The script leaves the marker file when it is run, so the absence of the file shows that Git
  // did not start it. It is named in the repository's own configuration, which travels with the
  // folder.
  tolq::gittest::writeFile(dir_.path() + "/program.sh", "#!/bin/sh\ntouch '" + marker + "'\nexit 1\n", 0755);
  // A file-system monitor is switched off for every command: the status is
  // read without it.
  std::string monitored = repository(root_ + "/monitored.tolq");
  plainGit(monitored, {"config", "core.fsmonitor", dir_.path() + "/program.sh"});
  std::ofstream(monitored + "/new.txt") << "n\n";
  EXPECT_EQ(readGitInfo(ctx_, monitored), (GitInfo{.repo = true, .changed_files = 1, .added = 1}));
  EXPECT_FALSE(tolq::gittest::exists(marker));
  EXPECT_TRUE(activity::History().empty());

  // An external diff program is refused before any command: only the
  // repository is reported, with one warning.
  std::string copied = repository(root_ + "/copied.tolq");
  const std::string copied_pair = activity::LoggedPair("path", copied);
  // Empties the log so that the one entry expected below can only come from the read that follows.
  activity::Clear();
  plainGit(copied, {"config", "diff.external", dir_.path() + "/program.sh"});
  std::ofstream(copied + "/a.txt") << "changed\n";
  // a.txt has been changed, yet changed_files stays 0: a refused repository reports repo and
  // nothing else, not partial counts.
  EXPECT_EQ(readGitInfo(ctx_, copied), (GitInfo{.repo = true}));
  EXPECT_FALSE(tolq::gittest::exists(marker));
  std::vector<std::string> history = activity::History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_NE(history[0].find("WARN git status skipped " + copied_pair), std::string::npos) << history[0];
  EXPECT_NE(history[0].find("diff.external"), std::string::npos) << history[0];
}

TEST_F(DiscoveryTest, AReceivedPackageRunsNothingAndWritesNowhereElse) {
  // Each thing a package received as a folder can bring that would have
  // Git run a program or write outside it (tolq::gittest::receivedPackageCases).
  const std::string marks = dir_.path() + "/marks";
  const std::string program = dir_.path() + "/program.sh";
  tolq::gittest::writeMarkingProgram(program, marks);
  int n = 0;
  // Every case gets a repository and an outside folder of its own, numbered by n, so that what one
  // case leaves behind does not alter the next.
  for (const tolq::gittest::ReceivedPackageCase& c : tolq::gittest::receivedPackageCases()) {
    SCOPED_TRACE(c.name);
    activity::Clear();
    const std::string pkg = repository(root_ + "/received-" + std::to_string(++n) + ".tolq");
    const std::string outside = dir_.path() + "/outside-" + std::to_string(n);
    ASSERT_FALSE(base::MkdirAll(outside, 0755));
    c.make(pkg, outside, program);
    // Gives Git one real change to report, so that status and diff have work to do and the
    // accepted cases can expect a count of 1.
    std::ofstream(pkg + "/a.txt") << "changed\n";
    // Taken after make, which is handed the outside folder and may fill it; only changes made by
    // the read itself should show.
    const auto before = base::FileMarksOf(outside);

    const GitInfo info = readGitInfo(ctx_, pkg);
    const std::vector<std::string> history = activity::History();
    // Three outcomes are possible: no ".git" folder gives an empty GitInfo in silence, an accepted
    // repository gives its counts in silence, and a refused one gives only repo with one warning
    // that contains the case's words.
    if (!std::filesystem::is_directory(pkg + "/.git")) {
      // The list reads a repository only from a ".git" folder: a ".git"
      // file runs no Git at all.
      EXPECT_EQ(info, GitInfo{});
      EXPECT_TRUE(history.empty()) << history[0];
    } else if (c.refused.empty()) {
      EXPECT_TRUE(info.repo);
      EXPECT_EQ(info.changed_files, 1);
      // history[0] is evaluated only when the check fails, and then the history has at least one
      // entry.
      EXPECT_TRUE(history.empty()) << history[0];
    } else {
      EXPECT_TRUE(info.repo);
      EXPECT_EQ(info, (GitInfo{.repo = true}));
      ASSERT_EQ(history.size(), 1u);
      EXPECT_NE(history[0].find("WARN git status skipped " + activity::LoggedPair("path", pkg)), std::string::npos)
          << history[0];
      EXPECT_NE(history[0].find(c.words), std::string::npos) << history[0];
    }
    EXPECT_EQ(tolq::gittest::marksMade(marks), "");
    EXPECT_EQ(base::ChangedPaths(before, base::FileMarksOf(outside)), std::set<std::string>());
  }
}

// Opening a FIFO that has no writer would block, and /dev/zero never ends, so a reader that simply
// opened each untracked name would hang here.
TEST_F(DiscoveryTest, UntrackedLinksToSpecialFilesCountNothing) {
  std::string pkg = repository(root_ + "/links.tolq");
  std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::ofstream(dir_.path() + "/two-lines") << "1\n2\n";
  ASSERT_EQ(::symlink(fifo.c_str(), (pkg + "/to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (pkg + "/to-zero").c_str()), 0);
  ASSERT_EQ(::symlink((dir_.path() + "/two-lines").c_str(), (pkg + "/to-file").c_str()), 0);
  // Only to-file adds lines, the 2 of its target. The last name is in Git's quoted form and
  // matches no file in the package, so it adds 0.
  EXPECT_EQ(countUntrackedAddedLines(pkg, "to-fifo\nto-zero\nto-file\n\"quoted\\tname\"\n"), 2);
  GitInfo info = readGitInfo(ctx_, pkg);
  EXPECT_EQ(info.added, 2);
  // All three links are changed files, even the two that add no lines.
  EXPECT_EQ(info.changed_files, 3);
}

// Counts the calls in flight; each waits a little for others to arrive, so
// that the workers overlap.
class CountingPackages : public FakePackages {
 public:
  base::Result<domain::ProjectSummary> QueryProjectSummary(const base::Context& ctx, const std::string& path) override {
    {
      std::unique_lock<std::mutex> hold(mu_);
      ++calls_;
      max_ = std::max(max_, ++in_flight_);
      cv_.notify_all();
      // Waiting releases mu_, which is what lets other calls enter. The wait ends at once when
      // four calls are in flight and otherwise at the time limit, so the last few packages cannot
      // hang the test.
      cv_.wait_for(hold, base::ScaledBound(std::chrono::milliseconds(50)), [&] { return in_flight_ >= 4; });
      // Runs with mu_ held: the callback must not call max(), which would lock the same mutex
      // again.
      if (on_call_) on_call_(calls_);
      --in_flight_;
    }
    return FakePackages::QueryProjectSummary(ctx, path);
  }
  int max() {
    std::lock_guard<std::mutex> hold(mu_);
    return max_;
  }
  // Must be set before discovery starts, because the workers read it from their own threads.
  std::function<void(int)> on_call_;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int in_flight_ = 0, max_ = 0, calls_ = 0;
};

// Four is a hard upper limit, while the lower check asks only for 2, since how many calls really
// overlap depends on the scheduling of the threads.
TEST_F(DiscoveryTest, FourAtATimeAndCancellation) {
  for (int i = 0; i < 40; ++i) {
    std::string path = base::Sprintf("%s/p%02d.tolq", root_, i);
    ASSERT_FALSE(base::MkdirAll(path, 0755));
    // Each folder is one second newer than the one before, so the newest-first list runs from p39
    // at index 0 down to p00 at index 39, whichever worker finishes first.
    setMtime(path, 1000 + i);
  }
  CountingPackages counting;
  base::Result<std::vector<domain::Project>> found = DiscoverProjects(ctx_, counting, counting, root_);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 40u);
  EXPECT_LE(counting.max(), 4);
  EXPECT_GE(counting.max(), 2);
  for (size_t i = 0; i < found->size(); ++i) EXPECT_EQ((*found)[i].title, base::Sprintf("p%02d", 39 - i));

  // Cancelled while the fake answers: the packages in flight are warned
  // about and left out, and no more are taken.
  auto [ctx, cancel] = base::WithCancel(ctx_);
  CountingPackages cancelling;
  cancelling.on_call_ = [cancel = cancel](int call) {
    if (call == 10) cancel();
  };
  std::string err_file = dir_.path() + "/stderr";
  // Redirects descriptor 2 itself, so the warnings are caught however they are written to standard
  // error. The old descriptor is kept in saved and put back before the next assertion; an early
  // return in between would leave the rest of the run writing to the file.
  int saved = ::dup(2);
  int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, 2);
  found = DiscoverProjects(ctx, cancelling, cancelling, root_);
  ::fflush(stderr);
  ::dup2(saved, 2);
  ::close(fd);
  ::close(saved);
  // Cancelling is not an error for the whole call: it returns the packages read so far.
  ASSERT_TRUE(found.ok());
  std::string warnings = *base::ReadFile(err_file);
  int warned = 0;
  // Stepping one past each match makes the search go on to the next warning.
  for (size_t at = 0; (at = warnings.find("Warning: failed to read project p", at)) != std::string::npos; ++at)
    ++warned;
  EXPECT_GE(warned, 1) << warnings;
  EXPECT_NE(warnings.find(": context canceled\n"), std::string::npos) << warnings;
  // Ten calls have begun when cancel runs, and the three other workers can each have taken at most
  // one more package: 10 + 3 = 13.
  EXPECT_LE(found->size() + static_cast<size_t>(warned), 13u);
  for (const domain::Project& p : *found) {
    // A package is either listed or warned about, not both.
    EXPECT_EQ(warnings.find("project " + p.title + ".tolq:"), std::string::npos) << p.title;
  }
}

}  // namespace
}  // namespace tui::projects
