// `tolq undo` and `tolq restore` through the built program: what the
// package is afterwards (the story its ledger names, the user's own files
// and what Git ignores kept), the program stopped at each point of its
// rewind and what the next holder of the package makes of it, what a plain
// Git undo of an earlier release left, a package inside a wider
// repository, folders that are no story package, and the story lock, taken
// by the tool run by itself and lent to it by the program that holds it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "base/context.h"
#include "base/lookpath.h"
#include "base/timescale_testing.h"
#include "tolqprotocol/lock/lent_hold.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

namespace tools::cmd {
namespace {

namespace fs = std::filesystem;

// The bytes of every file below dir (links not followed), by relative path.
std::map<std::string, std::string> filesUnder(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && !e.is_symlink()) out[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
  }
  return out;
}

// The relative paths of the files below dir.
std::set<std::string> namesUnder(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& [rel, bytes] : filesUnder(dir)) out.insert(rel);
  return out;
}

bool includes(const std::set<std::string>& all, const std::set<std::string>& some) {
  return std::includes(all.begin(), all.end(), some.begin(), some.end());
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The story check of the library: the served files against the snapshot
// the ledger's last change names; "" when they agree.
std::string storyCheck(const std::string& pkg) {
  base::Result<tolq::CommittedStoryData> read = tolq::ReadCommittedStoryData(base::Background(), pkg);
  return read.ok() ? "" : read.error().message();
}

// The sample with one scene more at its end.
std::string withAScene() {
  return ReadFile(SampleFountain()) +
         "\n\nINT. LANTERN ROOM - NIGHT\n\nThe lamp turns, already lit, with no one beside it.\n";
}

// The sample cut before the heading of a scene in its second half.
std::string withoutItsEnd() {
  const std::string text = ReadFile(SampleFountain());
  const size_t cut = text.find("\nINT.", text.size() / 2);
  EXPECT_NE(cut, std::string::npos);
  return text.substr(0, cut + 1);
}

// A script written into the scratch folder; its path.
std::string script(const Scratch& s, const std::string& name, const std::string& text) {
  const std::string path = s.work() + "/" + name;
  WriteFile(path, text);
  return path;
}

void reimport(const Scratch& s, const std::string& pkg, const std::string& text) {
  ChildOutcome o = s.Tool({"parser", "parse", "--output", pkg, script(s, "revised.fountain", text)});
  ASSERT_EQ(o.code, 0) << o.err;
}

// One kind of change made since the checkpoint, and the user's files it
// leaves in the package (path and bytes) that the undo must keep.
struct ChangeCase {
  const char* name;
  std::function<void(const Scratch&, const std::string& pkg)> change;
  std::map<std::string, std::string> users;
  // The story check's words afterwards: "" when it passes.
  std::string check;
};

const std::vector<ChangeCase>& changeCases() {
  static const auto* cases = new std::vector<ChangeCase>{
      {"a re-import that adds a scene",
       [](const Scratch& s, const std::string& pkg) { reimport(s, pkg, withAScene()); },
       {},
       ""},
      {"a re-import that removes scenes",
       [](const Scratch& s, const std::string& pkg) { reimport(s, pkg, withoutItsEnd()); },
       {},
       ""},
      {"an edit of the screenplay beside a re-import",
       [](const Scratch& s, const std::string& pkg) {
         reimport(s, pkg, withAScene());
         WriteFile(pkg + "/text.fountain", "edited by hand\n");
       },
       {},
       ""},
      {"stage-one extraction",
       [](const Scratch& s, const std::string& pkg) {
         ChildOutcome o = s.Tool({"bot", "extract-entities", "--provider", "mock", pkg});
         ASSERT_EQ(o.code, 0) << o.err;
       },
       {},
       ""},
      {"an analysis",
       [](const Scratch& s, const std::string& pkg) {
         reimport(s, pkg, withAScene());
         ChildOutcome o = s.Tool({"bot", "analyze-all-scenes", pkg, "--provider", "mock", "--log-level", "warn"});
         ASSERT_EQ(o.code, 0) << o.err;
       },
       {},
       ""},
      {"a user's file beside the story",
       [](const Scratch& s, const std::string& pkg) {
         WriteFile(pkg + "/notes.txt", "mine\n");
         reimport(s, pkg, withAScene());
       },
       {{"notes.txt", "mine\n"}},
       ""},
      {"a user's file among the story files",
       [](const Scratch& s, const std::string& pkg) {
         reimport(s, pkg, withoutItsEnd());
         WriteFile(pkg + "/story/notes.txt", "mine too\n");
       },
       {{"story/notes.txt", "mine too\n"}},
       "tolq: story data differs from committed snapshot at story/notes.txt"},
      {"a file Git ignores among the story files",
       [](const Scratch& s, const std::string& pkg) {
         reimport(s, pkg, withAScene());
         WriteFile(pkg + "/story/.DS_Store", "finder\n");
       },
       {{"story/.DS_Store", "finder\n"}},
       ""},
  };
  return *cases;
}

// Each kind of change, checkpointed for a restore, then undone or
// restored by command through the program.
void rewindEachChange(const std::string& command) {
  for (const ChangeCase& c : changeCases()) {
    SCOPED_TRACE(command + " after " + c.name);
    Scratch s;
    const std::string pkg = s.ImportSample("story.tolq");
    ASSERT_EQ(s.Tool({"tolq", "init", pkg}).code, 0);
    const std::string first = s.Git(pkg, {"rev-parse", "HEAD"});
    c.change(s, pkg);
    if (testing::Test::HasFatalFailure()) return;
    if (command == "restore") {
      ChildOutcome later = s.Tool({"tolq", "checkpoint", pkg, "--message", "later"});
      ASSERT_EQ(later.code, 0) << later.err;
    }
    const std::set<std::string> history = namesUnder(pkg + "/history");
    const std::set<std::string> analysis = namesUnder(pkg + "/analysis");

    ChildOutcome o =
        command == "undo" ? s.Tool({"tolq", "undo", pkg}) : s.Tool({"tolq", "restore", pkg, "--checkpoint", first});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "{\n  \"op\": \"project." + command + "\"\n}\n");
    EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")), s.Git(pkg, {"show", first + ":story/ledger.json"}));
    EXPECT_EQ(storyCheck(pkg), c.check);
    for (const auto& [rel, bytes] : c.users) EXPECT_EQ(ReadFile(pkg + "/" + rel), bytes) << rel;
    EXPECT_TRUE(includes(namesUnder(pkg + "/history"), history)) << "a history file went";
    EXPECT_TRUE(includes(namesUnder(pkg + "/analysis"), analysis)) << "an analysis went";

    // The package takes the next changes.
    ChildOutcome again = s.Tool({"parser", "parse", "--output", pkg, script(s, "again.fountain", withAScene())});
    if (!c.check.empty()) {
      EXPECT_EQ(again.code, 1);
      EXPECT_NE(again.err.find("story/notes.txt"), std::string::npos) << again.err;
      continue;
    }
    EXPECT_EQ(again.code, 0) << again.err;
    ChildOutcome extract = s.Tool({"bot", "extract-entities", "--provider", "mock", pkg});
    EXPECT_EQ(extract.code, 0) << extract.err;
    EXPECT_EQ(storyCheck(pkg), "");
  }
}

TEST(TolqRewindTest, AfterAnUndoTheStoryIsTheOneItsLedgerNames) { rewindEachChange("undo"); }

TEST(TolqRewindTest, AfterARestoreTheStoryIsTheOneItsLedgerNames) { rewindEachChange("restore"); }

// The tool's arguments for command ("undo", or "restore" of first).
std::vector<std::string> rewindArgs(const std::string& command, const std::string& pkg, const std::string& first) {
  if (command == "undo") return {"tolq", "undo", pkg};
  return {"tolq", "restore", pkg, "--checkpoint", first};
}

// A package changed since its checkpoint: the sample imported and
// checkpointed, then re-imported with a scene more and its scenes
// analysed; for a restore, that checkpointed too ("later"), so that the
// restore goes back to the first.
struct ChangedPackage {
  std::string pkg;
  std::string first;            // the first checkpoint's commit
  std::string first_ledger;     // its story/ledger.json, trimmed
  std::set<std::string> added;  // the files the re-import added, below the package
};

ChangedPackage changedPackage(const Scratch& s, const std::string& name, const std::string& command) {
  ChangedPackage c;
  c.pkg = s.ImportSample(name);
  ChildOutcome init = s.Tool({"tolq", "init", c.pkg});
  EXPECT_EQ(init.code, 0) << init.err;
  c.first = s.Git(c.pkg, {"rev-parse", "HEAD"});
  c.first_ledger = s.Git(c.pkg, {"show", c.first + ":story/ledger.json"});
  const std::set<std::string> before = namesUnder(c.pkg + "/story");
  reimport(s, c.pkg, withAScene());
  for (const std::string& rel : namesUnder(c.pkg + "/story")) {
    if (before.count(rel) == 0) c.added.insert("story/" + rel);
  }
  EXPECT_FALSE(c.added.empty());
  ChildOutcome analysed = s.Tool({"bot", "analyze-all-scenes", c.pkg, "--provider", "mock", "--log-level", "warn"});
  EXPECT_EQ(analysed.code, 0) << analysed.err;
  EXPECT_FALSE(namesUnder(c.pkg + "/analysis").empty());
  if (command == "restore") {
    ChildOutcome later = s.Tool({"tolq", "checkpoint", c.pkg, "--message", "later"});
    EXPECT_EQ(later.code, 0) << later.err;
  }
  return c;
}

// What a run said, its middle cut when long (a failed extraction logs every
// scene, a story check names every file that differs).
std::string said(const ChildOutcome& o) {
  const std::string all = o.out + o.err;
  constexpr size_t kEnd = 800;
  if (all.size() <= 2 * kEnd) return all;
  return all.substr(0, kEnd) + "\n...\n" + all.substr(all.size() - kEnd);
}

void expectGone(const std::string& pkg, const std::set<std::string>& rels) {
  for (const std::string& rel : rels) EXPECT_FALSE(Exists(pkg + "/" + rel)) << rel << " is left";
}

// s as a Python string literal.
std::string pythonQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// Writes dir/git, a git for the front of the tool's PATH that hands every
// command but a checkout to real (the real git's absolute path) and runs a
// checkout as checkout says: Python, given real, the arguments as args,
// the tool that ran it as parent, and parent_gone(), which returns once
// the tool has ended (a bounded poll: past its bound the fake fails).
void writeStoppingGit(const std::string& dir, const std::string& real, const std::string& checkout) {
  const std::string bound_ms = std::to_string(base::ScaledBound(std::chrono::seconds(60)).count());
  const std::string path = dir + "/git";
  WriteFile(path,
            "#!/usr/bin/env python3\n"
            "import os, signal, subprocess, sys, time\n"
            "real = " +
                pythonQuoted(real) +
                "\n"
                "args = sys.argv[1:]\n"
                "if 'checkout' not in args:\n"
                "    os.execv(real, [real] + args)\n"
                "parent = os.getppid()\n"
                "until = time.monotonic() + " +
                bound_ms +
                " / 1000\n"
                "def parent_gone():\n"
                "    while os.getppid() == parent:\n"
                "        if time.monotonic() > until:\n"
                "            sys.exit('git: the tool did not end')\n"
                "        time.sleep(0.01)\n" +
                checkout);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

// A point where the tool's rewind stops: what its checkout does.
struct StopCase {
  const char* name;
  const char* checkout;  // for writeStoppingGit
  // Whether story/ledger.json is the checkpoint's once the tool has stopped.
  bool ledger_back;
};

const StopCase kStopCases[] = {
    {"killed before Git's command", "os.kill(parent, signal.SIGKILL)\nparent_gone()\n", false},
    {"Git cut short once the ledger is back",
     "subprocess.run([real] + args[:-1] + ['story/ledger.json'], check=True)\n"
     "os.kill(parent, signal.SIGKILL)\n"
     "parent_gone()\n"
     "os.kill(os.getpid(), signal.SIGKILL)\n",
     true},
    {"killed after Git's command",
     "subprocess.run([real] + args, check=True)\n"
     "os.kill(parent, signal.SIGKILL)\n"
     "parent_gone()\n",
     true},
    // Ctrl-C: the tool stops its children, this git among them, then ends.
    {"interrupted after Git's command",
     "subprocess.run([real] + args, check=True)\n"
     "os.kill(parent, signal.SIGINT)\n"
     "parent_gone()\n"
     "sys.exit('git: the tool ended without stopping me')\n",
     true},
};

// Who takes the package's lock next after the stopped command.
enum class NextHolder {
  kChange,     // a re-import, a checkpoint and stage-one extraction
  kSameAgain,  // the same command again
};

// command stopped at each point, then the next holder: the package is the
// story its ledger names, no record is left, and it takes the next changes.
void stopAtEachPoint(const std::string& command, NextHolder next) {
  base::Result<std::string> real = base::LookPath("git");
  ASSERT_TRUE(real.ok()) << real.error().message();
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  Scratch s;
  const ChangedPackage changed = changedPackage(s, "changed.tolq", command);
  if (testing::Test::HasFatalFailure()) return;
  const std::string record = "/.git/" + std::string(tolq::kStoryRewindRecordName);
  int row = 0;
  for (const StopCase& stop : kStopCases) {
    SCOPED_TRACE(command + " " + stop.name + ", then " +
                 (next == NextHolder::kChange ? "a change" : "the same " + command));
    const std::string n = std::to_string(++row);
    const std::string pkg = s.work() + "/stopped-" + n + ".tolq";
    ChildOutcome copied = runProgram({"cp", "-a", changed.pkg, pkg});
    ASSERT_EQ(copied.code, 0) << said(copied);
    const std::string bin = s.root() + "/git-" + n;
    ASSERT_TRUE(fs::create_directories(bin));
    writeStoppingGit(bin, *real, stop.checkout);
    if (testing::Test::HasFatalFailure()) return;
    const std::set<std::string> history = namesUnder(pkg + "/history");
    const std::set<std::string> analysis = namesUnder(pkg + "/analysis");
    const std::vector<std::string> rewind = rewindArgs(command, pkg, changed.first);

    s.env()["PATH"] = bin + ":" + path;
    ChildOutcome stopped = s.Tool(rewind);
    s.env().erase("PATH");
    ASSERT_EQ(stopped.code, -1) << "the tool was not stopped: " << said(stopped);
    ASSERT_TRUE(Exists(pkg + record)) << "no rewind was under way";
    EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")) == changed.first_ledger, stop.ledger_back);

    std::string revised = SampleFountain();
    if (next == NextHolder::kSameAgain) {
      ChildOutcome again = s.Tool(rewind);
      ASSERT_EQ(again.code, 0) << said(again);
      EXPECT_EQ(again.out, "{\n  \"op\": \"project." + command + "\"\n}\n");
      EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")), changed.first_ledger);
      EXPECT_EQ(storyCheck(pkg), "");
      expectGone(pkg, changed.added);
      revised = script(s, "again.fountain", withAScene());
    }
    ChildOutcome reimported = s.Tool({"parser", "parse", "--output", pkg, revised});
    EXPECT_EQ(reimported.code, 0) << said(reimported);
    if (next == NextHolder::kChange) {
      expectGone(pkg, changed.added);
      ChildOutcome checkpoint = s.Tool({"tolq", "checkpoint", pkg, "--message", "after the stop"});
      EXPECT_EQ(checkpoint.code, 0) << said(checkpoint);
    }
    EXPECT_TRUE(includes(namesUnder(pkg + "/history"), history)) << "a history file went";
    EXPECT_TRUE(includes(namesUnder(pkg + "/analysis"), analysis)) << "an analysis went";
    ChildOutcome extract = s.Tool({"bot", "extract-entities", "--provider", "mock", pkg});
    EXPECT_EQ(extract.code, 0) << said(extract);
    EXPECT_EQ(storyCheck(pkg), "");
    EXPECT_FALSE(Exists(pkg + record)) << "the rewind's record is left";
  }
}

TEST(TolqRewindTest, AnUndoStoppedAnywhereIsFinishedByTheNextChange) { stopAtEachPoint("undo", NextHolder::kChange); }

TEST(TolqRewindTest, AnUndoStoppedAnywhereIsFinishedByTheNextUndo) { stopAtEachPoint("undo", NextHolder::kSameAgain); }

TEST(TolqRewindTest, ARestoreStoppedAnywhereIsFinishedByTheNextChange) {
  stopAtEachPoint("restore", NextHolder::kChange);
}

TEST(TolqRewindTest, ARestoreStoppedAnywhereIsFinishedByTheSameRestore) {
  stopAtEachPoint("restore", NextHolder::kSameAgain);
}

TEST(TolqRewindTest, WhatAPlainGitCheckoutLeftIsPutRightByTheTool) {
  // An earlier release undid and restored by Git's command alone, which
  // leaves the files the undone re-import added.
  for (const char* name : {"undo", "restore"}) {
    const std::string command = name;
    SCOPED_TRACE(command);
    Scratch s;
    const ChangedPackage changed = changedPackage(s, "story.tolq", command);
    if (testing::Test::HasFatalFailure()) return;
    const std::string& pkg = changed.pkg;
    if (command == "undo") {
      s.Git(pkg, {"checkout", "--", "."});
    } else {
      s.Git(pkg, {"checkout", changed.first, "--", "."});
    }
    ASSERT_NE(storyCheck(pkg), "") << "Git's command alone left the story whole";
    const std::set<std::string> history = namesUnder(pkg + "/history");
    const std::set<std::string> analysis = namesUnder(pkg + "/analysis");

    ChildOutcome o = s.Tool(rewindArgs(command, pkg, changed.first));
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")), changed.first_ledger);
    EXPECT_EQ(storyCheck(pkg), "");
    expectGone(pkg, changed.added);
    EXPECT_TRUE(includes(namesUnder(pkg + "/history"), history)) << "a history file went";
    EXPECT_TRUE(includes(namesUnder(pkg + "/analysis"), analysis)) << "an analysis went";
    reimport(s, pkg, withAScene());
  }
}

TEST(TolqRewindTest, APackageInsideAWiderRepositoryKeepsGitsUndoAlone) {
  for (const char* command : {"undo", "restore"}) {
    SCOPED_TRACE(command);
    Scratch s;
    const std::string docs = s.work() + "/docs";
    ASSERT_EQ(::mkdir(docs.c_str(), 0755), 0);
    s.Git(docs, {"init", "-q"});
    const std::string pkg = s.ImportSample("docs/story.tolq");
    s.Git(docs, {"add", "-A"});
    s.Git(docs, {"commit", "-q", "-m", "mine"});
    const std::string first = s.Git(docs, {"rev-parse", "HEAD"});
    const std::set<std::string> before = namesUnder(pkg + "/story");
    reimport(s, pkg, withAScene());
    std::set<std::string> added;
    for (const std::string& rel : namesUnder(pkg + "/story")) {
      if (before.count(rel) == 0) added.insert(rel);
    }
    ASSERT_FALSE(added.empty());

    ChildOutcome o = std::string(command) == "undo" ? s.Tool({"tolq", "undo", pkg})
                                                    : s.Tool({"tolq", "restore", pkg, "--checkpoint", first});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(includes(namesUnder(pkg + "/story"), added)) << "a file the re-import added went";
    EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")),
              s.Git(docs, {"show", first + ":story.tolq/story/ledger.json"}));
  }
}

TEST(TolqRewindTest, AFolderThatIsNoPackageIsRefusedAndLeftAsItWas) {
  Scratch s;
  // A user's own repository: a letter committed, then edited.
  const std::string docs = s.work() + "/docs";
  fs::create_directories(docs + "/notes");
  s.Git(docs, {"init", "-q"});
  WriteFile(docs + "/notes/letter.txt", "first draft\n");
  s.Git(docs, {"add", "-A"});
  s.Git(docs, {"commit", "-q", "-m", "first draft"});
  WriteFile(docs + "/notes/letter.txt", "second draft, not committed\n");
  // A folder of projects kept in Git, each package edited since.
  const std::string projects = s.work() + "/projects";
  fs::create_directories(projects);
  s.Git(projects, {"init", "-q"});
  const std::string a = s.ImportSample("projects/a.tolq"), b = s.ImportSample("projects/b.tolq");
  s.Git(projects, {"add", "-A"});
  s.Git(projects, {"commit", "-q", "-m", "both"});
  WriteFile(a + "/text.fountain", "a's edit\n");
  WriteFile(b + "/text.fountain", "b's edit\n");
  // A folder with the package info but no story.
  const std::string bare = s.work() + "/bare";
  fs::create_directories(bare);
  WriteFile(bare + "/info.json", "{}");

  struct Case {
    std::string folder, words;
  };
  const Case cases[] = {
      {docs + "/notes", "missing info.json or manifest.json in " + docs + "/notes"},
      {docs, "missing info.json or manifest.json in " + docs},
      {projects, "missing info.json or manifest.json in " + projects},
      {bare, "missing story/ directory in " + bare},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::map<std::string, std::string> was = filesUnder(s.work());
    ChildOutcome undo = s.Tool({"tolq", "undo", c.folder});
    EXPECT_EQ(undo.code, 1);
    EXPECT_EQ(undo.out, "");
    EXPECT_EQ(undo.err, "✗ tolqUndoCmd: " + c.words + "\n");
    ChildOutcome restore = s.Tool({"tolq", "restore", c.folder, "--checkpoint", "HEAD"});
    EXPECT_EQ(restore.code, 1);
    EXPECT_EQ(restore.out, "");
    EXPECT_EQ(restore.err, "✗ tolqRestoreCmd: " + c.words + "\n");
    EXPECT_TRUE(filesUnder(s.work()) == was) << "a file changed, .git/index included";
  }
}

// Whether a process other than this one has the file at path open.
bool openedElsewhere(const std::string& path) {
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename();
    if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec) == path) return true;
    }
  }
  return false;
}

TEST(TolqRewindTest, TheToolTakesTheStoryLockUnlessItsParentLendsItsHold) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  ASSERT_EQ(s.Tool({"tolq", "init", pkg}).code, 0);
  const std::string text = ReadFile(pkg + "/text.fountain");
  auto lend = [&](std::unique_ptr<tolq::StoryLock>* held) {
    base::Result<std::unique_ptr<tolq::StoryLock>> lock =
        tolq::AcquireStoryLock(base::Background(), pkg, tolq::StoryLockMode::kExclusive);
    EXPECT_TRUE(lock.ok()) << lock.error().message();
    *held = std::move(*lock);
    base::Result<tolq::LentStoryLock> lent = tolq::LendStoryLock(**held);
    EXPECT_TRUE(lent.ok()) << lent.error().message();
    return *lent;
  };

  // This process holds the lock and hands its hold to the tool: the tool
  // works under it at once.
  std::unique_ptr<tolq::StoryLock> held;
  tolq::LentStoryLock lent = lend(&held);
  const std::string variable(tolq::kLentStoryLockVariable);
  const std::string value = lent.entry.substr(lent.entry.find('=') + 1);
  WriteFile(pkg + "/text.fountain", "edited\n");
  s.env()[variable] = value;
  ChildOutcome passed = s.ToolPassing({"tolq", "undo", pkg}, {{lent.descriptor, tolq::kLentStoryLockDescriptor}});
  ASSERT_EQ(passed.code, 0) << passed.err;
  EXPECT_EQ(ReadFile(pkg + "/text.fountain"), text);

  // The hold named but not handed over (an inherited or forged variable),
  // another lock file named, or none named: the tool waits for the lock and
  // changes nothing before it has it.
  const std::string elsewhere = "3:1:1";
  for (const std::string& named : {value, elsewhere, std::string()}) {
    SCOPED_TRACE(named.empty() ? "none named" : named);
    WriteFile(pkg + "/text.fountain", "edited\n");
    s.env()[variable] = named;
    std::future<ChildOutcome> run = std::async(std::launch::async, [&] { return s.Tool({"tolq", "undo", pkg}); });
    const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(60));
    while (!openedElsewhere(tolq::StoryLockPath(pkg)) &&
           run.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout &&
           std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the tool did not wait";
    EXPECT_EQ(ReadFile(pkg + "/text.fountain"), "edited\n");
    held->Release();
    ChildOutcome waited = run.get();
    EXPECT_EQ(waited.code, 0) << waited.err;
    EXPECT_EQ(ReadFile(pkg + "/text.fountain"), text);
    lent = lend(&held);
  }
}

}  // namespace
}  // namespace tools::cmd
