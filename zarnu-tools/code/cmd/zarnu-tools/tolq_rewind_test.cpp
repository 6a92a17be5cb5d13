// `tolq undo` and `tolq restore` through the built program: what the
// package is afterwards (the story its ledger names, the user's own files
// and what Git ignores kept); the program stopped before Git's command,
// by Ctrl-C while Git runs and after it, then the user's own steps and what
// the next holder of the package makes of it; a record an earlier release
// left; a Git whose test of the top folder fails; what a plain Git undo of
// an earlier release left; a package inside a wider repository; folders
// that are no story package; and the story lock, taken by the tool run by
// itself and lent to it by the program that holds it; a copy of the
// package, whose history Git must leave as it is; a round trip of restores
// across the daemon's takeover of a history by Git LFS, in place, on
// copies, over objects an earlier release left wrong and stopped by two
// Ctrl-Cs in its history step. Each row is a test case of its own, on a
// package prepared once for every test process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/child.h"
#include "base/context.h"
#include "base/file_marks_testing.h"
#include "base/held_lock_testing.h"
#include "base/lookpath.h"
#include "base/process_testing.h"
#include "base/shell_quote.h"
#include "base/timescale_testing.h"
#include "base/tree_changes_testing.h"
#include "tolqprotocol/history/history_testing.h"
#include "tolqprotocol/lock/lent_hold.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/portability/package_history.h"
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

// The folders of a package's story files, besides text.fountain and
// info.json.
const char* const kStoryFolders[] = {"story", "graph", "assets"};

// The bytes of the package's story files, by path below the package.
std::map<std::string, std::string> storyFiles(const std::string& pkg) {
  std::map<std::string, std::string> out;
  for (const char* file : {"text.fountain", "info.json"}) {
    if (Exists(pkg + "/" + file)) out[file] = ReadFile(pkg + "/" + file);
  }
  for (const char* dir : kStoryFolders) {
    for (auto& [rel, bytes] : filesUnder(pkg + "/" + dir)) out[std::string(dir) + "/" + rel] = std::move(bytes);
  }
  return out;
}

// The story check of the library: the served files against the snapshot
// the ledger's last change names; "" when they agree.
std::string storyCheck(const std::string& pkg) {
  base::Result<tolq::CommittedStoryData> read = tolq::ReadCommittedStoryData(base::Background(), pkg);
  return read.ok() ? "" : read.error().message();
}

// The words of the story check, and of every story write, where a story
// file differs from the snapshot; the file's path follows them.
constexpr char kDiffers[] = "tolq: story data differs from committed snapshot at ";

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

// What a run said, its middle cut when long (a failed extraction logs every
// scene, a story check names every file that differs).
std::string said(const ChildOutcome& o) {
  const std::string all = o.out + o.err;
  constexpr size_t kEnd = 800;
  if (all.size() <= 2 * kEnd) return all;
  return all.substr(0, kEnd) + "\n...\n" + all.substr(all.size() - kEnd);
}

void reimport(const Scratch& s, const std::string& pkg, const std::string& text) {
  ChildOutcome o = s.Tool({"parser", "parse", "--output", pkg, script(s, "revised.fountain", text)});
  ASSERT_EQ(o.code, 0) << said(o);
}

// Stage-one extraction of the package's first scene: a story write, as a
// whole extraction is, at a small part of its cost.
void extractAScene(const Scratch& s, const std::string& pkg) {
  std::set<std::string> scenes;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pkg + "/story/scene", ec)) scenes.insert(e.path().filename());
  ASSERT_FALSE(scenes.empty()) << "no scene in " << pkg;
  ChildOutcome o = s.Tool({"bot", "extract-entities", "--provider", "mock", "--scene-id", *scenes.begin(), pkg});
  EXPECT_EQ(o.code, 0) << said(o);
}

void expectGone(const std::string& pkg, const std::set<std::string>& rels) {
  for (const std::string& rel : rels) EXPECT_FALSE(Exists(pkg + "/" + rel)) << rel << " is left";
}

// The tool's arguments for command ("undo", or "restore" of first).
std::vector<std::string> rewindArgs(const std::string& command, const std::string& pkg, const std::string& first) {
  if (command == "undo") return {"tolq", "undo", pkg};
  return {"tolq", "restore", pkg, "--checkpoint", first};
}

// What the tool prints for a rewind that passed.
std::string rewound(const std::string& command) { return "{\n  \"op\": \"project." + command + "\"\n}\n"; }

// "Undo" for "undo": a row's name begins so.
std::string capitalised(std::string word) {
  if (!word.empty()) word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

// The sample imported and its history begun (`tolq init`), at
// work()/name.
std::string initialisedPackage(const Scratch& s, const std::string& name) {
  return s.PreparedPackage("initialised", name, [&] {
    const std::string made = s.ImportSample("prepared.tolq");
    ChildOutcome init = s.Tool({"tolq", "init", made});
    EXPECT_EQ(init.code, 0) << said(init);
    return made;
  });
}

// A file of the user's in the package, beside the story, which `tolq init`
// commits.
constexpr char kNotes[] = "notes.md";
constexpr char kNotesBytes[] = "# Notes\n\nThe lamp is lit before the storm comes.\n";

// A package changed since its checkpoint: the sample imported with the
// user's notes.md, checkpointed (`tolq init`), then re-imported with a
// scene more and its scenes analysed; for a restore, that checkpointed too
// ("later"), so that the restore goes back to the first.
struct ChangedPackage {
  std::string pkg;
  std::string first;            // the first checkpoint's commit
  std::string first_ledger;     // its story/ledger.json, trimmed
  std::set<std::string> added;  // the story files the re-import added, below the package
};

// Who begins a package's history: `tolq init`, or the daemon's init
// (tolq::InitPackageHistory), which keeps history/'s blobs and packs in
// Git LFS; or `tolq init`, whose history the daemon's init then takes
// over, committing every history file anew as a Git LFS pointer, so that
// the first checkpoint holds them as their bytes and later ones do not.
enum class HistoryBegun { kByTheTool, kByTheDaemon, kTakenOver };

ChangedPackage changedPackage(const Scratch& s, const std::string& command,
                              HistoryBegun begun = HistoryBegun::kByTheTool) {
  ChangedPackage c;
  const std::string kind = "changed-for-" + command +
                           (begun == HistoryBegun::kByTheDaemon ? "-by-the-daemon"
                            : begun == HistoryBegun::kTakenOver ? "-taken-over"
                                                                : "");
  c.pkg = s.PreparedPackage(kind, "story.tolq", [&] {
    const std::string made = s.ImportSample("prepared.tolq");
    WriteFile(made + "/" + kNotes, kNotesBytes);
    if (begun != HistoryBegun::kByTheDaemon) {
      ChildOutcome init = s.Tool({"tolq", "init", made});
      EXPECT_EQ(init.code, 0) << said(init);
    }
    if (begun != HistoryBegun::kByTheTool) {
      base::Result<tolq::PackageCheckpoint> init = tolq::InitPackageHistory(base::Background(), made, "tester");
      EXPECT_TRUE(init.ok()) << init.error().message();
    }
    reimport(s, made, withAScene());
    ChildOutcome analysed = s.Tool({"bot", "analyze-all-scenes", made, "--provider", "mock", "--log-level", "warn"});
    EXPECT_EQ(analysed.code, 0) << said(analysed);
    EXPECT_FALSE(namesUnder(made + "/analysis").empty());
    if (command == "restore") {
      ChildOutcome later = s.Tool({"tolq", "checkpoint", made, "--message", "later"});
      EXPECT_EQ(later.code, 0) << said(later);
    }
    return made;
  });
  c.first = s.Git(c.pkg, {"rev-list", "--max-parents=0", "HEAD"});
  c.first_ledger = s.Git(c.pkg, {"show", c.first + ":story/ledger.json"});
  std::set<std::string> committed;
  for (const std::string& path : Lines(s.Git(c.pkg, {"ls-tree", "-r", "--name-only", c.first}))) {
    committed.insert(path);
  }
  for (const auto& [path, bytes] : storyFiles(c.pkg)) {
    if (committed.count(path) == 0) c.added.insert(path);
  }
  EXPECT_FALSE(c.added.empty());
  return c;
}

// Where the record of a rewind under way lies, and where an earlier
// release left it.
std::string recordPath(const std::string& pkg) { return pkg + "/.git/" + std::string(tolq::kStoryRewindRecordName); }
std::string legacyRecordPath(const std::string& pkg) {
  return pkg + "/" + std::string(tolq::kLegacyStoryRewindRecordPath);
}

// Neither a commit of the package nor a clone of it holds a rewind's
// record.
void expectNoRecordTravels(const Scratch& s, const std::string& pkg) {
  const std::string named = s.Git(pkg, {"log", "--all", "--name-only", "--format="});
  EXPECT_EQ(named.find(tolq::kStoryRewindRecordName), std::string::npos) << named;
  EXPECT_EQ(named.find(tolq::kLegacyStoryRewindRecordPath), std::string::npos) << named;
  const std::string clone = s.root() + "/clone of " + fs::path(pkg).filename().string();
  s.Git(s.work(), {"clone", "-q", pkg, clone});
  EXPECT_FALSE(Exists(recordPath(clone)));
  EXPECT_FALSE(Exists(legacyRecordPath(clone)));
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

// The end of a bound on every wait of a stand-in program, as a Python
// expression of time.monotonic(): past it the stand-in fails.
std::string pythonUntil() {
  return "time.monotonic() + " + std::to_string(base::ScaledBound(std::chrono::seconds(60)).count()) + " / 1000";
}

// Writes dir/name, an executable Python program, making dir first.
void writeProgram(const std::string& dir, const std::string& name, const std::string& python) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  ASSERT_FALSE(ec) << dir << ": " << ec.message();
  const std::string path = dir + "/" + name;
  WriteFile(path, "#!/usr/bin/env python3\n" + python);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

// Writes dir/git, a git for the front of the tool's PATH that hands every
// command to real (the real git's absolute path) but one whose arguments
// hold word, which it runs as run says: Python, given real, the arguments
// as args, the tool that ran it as parent, until (the end of a bound on
// every wait, past which the fake fails) and parent_gone(), which returns
// once the tool has ended.
void writeFakeGit(const std::string& dir, const std::string& real, const std::string& word, const std::string& run) {
  writeProgram(dir, "git",
               "import os, signal, subprocess, sys, time\n"
               "real = " +
                   pythonQuoted(real) +
                   "\n"
                   "args = sys.argv[1:]\n"
                   "if " +
                   pythonQuoted(word) +
                   " not in args:\n"
                   "    os.execv(real, [real] + args)\n"
                   "parent = os.getppid()\n"
                   "until = " +
                   pythonUntil() +
                   "\n"
                   "def parent_gone():\n"
                   "    while os.getppid() == parent:\n"
                   "        if time.monotonic() > until:\n"
                   "            sys.exit('git: the tool did not end')\n"
                   "        time.sleep(0.01)\n" +
                   run);
}

// The real git, for a fake to hand its commands to.
std::string realGit() {
  base::Result<std::string> real = base::LookPath("git");
  EXPECT_TRUE(real.ok()) << real.error().message();
  return real.ok() ? *real : "git";
}

// The PATH of this process, with dir first.
std::string pathWithFirst(const std::string& dir) {
  const char* path = std::getenv("PATH");
  return dir + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// A folder with no git in it, for a PATH of its own.
std::string noGitPath(const Scratch& s) {
  const std::string dir = s.root() + "/no git";
  fs::create_directories(dir);
  return dir;
}

// Each kind of change made since the checkpoint, and the user's files it
// leaves in the package (path and bytes) that the undo must keep.
struct ChangeCase {
  const char* row;
  std::function<void(const Scratch&, const std::string& pkg)> change;
  std::map<std::string, std::string> users;
  // The story check's words afterwards: "" when it passes.
  std::string check;
  // The change leaves a story file that differs from the snapshot the
  // ledger names (a hand edit), which the tool's checkpoint refuses: the
  // user's own Git commits it.
  bool differs = false;
};

const std::vector<ChangeCase>& changeCases() {
  static const auto* cases = new std::vector<ChangeCase>{
      {"AddedScene", [](const Scratch& s, const std::string& pkg) { reimport(s, pkg, withAScene()); }, {}, ""},
      {"RemovedScenes", [](const Scratch& s, const std::string& pkg) { reimport(s, pkg, withoutItsEnd()); }, {}, ""},
      {"EditedScreenplay",
       [](const Scratch& s, const std::string& pkg) {
         reimport(s, pkg, withAScene());
         WriteFile(pkg + "/text.fountain", "edited by hand\n");
       },
       {},
       "",
       true},
      {"StageOne",
       [](const Scratch& s, const std::string& pkg) {
         ChildOutcome o = s.Tool({"bot", "extract-entities", "--provider", "mock", pkg});
         ASSERT_EQ(o.code, 0) << said(o);
       },
       {},
       ""},
      {"Analysis",
       [](const Scratch& s, const std::string& pkg) {
         reimport(s, pkg, withAScene());
         ChildOutcome o = s.Tool({"bot", "analyze-all-scenes", pkg, "--provider", "mock", "--log-level", "warn"});
         ASSERT_EQ(o.code, 0) << said(o);
       },
       {},
       ""},
      {"UserFile",
       [](const Scratch& s, const std::string& pkg) {
         WriteFile(pkg + "/notes.txt", "mine\n");
         reimport(s, pkg, withAScene());
       },
       {{"notes.txt", "mine\n"}},
       ""},
      {"UserStoryFile",
       [](const Scratch& s, const std::string& pkg) {
         reimport(s, pkg, withoutItsEnd());
         WriteFile(pkg + "/story/notes.txt", "mine too\n");
       },
       {{"story/notes.txt", "mine too\n"}},
       std::string(kDiffers) + "story/notes.txt",
       true},
      {"IgnoredFile",
       [](const Scratch& s, const std::string& pkg) {
         reimport(s, pkg, withAScene());
         WriteFile(pkg + "/story/.DS_Store", "finder\n");
       },
       {{"story/.DS_Store", "finder\n"}},
       ""},
  };
  return *cases;
}

// A command and one kind of change it puts back.
struct ChangeRow {
  std::string command;
  size_t change = 0;  // in changeCases()
};

std::vector<ChangeRow> changeRows() {
  std::vector<ChangeRow> rows;
  for (const char* command : {"undo", "restore"}) {
    for (size_t i = 0; i < changeCases().size(); ++i) rows.push_back({command, i});
  }
  return rows;
}

class TolqRewindChangeTest : public testing::TestWithParam<ChangeRow> {};

// The change made since the checkpoint, checkpointed for a restore, then
// undone or restored by command through the program.
TEST_P(TolqRewindChangeTest, LeavesTheLedgersStory) {
  const std::string& command = GetParam().command;
  const ChangeCase& c = changeCases()[GetParam().change];
  Scratch s;
  const std::string pkg = initialisedPackage(s, "story.tolq");
  const std::string first = s.Git(pkg, {"rev-parse", "HEAD"});
  c.change(s, pkg);
  if (HasFatalFailure()) return;
  if (command == "restore") {
    ChildOutcome later = s.Tool({"tolq", "checkpoint", pkg, "--message", "later"});
    if (c.differs) {
      ASSERT_EQ(later.code, 1) << said(later);
      EXPECT_NE(later.err.find("from the snapshot the ledger names"), std::string::npos) << said(later);
      s.Git(pkg, {"add", "-A"});
      s.Git(pkg, {"-c", "user.name=Ana", "-c", "user.email=ana@example.invalid", "commit", "-q", "-m", "later"});
    } else {
      ASSERT_EQ(later.code, 0) << said(later);
    }
  }
  const std::set<std::string> history = namesUnder(pkg + "/history");
  const std::set<std::string> analysis = namesUnder(pkg + "/analysis");

  ChildOutcome o = s.Tool(rewindArgs(command, pkg, first));
  ASSERT_EQ(o.code, 0) << said(o);
  EXPECT_EQ(o.out, rewound(command));
  EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")), s.Git(pkg, {"show", first + ":story/ledger.json"}));
  EXPECT_EQ(storyCheck(pkg), c.check);
  for (const auto& [rel, bytes] : c.users) EXPECT_EQ(ReadFile(pkg + "/" + rel), bytes) << rel;
  EXPECT_TRUE(includes(namesUnder(pkg + "/history"), history)) << "a history file went";
  EXPECT_TRUE(includes(namesUnder(pkg + "/analysis"), analysis)) << "an analysis went";

  // The package takes the next changes.
  ChildOutcome again = s.Tool({"parser", "parse", "--output", pkg, script(s, "again.fountain", withAScene())});
  if (!c.check.empty()) {
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("story/notes.txt"), std::string::npos) << said(again);
    return;
  }
  EXPECT_EQ(again.code, 0) << said(again);
  extractAScene(s, pkg);
  EXPECT_EQ(storyCheck(pkg), "");
}

INSTANTIATE_TEST_SUITE_P(Changes, TolqRewindChangeTest, testing::ValuesIn(changeRows()),
                         [](const testing::TestParamInfo<ChangeRow>& info) {
                           return capitalised(info.param.command) + changeCases()[info.param.change].row;
                         });

// Where the tool's rewind stops: what the git first on its PATH does with
// Git's command.
enum class Stop {
  kKilledBefore,  // kills the tool instead of running it
  kCtrlC,         // puts back story/ledger.json alone, a Ctrl-C comes, and Git goes on to its end
  kCtrlCTwice,    // puts back story/ledger.json alone, then two Ctrl-Cs make the tool stop Git
  kKilledAfter,   // runs it whole, then kills the tool
};

// What the user does once the tool has stopped.
enum class UserStep {
  kEdited,     // notes.md rewritten, and an untracked file of the user's written
  kPutBack,    // `git reset --hard` to HEAD, and `git clean` of story/, graph/ and assets/
  kUntouched,  // nothing
};

// Who takes the package's story lock next.
enum class NextStep {
  kRead,        // `bot staleness --json`, with no git on its PATH
  kReimport,    // a re-import of the sample
  kCheckpoint,  // `tolq checkpoint`, which commits whatever stands there
  kAgain,       // the same command again
};

// The user's bytes written after the stop.
constexpr char kRewrittenNotes[] = "# Notes\n\nRewritten after the stop.\n";
constexpr char kDraft[] = "draft.md";
constexpr char kDraftBytes[] = "An untracked draft of the user's.\n";

struct StopRow {
  std::string command;
  Stop stop;
  UserStep user;
  NextStep next;
};

std::vector<StopRow> stopRows() {
  std::vector<StopRow> rows;
  for (const char* command : {"undo", "restore"}) {
    for (Stop stop : {Stop::kKilledBefore, Stop::kCtrlC, Stop::kCtrlCTwice, Stop::kKilledAfter}) {
      for (UserStep user : {UserStep::kEdited, UserStep::kPutBack, UserStep::kUntouched}) {
        for (NextStep next : {NextStep::kRead, NextStep::kReimport, NextStep::kCheckpoint, NextStep::kAgain}) {
          rows.push_back({command, stop, user, next});
        }
      }
    }
  }
  return rows;
}

std::string stopRowName(const testing::TestParamInfo<StopRow>& info) {
  const StopRow& r = info.param;
  const char* stop = r.stop == Stop::kKilledBefore ? "KillBefore"
                     : r.stop == Stop::kCtrlC      ? "CtrlC"
                     : r.stop == Stop::kCtrlCTwice ? "CtrlCTwice"
                                                   : "KillAfter";
  const char* user = r.user == UserStep::kEdited ? "Edit" : r.user == UserStep::kPutBack ? "PutBack" : "Idle";
  const char* next = r.next == NextStep::kRead         ? "Read"
                     : r.next == NextStep::kReimport   ? "Reimport"
                     : r.next == NextStep::kCheckpoint ? "Checkpoint"
                                                       : "Again";
  return capitalised(r.command) + stop + user + next;
}

// The checkout of the git that stops the tool's rewind; a Ctrl-C stop
// writes the tool's process id to ready once the ledger is back. Then, for
// one Ctrl-C, it waits until the tool has taken the signal and runs Git's
// command to its end; for two, it waits for the tool to stop it.
std::string stoppingCheckout(Stop stop, const std::string& ready) {
  const std::string ledger_alone =
      "subprocess.run([real] + args[:args.index('--') + 1] + ['story/ledger.json'], check=True)\n"
      "with open(" +
      pythonQuoted(ready + ".tmp") +
      ", 'w') as f:\n"
      "    f.write(str(parent))\n"
      "os.rename(" +
      pythonQuoted(ready + ".tmp") + ", " + pythonQuoted(ready) + ")\n";
  switch (stop) {
    case Stop::kKilledBefore:
      return "os.kill(parent, signal.SIGKILL)\nparent_gone()\n";
    case Stop::kCtrlC:
      // Taken: no longer pending for the tool as a whole.
      return ledger_alone +
             "def pending():\n"
             "    with open('/proc/%d/status' % parent) as f:\n"
             "        for line in f:\n"
             "            if line.startswith('ShdPnd:'):\n"
             "                return int(line.split()[1], 16) >> (signal.SIGINT - 1) & 1\n"
             "    return 0\n"
             "while not os.path.exists(" +
             pythonQuoted(ready + ".sent") +
             ") or pending():\n"
             "    if time.monotonic() > until:\n"
             "        sys.exit('git: the tool did not take the Ctrl-C')\n"
             "    time.sleep(0.01)\n"
             "sys.exit(subprocess.run([real] + args).returncode)\n";
    case Stop::kCtrlCTwice:
      return ledger_alone +
             "while time.monotonic() < until:\n"
             "    time.sleep(0.01)\n"
             "sys.exit('git: the tool did not stop me')\n";
    case Stop::kKilledAfter:
      return "subprocess.run([real] + args, check=True)\nos.kill(parent, signal.SIGKILL)\nparent_gone()\n";
  }
  return "";
}

// Runs the tool with args; once what it runs writes the tool's process id
// to ready, a Ctrl-C comes as from the terminal (SIGINT to the tool's
// process group, then ready.sent is made), and with twice a second one once
// the tool has taken the first. What the tool did.
ChildOutcome interruptedTool(Scratch& s, const std::vector<std::string>& args, const std::string& ready, bool twice) {
  std::future<ChildOutcome> run = std::async(std::launch::async, [&] { return s.Tool(args); });
  const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(60));
  while (!Exists(ready) && run.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout &&
         std::chrono::steady_clock::now() < until) {
  }
  if (Exists(ready)) {
    const pid_t tool = static_cast<pid_t>(std::stol(ReadFile(ready)));
    EXPECT_EQ(::kill(-tool, SIGINT), 0) << "kill -INT -" << tool;
    WriteFile(ready + ".sent", "");
    if (twice) {
      EXPECT_TRUE(base::SignalTaken(tool, SIGINT));
      EXPECT_EQ(::kill(-tool, SIGINT), 0) << "kill -INT -" << tool;
    }
  } else {
    ADD_FAILURE() << "the step to stop did not begin";
  }
  return run.get();
}

// Runs the tool with args, a git first on its PATH that stops its rewind
// as stop says; what the tool did.
ChildOutcome stoppedRewind(Scratch& s, const std::vector<std::string>& args, Stop stop) {
  const std::string bin = s.root() + "/stopping git";
  const std::string ready = s.root() + "/git is running";
  writeFakeGit(bin, realGit(), "checkout", stoppingCheckout(stop, ready));
  s.env()["PATH"] = pathWithFirst(bin);
  ChildOutcome stopped = stop != Stop::kCtrlC && stop != Stop::kCtrlCTwice
                             ? s.Tool(args)
                             : interruptedTool(s, args, ready, stop == Stop::kCtrlCTwice);
  s.env().erase("PATH");
  return stopped;
}

class TolqRewindStopTest : public testing::TestWithParam<StopRow> {};

// The command stopped, then the user's step and the next holder: a change
// made after the stop keeps its bytes; a package the stop left as it found
// it, or that the user put back, stays as it is; one that Git finished is
// finished; one that Git left cut short is refused by every story write,
// as after a hand edit, until the next undo or restore mends it; and the
// record goes, never committed or cloned.
TEST_P(TolqRewindStopTest, NextHolder) {
  const StopRow& row = GetParam();
  Scratch s;
  const ChangedPackage changed = changedPackage(s, row.command);
  if (HasFatalFailure()) return;
  const std::string& pkg = changed.pkg;
  const std::vector<std::string> rewind = rewindArgs(row.command, pkg, changed.first);
  const std::set<std::string> history = namesUnder(pkg + "/history");
  const std::set<std::string> analysis = namesUnder(pkg + "/analysis");
  const std::string head = s.Git(pkg, {"rev-parse", "HEAD"});
  const std::string changed_ledger = trimmed(ReadFile(pkg + "/story/ledger.json"));

  ChildOutcome stopped = stoppedRewind(s, rewind, row.stop);
  ASSERT_EQ(stopped.code, -1) << "the tool was not stopped: " << said(stopped);
  // One Ctrl-C waits for the rewind: the tool ends it whole, record gone,
  // and says so; a kill or a second Ctrl-C leaves the record.
  if (row.stop == Stop::kCtrlC) {
    EXPECT_FALSE(Exists(recordPath(pkg))) << "the rewind was not ended whole";
    EXPECT_EQ(storyCheck(pkg), "");
    expectGone(pkg, changed.added);
    EXPECT_NE(stopped.err.find("stopping once the " + row.command + " under way has ended"), std::string::npos)
        << said(stopped);
  } else {
    ASSERT_TRUE(Exists(recordPath(pkg))) << "no rewind was under way";
  }
  EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")) == changed.first_ledger, row.stop != Stop::kKilledBefore);
  // Git, lent the tool's hold of the story lock, ended before the tool
  // did: the tool waited for it on one Ctrl-C, and stopped it on two.
  if (row.stop == Stop::kCtrlC || row.stop == Stop::kCtrlCTwice) {
    EXPECT_EQ(base::FlockState(tolq::StoryLockPath(pkg)), "free") << "Git still runs";
  }

  switch (row.user) {
    case UserStep::kEdited:
      WriteFile(pkg + "/" + kNotes, kRewrittenNotes);
      WriteFile(pkg + "/" + kDraft, kDraftBytes);
      break;
    case UserStep::kPutBack:
      s.Git(pkg, {"reset", "-q", "--hard", head});
      s.Git(pkg, {"clean", "-fdq", "--", "story", "graph", "assets"});
      break;
    case UserStep::kUntouched:
      break;
  }
  // Git cut short, and not put back: the story files are neither as the
  // rewind found them nor as Git's command leaves them.
  const bool cut_short = row.stop == Stop::kCtrlCTwice && row.user != UserStep::kPutBack;
  // The story files as the rewind found them: it never began, or the user
  // reset a restore's package to the commit it had.
  const bool as_found = (row.stop == Stop::kKilledBefore && row.user != UserStep::kPutBack) ||
                        (row.user == UserStep::kPutBack && row.command == "restore");
  // Else the package is the first checkpoint's, by Git or by the user's
  // reset of an undo's package; where Git's command ran whole and its files
  // are as it left them, what the undone changes added is left for the
  // next holder to remove.
  const bool left_behind = row.stop == Stop::kKilledAfter && row.user != UserStep::kPutBack;
  const std::map<std::string, std::string> before = storyFiles(pkg);
  // Whether the command itself has run since the stop: it puts back
  // notes.md, a tracked file, as Git's command does.
  bool rewound_since = false;

  // The rewind run again, whole: the package is the first checkpoint's.
  auto rewindAgain = [&] {
    ChildOutcome again = s.Tool(rewind);
    EXPECT_EQ(again.code, 0) << said(again);
    EXPECT_EQ(again.out, rewound(row.command));
    EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")), changed.first_ledger);
    EXPECT_EQ(storyCheck(pkg), "");
    expectGone(pkg, changed.added);
    rewound_since = true;
  };
  // A story write refused as after a hand edit, naming a story file,
  // changing nothing.
  auto expectRefused = [&](const ChildOutcome& o) {
    EXPECT_EQ(o.code, 1) << said(o);
    const size_t at = o.err.find(kDiffers);
    ASSERT_NE(at, std::string::npos) << said(o);
    const std::string named = o.err.substr(at + std::string(kDiffers).size());
    EXPECT_TRUE(named.rfind("story/", 0) == 0 || named.rfind("text.fountain", 0) == 0 ||
                named.rfind("info.json", 0) == 0 || named.rfind("graph/", 0) == 0)
        << said(o);
    EXPECT_EQ(base::ChangedPaths(before, storyFiles(pkg)), std::set<std::string>()) << "a refused write changed a file";
  };

  switch (row.next) {
    case NextStep::kRead: {
      s.env()["PATH"] = noGitPath(s);
      ChildOutcome read = s.Tool({"bot", "staleness", "--json", pkg});
      s.env().erase("PATH");
      EXPECT_EQ(read.code, 0) << said(read);
      EXPECT_FALSE(Exists(recordPath(pkg))) << "the rewind's record is left";
      EXPECT_EQ(base::ChangedPaths(before, storyFiles(pkg)), left_behind ? changed.added : std::set<std::string>());
      EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")), as_found ? changed_ledger : changed.first_ledger);
      const std::string check = storyCheck(pkg);
      if (cut_short) {
        EXPECT_EQ(check.rfind(kDiffers, 0), 0u) << check;
      } else {
        EXPECT_EQ(check, "");
      }
      break;
    }
    case NextStep::kReimport: {
      ChildOutcome reimported = s.Tool({"parser", "parse", "--output", pkg, SampleFountain()});
      EXPECT_FALSE(Exists(recordPath(pkg))) << "the rewind's record is left";
      if (cut_short) {
        expectRefused(reimported);
      } else {
        EXPECT_EQ(reimported.code, 0) << said(reimported);
        // A re-import of the first script keeps what the scene more made
        // that outlives a scene (its location).
        if (!as_found) expectGone(pkg, changed.added);
        EXPECT_EQ(storyCheck(pkg), "");
      }
      break;
    }
    case NextStep::kCheckpoint: {
      // The checkpoint takes the story lock and judges the record first:
      // what it commits is the package as the judgment leaves it, never
      // the files of an undo half done, which it refuses, naming the
      // command that puts the story back. A package left as it stood may
      // have nothing to commit.
      ChildOutcome checkpoint = s.Tool({"tolq", "checkpoint", pkg, "--message", "next"});
      if (cut_short) {
        // One line, after the note of the record the checkpoint dropped.
        EXPECT_EQ(checkpoint.code, 1);
        EXPECT_EQ(checkpoint.out, "");
        const size_t at = checkpoint.err.find("✗ tolqCheckpointCmd: ");
        ASSERT_NE(at, std::string::npos) << said(checkpoint);
        const std::string refusal = checkpoint.err.substr(at);
        EXPECT_NE(refusal.find(" story files differ from the snapshot the ledger names ("), std::string::npos)
            << refusal;
        // The mend: an undo where Git's index still holds the last
        // checkpoint's story; the stopped restore's Git gave the index the
        // first checkpoint's ledger, so there a restore of the last one.
        if (row.command == "undo") {
          EXPECT_NE(refusal.find("nothing is committed; run zarnu-tools tolq undo "), std::string::npos) << refusal;
        } else {
          EXPECT_NE(refusal.find("nothing is committed; run zarnu-tools tolq restore "), std::string::npos) << refusal;
          EXPECT_NE(refusal.find(" --checkpoint " + head + " to put back"), std::string::npos) << refusal;
        }
        // What the stop left is the history's: the mend alone, which says
        // what it discards, and no step for edits of the user's own.
        EXPECT_TRUE(
            refusal.ends_with(" to put back the story of the last checkpoint, discarding every change made since\n"))
            << refusal;
        EXPECT_EQ(refusal.find("outside Zarnu"), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find("no story file"), std::string::npos) << refusal;
        EXPECT_EQ(std::count(refusal.begin(), refusal.end(), '\n'), 1) << refusal;
        EXPECT_EQ(s.Git(pkg, {"rev-parse", "HEAD"}), head) << "the refused checkpoint committed";
      } else if (checkpoint.code != 0) {
        EXPECT_TRUE(checkpoint.err.ends_with("✗ tolqCheckpointCmd: nothing to commit\n")) << said(checkpoint);
      }
      EXPECT_FALSE(Exists(recordPath(pkg))) << "the rewind's record is left";
      EXPECT_EQ(base::ChangedPaths(before, storyFiles(pkg)), left_behind ? changed.added : std::set<std::string>());
      const std::string check = storyCheck(pkg);
      if (cut_short) {
        EXPECT_EQ(check.rfind(kDiffers, 0), 0u) << check;
      } else {
        EXPECT_EQ(s.Git(pkg, {"status", "--porcelain", "--", "text.fountain", "info.json", "story", "graph", "assets"}),
                  "");
        EXPECT_EQ(check, "");
      }
      break;
    }
    case NextStep::kAgain:
      rewindAgain();
      break;
  }
  if (HasFatalFailure()) return;
  if (row.user == UserStep::kEdited) {
    EXPECT_EQ(ReadFile(pkg + "/" + kNotes), rewound_since ? kNotesBytes : kRewrittenNotes);
    EXPECT_EQ(ReadFile(pkg + "/" + kDraft), kDraftBytes);
  }

  // Git cut short: every story write refuses until the next undo or
  // restore mends the package.
  if (cut_short && row.next == NextStep::kRead) {
    expectRefused(s.Tool({"parser", "parse", "--output", pkg, SampleFountain()}));
  }
  if (cut_short && row.next == NextStep::kCheckpoint) {
    // The command the refused checkpoint named puts back the last
    // checkpoint's story: the first checkpoint's for an undo's package,
    // the later one's for a restore's.
    ChildOutcome mended =
        row.command == "undo" ? s.Tool({"tolq", "undo", pkg}) : s.Tool({"tolq", "restore", pkg, "--checkpoint", head});
    EXPECT_EQ(mended.code, 0) << said(mended);
    EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")),
              row.command == "undo" ? changed.first_ledger : changed_ledger);
    EXPECT_EQ(storyCheck(pkg), "");
    rewound_since = true;
  } else if (cut_short && row.next != NextStep::kAgain) {
    rewindAgain();
  }
  if (HasFatalFailure()) return;

  // The package takes the next changes, and keeps what is not a story file.
  ChildOutcome reimported =
      s.Tool({"parser", "parse", "--output", pkg, script(s, "shorter.fountain", withoutItsEnd())});
  EXPECT_EQ(reimported.code, 0) << said(reimported);
  ChildOutcome checkpoint = s.Tool({"tolq", "checkpoint", pkg, "--message", "after the stop"});
  EXPECT_EQ(checkpoint.code, 0) << said(checkpoint);
  extractAScene(s, pkg);
  EXPECT_EQ(storyCheck(pkg), "");
  EXPECT_TRUE(includes(namesUnder(pkg + "/history"), history)) << "a history file went";
  EXPECT_TRUE(includes(namesUnder(pkg + "/analysis"), analysis)) << "an analysis went";
  if (row.user == UserStep::kEdited) {
    EXPECT_EQ(ReadFile(pkg + "/" + kDraft), kDraftBytes);
  }
  EXPECT_FALSE(Exists(recordPath(pkg))) << "the rewind's record is left";
  expectNoRecordTravels(s, pkg);
}

INSTANTIATE_TEST_SUITE_P(Stops, TolqRewindStopTest, testing::ValuesIn(stopRows()), stopRowName);

// Writes dir/git-lfs, a Git LFS for the front of the PATH of the tool's
// Git that hands every command to real but its long-running filter, which
// it stands between Git and real's: asked to write a file of history/
// into the working tree, it writes the process id of the tool (the first
// of its ancestors outside Git's process group) to ready, sends the tool's
// process group a Ctrl-C, as a terminal does, and goes on.
void writeHistoryStoppingLfs(const std::string& dir, const std::string& real, const std::string& ready) {
  writeProgram(dir, "git-lfs",
               "import os, signal, subprocess, sys\n"
               "real = " +
                   pythonQuoted(real) +
                   "\n"
                   "ready = " +
                   pythonQuoted(ready) +
                   "\n"
                   "args = sys.argv[1:]\n"
                   "if args[:1] != ['filter-process']:\n"
                   "    os.execv(real, [real] + args)\n"
                   "lfs = subprocess.Popen([real] + args, stdin=subprocess.PIPE)\n"
                   "given = sys.stdin.buffer\n"
                   "command = b''\n"
                   "while True:\n"
                   "    head = given.read(4)\n"
                   "    if len(head) < 4:\n"
                   "        break\n"
                   "    size = int(head, 16)\n"
                   "    body = given.read(size - 4) if size > 4 else b''\n"
                   "    if body.startswith(b'command='):\n"
                   "        command = body\n"
                   "    elif command == b'command=smudge\\n' and body.startswith(b'pathname=history/'):\n"
                   "        tool = os.getppid()\n"
                   "        while os.getpgid(tool) == os.getpgid(0):\n"
                   "            with open('/proc/%d/stat' % tool) as f:\n"
                   "                stat = f.read()\n"
                   "            tool = int(stat[stat.rindex(')') + 2:].split()[1])\n"
                   "        with open(ready + '.tmp', 'w') as f:\n"
                   "            f.write(str(tool))\n"
                   "        if not os.path.exists(ready):\n"
                   "            os.rename(ready + '.tmp', ready)\n"
                   "            os.killpg(tool, signal.SIGINT)\n"
                   "    lfs.stdin.write(head + body)\n"
                   "    lfs.stdin.flush()\n"
                   "lfs.stdin.close()\n"
                   "sys.exit(lfs.wait())\n");
}

// Puts first on the tool's PATH a Git LFS that stops the tool the moment
// Git would write a file of history/ (writeHistoryStoppingLfs); *ready is
// the file it writes then.
void watchHistorySmudges(Scratch& s, std::string* ready) {
  base::Result<std::string> real = base::LookPath("git-lfs");
  ASSERT_TRUE(real.ok()) << real.error().message();
  const std::string bin = s.root() + "/stopping git-lfs";
  *ready = s.root() + "/git-lfs is asked for a history file";
  writeHistoryStoppingLfs(bin, *real, *ready);
  s.env()["PATH"] = pathWithFirst(bin);
}

// A copy of the folder from, made as `cp -a` makes it: every file keeps
// its bytes and times, and gets an inode of its own.
void copyPackage(const std::string& from, const std::string& to) {
  base::ChildSpec cp;
  cp.argv = {"cp", "-a", "--", from, to};
  base::Error err = base::RunChild(base::Background(), cp);
  ASSERT_FALSE(err) << "cp -a: " << err.message();
}

// The status letters of what the last commit changed below history/, by
// path.
std::map<std::string, std::string> historyCommitted(const Scratch& s, const std::string& pkg) {
  std::map<std::string, std::string> out;
  for (const std::string& line :
       Lines(s.Git(pkg, {"diff", "--name-status", "--no-renames", "HEAD~1", "HEAD", "--", "history"}))) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) out[line.substr(tab + 1)] = line.substr(0, tab);
  }
  return out;
}

// A command, who began the package's history, and whether it runs on a
// copy of the package.
struct CopiedRow {
  std::string command;
  HistoryBegun begun;
  bool copied = true;
};

class TolqRewindCopiedTest : public testing::TestWithParam<CopiedRow> {};

// A package copied with `cp -a` (a backup, a move to another disk, a
// synced folder) keeps its bytes and none of the file information Git's
// index holds of its files; a restore of a checkpoint from before the
// daemon took the history over finds every history file's entry there in
// another form (its bytes, where the index holds a Git LFS pointer). The
// undo or the restore removes and writes no file of history/; where Git
// LFS filters history/, a Ctrl-C the moment Git would write one of its
// files (a Git LFS first on Git's PATH stops there) never comes. Every
// history file stays whole and untouched, and the next undo, re-import and
// checkpoint answer, the checkpoint's commit only adding history files
// (or, after the taken-over restore, holding each as its bytes again).
TEST_P(TolqRewindCopiedTest, WritesNoHistoryFile) {
  const CopiedRow& row = GetParam();
  Scratch s;
  const ChangedPackage changed = changedPackage(s, row.command, row.begun);
  if (HasFatalFailure()) return;
  std::string pkg = changed.pkg;
  if (row.copied) {
    pkg = s.work() + "/copied story.tolq";
    copyPackage(changed.pkg, pkg);
  }
  if (HasFatalFailure()) return;
  const std::map<std::string, std::string> history = filesUnder(pkg + "/history");
  const std::map<std::string, std::string> marks = base::FileMarksOf(pkg + "/history");
  ASSERT_FALSE(history.empty());

  std::string ready;
  watchHistorySmudges(s, &ready);
  if (HasFatalFailure()) return;
  ChildOutcome o = s.Tool(rewindArgs(row.command, pkg, changed.first));
  s.env().erase("PATH");
  EXPECT_FALSE(Exists(ready)) << "Git was about to write a history file";
  EXPECT_EQ(o.code, 0) << said(o);
  EXPECT_EQ(base::ChangedPaths(history, filesUnder(pkg + "/history")), std::set<std::string>())
      << "a history file is not whole";
  EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(pkg + "/history")), std::set<std::string>())
      << "a history file was written";
  if (o.code == 0) {
    EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")), changed.first_ledger);
    EXPECT_EQ(storyCheck(pkg), "");
  }

  ChildOutcome undo = s.Tool({"tolq", "undo", pkg});
  EXPECT_EQ(undo.code, 0) << said(undo);
  ChildOutcome reimported = s.Tool({"parser", "parse", "--output", pkg, script(s, "again.fountain", withAScene())});
  EXPECT_EQ(reimported.code, 0) << said(reimported);
  ChildOutcome checkpoint = s.Tool({"tolq", "checkpoint", pkg, "--message", "after the copy"});
  EXPECT_EQ(checkpoint.code, 0) << said(checkpoint);
  const std::map<std::string, std::string> now = filesUnder(pkg + "/history");
  EXPECT_TRUE(std::includes(now.begin(), now.end(), history.begin(), history.end())) << "a history file is not whole";
  EXPECT_EQ(s.Git(pkg, {"status", "--porcelain", "--", "history"}), "") << "the commit does not hold history/";
  const std::map<std::string, std::string> committed = historyCommitted(s, pkg);
  EXPECT_FALSE(committed.empty());
  const bool reformed = row.begun == HistoryBegun::kTakenOver && row.command == "restore";
  for (const auto& [path, status] : committed) {
    EXPECT_TRUE(status == "A" || (reformed && status == "M")) << status << " " << path;
  }
  EXPECT_EQ(storyCheck(pkg), "");
}

std::string copiedRowName(const testing::TestParamInfo<CopiedRow>& info) {
  const char* begun = info.param.begun == HistoryBegun::kByTheDaemon ? "HistoryInGitLfs"
                      : info.param.begun == HistoryBegun::kTakenOver ? "HistoryTakenOver"
                                                                     : "";
  return capitalised(info.param.command) + begun;
}

INSTANTIATE_TEST_SUITE_P(
    Copies, TolqRewindCopiedTest,
    testing::Values(CopiedRow{"undo", HistoryBegun::kByTheTool}, CopiedRow{"restore", HistoryBegun::kByTheTool},
                    CopiedRow{"undo", HistoryBegun::kByTheDaemon}, CopiedRow{"restore", HistoryBegun::kByTheDaemon},
                    CopiedRow{"undo", HistoryBegun::kTakenOver}, CopiedRow{"restore", HistoryBegun::kTakenOver}),
    copiedRowName);
INSTANTIATE_TEST_SUITE_P(InPlace, TolqRewindCopiedTest,
                         testing::Values(CopiedRow{"undo", HistoryBegun::kTakenOver, false},
                                         CopiedRow{"restore", HistoryBegun::kTakenOver, false}),
                         copiedRowName);

// The history files of the package's last commit that Git holds with no
// bytes (a file committed empty: Git LFS makes no pointer of one).
std::set<std::string> committedEmpty(const Scratch& s, const std::string& pkg) {
  std::set<std::string> out;
  // "<mode> <type> <object> <size>\t<path>"
  for (const std::string& line : Lines(s.Git(pkg, {"ls-tree", "-r", "-l", "HEAD", "--", "history"}))) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos && line.substr(line.rfind(' ', tab) + 1, tab - line.rfind(' ', tab) - 1) == "0") {
      out.insert(line.substr(tab + 1));
    }
  }
  return out;
}

// How a package is copied before its round trip: not at all, or as a
// user's backup or move makes it, each file with its bytes and a new inode
// (and, but for `cp -a`, other times).
enum class Copy { kNone, kCpA, kCpR, kTar };

void copyBy(Copy how, const std::string& from, const std::string& to) {
  base::ChildSpec copy;
  switch (how) {
    case Copy::kNone:
      return;
    case Copy::kCpA:
      copyPackage(from, to);
      return;
    case Copy::kCpR:
      copy.argv = {"cp", "-r", "--", from, to};
      break;
    case Copy::kTar:
      copy.argv = {"sh", "-c", "mkdir -- \"$2\" && tar -C \"$1\" -cf - . | tar -C \"$2\" -xf -", "sh", from, to};
      break;
  }
  base::Error err = base::RunChild(base::Background(), copy);
  ASSERT_FALSE(err) << err.message();
}

// A round trip: who began the package's history, how it is copied first,
// whether two of its history objects are as the restore back of an
// earlier release left them, and whether the newest checkpoint lacks
// scenes that the first holds (a re-import of a shorter script since).
struct RoundTripRow {
  const char* name;
  HistoryBegun begun;
  Copy copy = Copy::kNone;
  bool corrupted = false;
  bool shortened = false;
};

class TolqRewindRoundTripTest : public testing::TestWithParam<RoundTripRow> {};

// A restore to the first checkpoint, then back to the newest. Where the
// daemon took over a history that `tolq init` began, the first restore
// leaves that checkpoint's attributes, which keep history/ out of Git LFS,
// and the restore back finds every history entry a Git LFS pointer there.
// Neither removes, writes or smudges a history file; every history file
// holds the bytes its name gives (an object holding its pointer's text or
// emptied by a stop is mended by the first restore, which names it), Git
// finds nothing changed (no index entry is left of the scenes that the
// first restore put back and the restore back removed), and a re-import
// and a checkpoint answer.
TEST_P(TolqRewindRoundTripTest, LeavesEveryHistoryFileAndGitsIndexAsTheyStand) {
  const RoundTripRow& row = GetParam();
  Scratch s;
  const ChangedPackage changed = changedPackage(s, "restore", row.begun);
  if (HasFatalFailure()) return;
  std::string pkg = changed.pkg;
  if (row.copy != Copy::kNone) {
    pkg = s.work() + "/copied story.tolq";
    copyBy(row.copy, changed.pkg, pkg);
  }
  if (HasFatalFailure()) return;
  if (row.shortened) {
    reimport(s, pkg, withoutItsEnd());
    ChildOutcome shorter = s.Tool({"tolq", "checkpoint", pkg, "--message", "shorter"});
    ASSERT_EQ(shorter.code, 0) << said(shorter);
  }
  const std::string newest = s.Git(pkg, {"rev-parse", "HEAD"});
  const std::string newest_ledger = trimmed(ReadFile(pkg + "/story/ledger.json"));
  std::vector<std::string> mended;
  if (row.corrupted) {
    const std::vector<std::string> objects =
        Lines(s.Git(pkg, {"ls-tree", "-r", "--name-only", changed.first, "--", "history/blobs"}));
    ASSERT_GE(objects.size(), 2u);
    WriteFile(pkg + "/" + objects[0], s.Git(pkg, {"show", "HEAD:" + objects[0]}) + "\n");
    WriteFile(pkg + "/" + objects[1], "");
    mended = {objects[0], objects[1]};
  }
  std::map<std::string, std::string> marks = base::FileMarksOf(pkg + "/history");
  for (const std::string& path : mended) marks.erase(path.substr(std::string("history/").size()));

  std::string ready;
  watchHistorySmudges(s, &ready);
  if (HasFatalFailure()) return;
  ChildOutcome there = s.Tool({"tolq", "restore", pkg, "--checkpoint", changed.first});
  ChildOutcome back = s.Tool({"tolq", "restore", pkg, "--checkpoint", newest});
  s.env().erase("PATH");
  EXPECT_FALSE(Exists(ready)) << "Git was about to write a history file";
  ASSERT_EQ(there.code, 0) << said(there);
  std::string answer = rewound("restore");
  if (!mended.empty()) {
    answer = "{\n  \"op\": \"project.restore\",\n  \"mendedHistoryFiles\": [\n    \"" + mended[0] + "\",\n    \"" +
             mended[1] + "\"\n  ]\n}\n";
  }
  EXPECT_EQ(there.out, answer);
  ASSERT_EQ(back.code, 0) << said(back);
  EXPECT_EQ(back.out, rewound("restore"));
  std::map<std::string, std::string> now = base::FileMarksOf(pkg + "/history");
  for (const std::string& path : mended) now.erase(path.substr(std::string("history/").size()));
  EXPECT_EQ(base::ChangedPaths(marks, now), std::set<std::string>()) << "a history file was written or removed";
  EXPECT_EQ(tolq::historytest::MisnamedHistoryFiles(pkg), std::set<std::string>());
  // The user's notes, which the daemon's takeover stopped tracking, are
  // put back by the first restore and stay, with their entry.
  const bool notes_back = !s.Git(pkg, {"ls-tree", "--name-only", changed.first, "--", kNotes}).empty() &&
                          s.Git(pkg, {"ls-tree", "--name-only", newest, "--", kNotes}).empty();
  EXPECT_EQ(s.Git(pkg, {"status", "--porcelain"}), notes_back ? "A  " + std::string(kNotes) : "");
  EXPECT_EQ(ReadFile(pkg + "/" + kNotes), kNotesBytes);
  EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")), newest_ledger);
  EXPECT_EQ(storyCheck(pkg), "");

  reimport(s, pkg, row.shortened ? withAScene() : withoutItsEnd());
  ChildOutcome checkpoint = s.Tool({"tolq", "checkpoint", pkg, "--message", "after the round trip"});
  EXPECT_EQ(checkpoint.code, 0) << said(checkpoint);
  EXPECT_EQ(tolq::historytest::MisnamedHistoryFiles(pkg), std::set<std::string>());
  EXPECT_EQ(committedEmpty(s, pkg), std::set<std::string>());
  EXPECT_EQ(s.Git(pkg, {"status", "--porcelain", "--", "history"}), "");
  EXPECT_EQ(storyCheck(pkg), "");
}

INSTANTIATE_TEST_SUITE_P(RoundTrips, TolqRewindRoundTripTest,
                         testing::Values(RoundTripRow{"TakenOverInPlace", HistoryBegun::kTakenOver},
                                         RoundTripRow{"TakenOverCopiedByCpA", HistoryBegun::kTakenOver, Copy::kCpA},
                                         RoundTripRow{"TakenOverCopiedByCpR", HistoryBegun::kTakenOver, Copy::kCpR},
                                         RoundTripRow{"TakenOverCopiedByTar", HistoryBegun::kTakenOver, Copy::kTar},
                                         RoundTripRow{"TakenOverAndCorrupted", HistoryBegun::kTakenOver, Copy::kNone,
                                                      true},
                                         RoundTripRow{"BegunByTheDaemonShortenedSince", HistoryBegun::kByTheDaemon,
                                                      Copy::kNone, false, true}),
                         [](const testing::TestParamInfo<RoundTripRow>& info) { return std::string(info.param.name); });

// Two Ctrl-Cs while the restore back to the newest checkpoint of a
// taken-over history sets the history's index entries (a git first on the
// tool's PATH runs that command, then waits until the tool stops it):
// every history file keeps the bytes it held and is not written. The same
// restore then answers, and a re-import of a changed script and a
// checkpoint answer, with every history file whole and none committed
// empty.
TEST(TolqRewindRoundTripStopTest, TwoCtrlCsInTheHistoryStepLeaveEveryHistoryFileWhole) {
  Scratch s;
  const ChangedPackage changed = changedPackage(s, "restore", HistoryBegun::kTakenOver);
  if (HasFatalFailure()) return;
  const std::string& pkg = changed.pkg;
  const std::string newest = s.Git(pkg, {"rev-parse", "HEAD"});
  ChildOutcome there = s.Tool({"tolq", "restore", pkg, "--checkpoint", changed.first});
  ASSERT_EQ(there.code, 0) << said(there);
  const std::map<std::string, std::string> history = filesUnder(pkg + "/history");
  const std::map<std::string, std::string> marks = base::FileMarksOf(pkg + "/history");

  const std::string bin = s.root() + "/stopping git";
  const std::string ready = s.root() + "/the history entries are set";
  writeFakeGit(bin, realGit(), "--index-info",
               "subprocess.run([real] + args, check=True)\n"
               "with open(" +
                   pythonQuoted(ready + ".tmp") +
                   ", 'w') as f:\n"
                   "    f.write(str(parent))\n"
                   "os.rename(" +
                   pythonQuoted(ready + ".tmp") + ", " + pythonQuoted(ready) +
                   ")\n"
                   "while time.monotonic() < until:\n"
                   "    time.sleep(0.01)\n"
                   "sys.exit('git: the tool did not stop me')\n");
  if (HasFatalFailure()) return;
  s.env()["PATH"] = pathWithFirst(bin);
  const std::vector<std::string> back = {"tolq", "restore", pkg, "--checkpoint", newest};
  ChildOutcome stopped = interruptedTool(s, back, ready, true);
  s.env().erase("PATH");
  EXPECT_EQ(stopped.code, -1) << "the tool was not stopped: " << said(stopped);
  EXPECT_EQ(base::ChangedPaths(history, filesUnder(pkg + "/history")), std::set<std::string>())
      << "a history file lost its bytes";
  EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(pkg + "/history")), std::set<std::string>())
      << "a history file was written";

  ChildOutcome again = s.Tool(back);
  EXPECT_EQ(again.code, 0) << said(again);
  EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(pkg + "/history")), std::set<std::string>())
      << "a history file was written";
  EXPECT_EQ(tolq::historytest::MisnamedHistoryFiles(pkg), std::set<std::string>());
  EXPECT_EQ(s.Git(pkg, {"status", "--porcelain", "--", "history", "story", "text.fountain"}), "");
  reimport(s, pkg, withoutItsEnd());
  ChildOutcome checkpoint = s.Tool({"tolq", "checkpoint", pkg, "--message", "after the stop"});
  EXPECT_EQ(checkpoint.code, 0) << said(checkpoint);
  EXPECT_EQ(tolq::historytest::MisnamedHistoryFiles(pkg), std::set<std::string>());
  EXPECT_EQ(committedEmpty(s, pkg), std::set<std::string>());
  EXPECT_EQ(storyCheck(pkg), "");
}

// The format marker damaged by hand or by a stop: garbage, cut short, or
// emptied. A checkpoint refuses it, naming the file and the undo; the undo
// puts back the index's marker, after which a re-import and a checkpoint
// answer and the commit holds a marker; a restore of the newest checkpoint
// over the same damage puts it back too.
TEST(TolqRewindMarkerTest, ADamagedMarkerIsPutBackAndNeverCommitted) {
  constexpr char kMarker[] = "history/format.json";
  Scratch s;
  const ChangedPackage changed = changedPackage(s, "restore");
  if (HasFatalFailure()) return;
  const std::string& pkg = changed.pkg;
  const std::string marker = s.Git(pkg, {"show", std::string("HEAD:") + kMarker});
  ASSERT_EQ(marker.rfind("{\"schemaVersion\":\"tolq.package-format.v1\"", 0), 0u) << marker;
  const struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"garbage", "garbage\n"},
      {"cut short", marker.substr(0, marker.size() / 2)},
      {"emptied", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = s.Git(pkg, {"rev-parse", "HEAD"});
    WriteFile(pkg + "/" + kMarker, c.bytes);
    ChildOutcome refused = s.Tool({"tolq", "checkpoint", pkg});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find(std::string(kMarker) +
                               " is not a tolq.package-format.v1 marker: a checkpoint does "
                               "not commit it; run zarnu-tools tolq undo " +
                               base::ShellWord(pkg) + " to put back the last checkpoint's marker"),
              std::string::npos)
        << said(refused);
    EXPECT_EQ(s.Git(pkg, {"rev-parse", "HEAD"}), head) << "the refused checkpoint committed";

    ChildOutcome undo = s.Tool({"tolq", "undo", pkg});
    ASSERT_EQ(undo.code, 0) << said(undo);
    EXPECT_NE(undo.out.find(kMarker), std::string::npos) << undo.out;
    EXPECT_EQ(ReadFile(pkg + "/" + kMarker), s.Git(pkg, {"show", std::string(":") + kMarker}));

    WriteFile(pkg + "/" + kMarker, c.bytes);
    ChildOutcome restore = s.Tool({"tolq", "restore", pkg, "--checkpoint", head});
    ASSERT_EQ(restore.code, 0) << said(restore);
    EXPECT_EQ(ReadFile(pkg + "/" + kMarker), s.Git(pkg, {"show", std::string("HEAD:") + kMarker}));

    reimport(s, pkg, std::string(c.name) == "garbage" ? withoutItsEnd() : withAScene() + "\nMore, " + c.name + ".\n");
    ChildOutcome checkpoint = s.Tool({"tolq", "checkpoint", pkg, "--message", c.name});
    ASSERT_EQ(checkpoint.code, 0) << said(checkpoint);
    EXPECT_EQ(s.Git(pkg, {"show", std::string("HEAD:") + kMarker}).rfind("{\"schemaVersion\"", 0), 0u);
    EXPECT_EQ(storyCheck(pkg), "");
  }
}

// Who takes the package after an earlier release left its record in the
// package.
enum class OldRecordNext { kRead, kReimport, kUndo, kRestore };

class TolqRewindOldRecordTest : public testing::TestWithParam<OldRecordNext> {};

// A record an earlier release left at its old path, committed since by a
// checkpoint, is removed by the next holder, which needs no Git for it:
// a read or a re-import with no git on its PATH, an undo or a restore.
TEST_P(TolqRewindOldRecordTest, RemovedWithoutGit) {
  Scratch s;
  const ChangedPackage changed = changedPackage(s, "restore");
  if (HasFatalFailure()) return;
  const std::string& pkg = changed.pkg;
  WriteFile(legacyRecordPath(pkg), "{\"schemaVersion\": \"tolq.story-rewind.v1\", \"op\": \"undo\"}\n");
  s.Git(pkg, {"add", "--", std::string(tolq::kLegacyStoryRewindRecordPath)});
  s.Git(pkg, {"commit", "-q", "-m", "an earlier release's checkpoint"});
  const std::map<std::string, std::string> before = storyFiles(pkg);

  switch (GetParam()) {
    case OldRecordNext::kRead: {
      s.env()["PATH"] = noGitPath(s);
      ChildOutcome read = s.Tool({"bot", "staleness", "--json", pkg});
      s.env().erase("PATH");
      EXPECT_EQ(read.code, 0) << said(read);
      EXPECT_EQ(base::ChangedPaths(before, storyFiles(pkg)), std::set<std::string>());
      break;
    }
    case OldRecordNext::kReimport: {
      s.env()["PATH"] = noGitPath(s);
      ChildOutcome reimported = s.Tool({"parser", "parse", "--output", pkg, SampleFountain()});
      s.env().erase("PATH");
      EXPECT_EQ(reimported.code, 0) << said(reimported);
      break;
    }
    case OldRecordNext::kUndo:
    case OldRecordNext::kRestore: {
      const std::string command = GetParam() == OldRecordNext::kUndo ? "undo" : "restore";
      ChildOutcome o = s.Tool(rewindArgs(command, pkg, changed.first));
      EXPECT_EQ(o.code, 0) << said(o);
      EXPECT_EQ(o.out, rewound(command));
      break;
    }
  }
  // An undo puts back the index's copy of the record, as Git's command
  // puts back every tracked file; the next holder removes it again.
  if (GetParam() != OldRecordNext::kUndo) {
    EXPECT_FALSE(Exists(legacyRecordPath(pkg))) << "the earlier release's record is left";
  }
  s.env()["PATH"] = noGitPath(s);
  ChildOutcome read = s.Tool({"bot", "staleness", "--json", pkg});
  s.env().erase("PATH");
  EXPECT_EQ(read.code, 0) << said(read);
  EXPECT_FALSE(Exists(legacyRecordPath(pkg))) << "the earlier release's record is left";
  EXPECT_EQ(storyCheck(pkg), "");
  // Once a checkpoint has committed its removal, no undo brings it back.
  ChildOutcome checkpoint = s.Tool({"tolq", "checkpoint", pkg, "--message", "without the record"});
  EXPECT_EQ(checkpoint.code, 0) << said(checkpoint);
  ChildOutcome undo = s.Tool({"tolq", "undo", pkg});
  EXPECT_EQ(undo.code, 0) << said(undo);
  EXPECT_FALSE(Exists(legacyRecordPath(pkg))) << "the earlier release's record is back";
}

std::string oldRecordRowName(const testing::TestParamInfo<OldRecordNext>& info) {
  const char* const names[] = {"Read", "Reimport", "Undo", "Restore"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(OldRecords, TolqRewindOldRecordTest,
                         testing::Values(OldRecordNext::kRead, OldRecordNext::kReimport, OldRecordNext::kUndo,
                                         OldRecordNext::kRestore),
                         oldRecordRowName);

// How the git first on the tool's PATH fails its test of the top folder.
struct TopLevelRow {
  std::string command;
  bool killed;  // else it ends with status 128
};

class TolqRewindTopLevelTest : public testing::TestWithParam<TopLevelRow> {};

// The undo or restore fails in Git's words before anything changes, and
// the package takes the next change.
TEST_P(TolqRewindTopLevelTest, FailsTheCommand) {
  const TopLevelRow& row = GetParam();
  Scratch s;
  const ChangedPackage changed = changedPackage(s, row.command);
  if (HasFatalFailure()) return;
  const std::string& pkg = changed.pkg;
  const std::map<std::string, std::string> before = storyFiles(pkg);
  const std::string bin = s.root() + "/failing git";
  writeFakeGit(bin, realGit(), "--show-toplevel",
               row.killed ? "os.kill(os.getpid(), signal.SIGKILL)\n"
                          : "sys.stderr.write('fatal: cannot tell the top folder\\n')\nsys.exit(128)\n");
  if (HasFatalFailure()) return;

  s.env()["PATH"] = pathWithFirst(bin);
  ChildOutcome o = s.Tool(rewindArgs(row.command, pkg, changed.first));
  s.env().erase("PATH");
  const std::string git =
      row.killed ? "git: signal: killed: " : "git: exit status 128: fatal: cannot tell the top folder";
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, row.command == "undo" ? "✗ tolqUndoCmd: git checkout: " + git + "\n"
                                         : "✗ tolqRestoreCmd: git checkout " + changed.first + ": " + git + "\n");
  EXPECT_EQ(base::ChangedPaths(before, storyFiles(pkg)), std::set<std::string>());
  EXPECT_EQ(ReadFile(pkg + "/" + kNotes), kNotesBytes);
  EXPECT_FALSE(Exists(recordPath(pkg)));
  reimport(s, pkg, withoutItsEnd());
  EXPECT_EQ(storyCheck(pkg), "");
}

INSTANTIATE_TEST_SUITE_P(TopLevels, TolqRewindTopLevelTest,
                         testing::Values(TopLevelRow{"undo", true}, TopLevelRow{"undo", false},
                                         TopLevelRow{"restore", true}, TopLevelRow{"restore", false}),
                         [](const testing::TestParamInfo<TopLevelRow>& info) {
                           return capitalised(info.param.command) + (info.param.killed ? "GitKilled" : "Status128");
                         });

class TolqRewindIndexLockTest : public testing::TestWithParam<std::string> {};

// Git's index lock file, held by another Git or left by a killed one: the
// undo or restore fails naming the file to remove, in one line, before
// anything changes; once it is gone, the command runs.
TEST_P(TolqRewindIndexLockTest, NamesTheLockFile) {
  const std::string& command = GetParam();
  Scratch s;
  const ChangedPackage changed = changedPackage(s, command);
  if (HasFatalFailure()) return;
  const std::string& pkg = changed.pkg;
  const std::map<std::string, std::string> before = storyFiles(pkg);
  const std::string lock = pkg + "/.git/index.lock";
  WriteFile(lock, "");

  ChildOutcome o = s.Tool(rewindArgs(command, pkg, changed.first));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  const std::string prefix =
      command == "undo" ? "✗ tolqUndoCmd: git checkout: " : "✗ tolqRestoreCmd: git checkout " + changed.first + ": ";
  EXPECT_EQ(o.err, prefix + "git: exit status 128: Unable to create '" + lock +
                       "': File exists; another Git command runs in this repository, or a stopped one left the file: "
                       "remove it once none runs\n");
  EXPECT_EQ(base::ChangedPaths(before, storyFiles(pkg)), std::set<std::string>());
  EXPECT_FALSE(Exists(recordPath(pkg)));

  fs::remove(lock);
  ChildOutcome again = s.Tool(rewindArgs(command, pkg, changed.first));
  EXPECT_EQ(again.code, 0) << said(again);
  EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")), changed.first_ledger);
  EXPECT_EQ(storyCheck(pkg), "");
}

INSTANTIATE_TEST_SUITE_P(IndexLocks, TolqRewindIndexLockTest, testing::Values("undo", "restore"),
                         [](const testing::TestParamInfo<std::string>& info) { return capitalised(info.param); });

class TolqRewindCommandTest : public testing::TestWithParam<std::string> {};

// An earlier release undid and restored by Git's command alone, which
// leaves the files the undone re-import added: the tool's command puts
// that right.
TEST_P(TolqRewindCommandTest, PlainGitCheckoutPutRight) {
  const std::string& command = GetParam();
  Scratch s;
  const ChangedPackage changed = changedPackage(s, command);
  if (HasFatalFailure()) return;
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
  ASSERT_EQ(o.code, 0) << said(o);
  EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")), changed.first_ledger);
  EXPECT_EQ(storyCheck(pkg), "");
  expectGone(pkg, changed.added);
  EXPECT_TRUE(includes(namesUnder(pkg + "/history"), history)) << "a history file went";
  EXPECT_TRUE(includes(namesUnder(pkg + "/analysis"), analysis)) << "an analysis went";
  reimport(s, pkg, withAScene());
}

// A package inside a wider repository of the user's gets Git's command
// alone: the files the re-import added stay.
TEST_P(TolqRewindCommandTest, InsideAWiderRepositoryGitAlone) {
  const std::string& command = GetParam();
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

  ChildOutcome o = s.Tool(rewindArgs(command, pkg, first));
  ASSERT_EQ(o.code, 0) << said(o);
  EXPECT_TRUE(includes(namesUnder(pkg + "/story"), added)) << "a file the re-import added went";
  EXPECT_EQ(trimmed(ReadFile(pkg + "/story/ledger.json")),
            s.Git(docs, {"show", first + ":story.tolq/story/ledger.json"}));
}

INSTANTIATE_TEST_SUITE_P(Commands, TolqRewindCommandTest, testing::Values("undo", "restore"),
                         [](const testing::TestParamInfo<std::string>& info) { return capitalised(info.param); });

// A folder that is no story package.
enum class NoPackage {
  kInAUsersRepository,  // a folder of a user's own repository
  kAUsersRepository,    // the repository's top folder
  kProjects,            // a folder of projects kept in Git, the packages below it
  kBare,                // a folder with the package info but no story
};

class TolqRewindNoPackageTest : public testing::TestWithParam<NoPackage> {};

// Undo and restore refuse it, and every file below the working folder,
// .git/index included, stays as it was.
TEST_P(TolqRewindNoPackageTest, RefusedAndLeftAsItWas) {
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

  std::string folder, words;
  switch (GetParam()) {
    case NoPackage::kInAUsersRepository:
      folder = docs + "/notes";
      words = "missing info.json or manifest.json in " + folder;
      break;
    case NoPackage::kAUsersRepository:
      folder = docs;
      words = "missing info.json or manifest.json in " + folder;
      break;
    case NoPackage::kProjects:
      folder = projects;
      words = "missing info.json or manifest.json in " + folder;
      break;
    case NoPackage::kBare:
      folder = bare;
      words = "missing story/ directory in " + folder;
      break;
  }
  const std::map<std::string, std::string> was = filesUnder(s.work());
  ChildOutcome undo = s.Tool({"tolq", "undo", folder});
  EXPECT_EQ(undo.code, 1);
  EXPECT_EQ(undo.out, "");
  EXPECT_EQ(undo.err, "✗ tolqUndoCmd: " + words + "\n");
  ChildOutcome restore = s.Tool({"tolq", "restore", folder, "--checkpoint", "HEAD"});
  EXPECT_EQ(restore.code, 1);
  EXPECT_EQ(restore.out, "");
  EXPECT_EQ(restore.err, "✗ tolqRestoreCmd: " + words + "\n");
  EXPECT_TRUE(filesUnder(s.work()) == was) << "a file changed, .git/index included";
}

std::string noPackageRowName(const testing::TestParamInfo<NoPackage>& info) {
  const char* const names[] = {"InAUsersRepository", "AUsersRepository", "Projects", "Bare"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Folders, TolqRewindNoPackageTest,
                         testing::Values(NoPackage::kInAUsersRepository, NoPackage::kAUsersRepository,
                                         NoPackage::kProjects, NoPackage::kBare),
                         noPackageRowName);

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

// What the tool is told of the story lock that this process holds.
enum class Lent {
  kHandedOver,  // the hold named and handed over
  kNamedOnly,   // the hold named but not handed over (an inherited or forged variable)
  kElsewhere,   // another lock file named
  kNone,        // none named
};

class TolqRewindLockTest : public testing::TestWithParam<Lent> {};

// The tool works at once under a hold its parent lends it; told of a hold
// it was not handed, or of none, it waits for the lock and changes nothing
// before it has it.
TEST_P(TolqRewindLockTest, TakenUnlessLent) {
  Scratch s;
  const std::string pkg = initialisedPackage(s, "story.tolq");
  const std::string text = ReadFile(pkg + "/text.fountain");
  base::Result<std::unique_ptr<tolq::StoryLock>> held =
      tolq::AcquireStoryLock(base::Background(), pkg, tolq::StoryLockMode::kExclusive);
  ASSERT_TRUE(held.ok()) << held.error().message();
  base::Result<tolq::LentStoryLock> lent = tolq::LendStoryLock(**held);
  ASSERT_TRUE(lent.ok()) << lent.error().message();
  const std::string variable(tolq::kLentStoryLockVariable);
  const std::string value = lent->entry.substr(lent->entry.find('=') + 1);
  WriteFile(pkg + "/text.fountain", "edited\n");

  switch (GetParam()) {
    case Lent::kHandedOver: {
      s.env()[variable] = value;
      ChildOutcome passed = s.ToolPassing({"tolq", "undo", pkg}, {{lent->descriptor, tolq::kLentStoryLockDescriptor}});
      ASSERT_EQ(passed.code, 0) << said(passed);
      EXPECT_EQ(ReadFile(pkg + "/text.fountain"), text);
      return;
    }
    case Lent::kNamedOnly:
      s.env()[variable] = value;
      break;
    case Lent::kElsewhere:
      s.env()[variable] = "3:1:1";
      break;
    case Lent::kNone:
      s.env()[variable] = "";
      break;
  }
  std::future<ChildOutcome> run = std::async(std::launch::async, [&] { return s.Tool({"tolq", "undo", pkg}); });
  const auto until = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(60));
  while (!openedElsewhere(tolq::StoryLockPath(pkg)) &&
         run.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout &&
         std::chrono::steady_clock::now() < until) {
  }
  EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the tool did not wait";
  EXPECT_EQ(ReadFile(pkg + "/text.fountain"), "edited\n");
  (*held)->Release();
  ChildOutcome waited = run.get();
  EXPECT_EQ(waited.code, 0) << said(waited);
  EXPECT_EQ(ReadFile(pkg + "/text.fountain"), text);
}

std::string lentRowName(const testing::TestParamInfo<Lent>& info) {
  const char* const names[] = {"HandedOver", "NamedOnly", "Elsewhere", "None"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Holds, TolqRewindLockTest,
                         testing::Values(Lent::kHandedOver, Lent::kNamedOnly, Lent::kElsewhere, Lent::kNone),
                         lentRowName);

}  // namespace
}  // namespace tools::cmd
