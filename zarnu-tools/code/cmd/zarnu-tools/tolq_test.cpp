// The tolq group's dispatch, history commands and name re-resolution,
// through the built program on a package imported from the sample.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "base/file_marks_testing.h"
#include "base/tree_changes_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/scratch_testing.h"

namespace tools::cmd {
namespace {

// Runs the built program against packages in scratch folders and checks the exit code, both output
// streams, and what the package and its Git repository then hold. The structs here mirror the JSON
// that the commands print, and decode fills them from standard output. The history tests mostly
// follow one path: import the sample, run init to get a first commit, disturb the package or its
// .git, then run the command under test. Within a test the steps build on each other, so their
// order matters. Between tests nothing is shared, as each makes its own Scratch.
struct CheckpointJSON {
  std::string commitHash;
  std::string message;
  static const jsonx::RecordDesc& JsonFields() {
    // Built once on the first call and never deleted, so the returned reference stays good until
    // the process ends and no destructor runs at exit.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("commitHash", &CheckpointJSON::commitHash),
        jsonx::Field("message", &CheckpointJSON::message),
    });
    return *d;
  }
};

// The timestamp stays a string so that a test can match its exact written form, offset included,
// which a parsed time would lose.
struct EntryJSON {
  std::string hash;
  std::string message;
  std::string timestamp;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("hash", &EntryJSON::hash),
        jsonx::Field("message", &EntryJSON::message),
        jsonx::Field("timestamp", &EntryJSON::timestamp),
    });
    return *d;
  }
};

// Newest commit first: HistoryLimits expects the latest commit at the front and the one made by
// init at the back.
struct HistoryJSON {
  std::vector<EntryJSON> checkpoints;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("checkpoints", &HistoryJSON::checkpoints)});
    return *d;
  }
};

// Each count starts at -1, which no real count can be. If decoding left all four untouched, the
// artifacts check would see -1 and the sum of the other three would be -3, not the 0 expected.
struct ReportJSON {
  int64_t artifacts = -1;
  int64_t resolved = -1;
  int64_t unresolved = -1;
  int64_t ambiguous = -1;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("artifacts", &ReportJSON::artifacts),
        jsonx::Field("resolved", &ReportJSON::resolved),
        jsonx::Field("unresolved", &ReportJSON::unresolved),
        jsonx::Field("ambiguous", &ReportJSON::ambiguous),
    });
    return *d;
  }
};

template <class T>
T decode(const std::string& out) {
  T v;
  // A failed decode is reported with EXPECT because the fatal ASSERT macros return nothing and
  // cannot stand in a function that returns a value. The caller therefore goes on with whatever
  // was filled in, and must check a list's size before it reads an element.
  base::Error err = jsonx::Unmarshal(out, &v);
  EXPECT_FALSE(err) << err.message() << "\n" << out;
  return v;
}

TEST(TolqGroupTest, Dispatch) {
  Scratch s;
  const std::string usage = ReadTestdata("tolq_usage.golden");
  // Were the golden text empty, the usage rows below would pass against a program that printed
  // nothing.
  ASSERT_FALSE(usage.empty());
  // Each row holds the words, the exit code, standard output and standard error. Usage alone does
  // not mean success: a bare "tolq" prints it with code 1, "tolq help" with code 0. "-help" with
  // one dash is taken for an unknown command, unlike "-h" and "--help". The "p" in some rows is
  // never created, since these runs are refused on their words alone, and an empty path counts as
  // none.
  ExpectRuns(s, {},
             {
                 {{"tolq"}, 1, usage, ""},
                 {{"tolq", "help"}, 0, usage, ""},
                 {{"tolq", "--help"}, 0, usage, ""},
                 {{"tolq", "-h"}, 0, usage, ""},
                 {{"tolq", "-help"}, 1, "", "✗ unknown tolq command: -help\n"},
                 {{"tolq", "frobnicate", "x"}, 1, "", "✗ unknown tolq command: frobnicate\n"},
                 {{"tolq", "checkpoint"}, 1, "", "✗ project path required\n"},
                 {{"tolq", "clone"}, 1, "", "✗ usage: zarnu-tools tolq clone <https-url> [path]\n"},
                 {{"tolq", "clone", "-h"}, 0, "Usage: zarnu-tools tolq clone <https-url> [path]\n", ""},
                 {{"tolq", "link", "p"}, 1, "", "✗ usage: zarnu-tools tolq link <project-path> <owner>/<repo>\n"},
                 {{"tolq", "manifest"}, 1, usage, "✗ tolq manifest requires arguments\n"},
                 {{"tolq", "init", ""}, 1, "", "✗ project path required\n"},
                 {{"tolq", "undo"}, 1, "", "✗ project path required\n"},
                 {{"tolq", "history"}, 1, "", "✗ project path required\n"},
                 {{"tolq", "restore", "p"}, 1, "", "✗ --checkpoint <hash> required\n"},
                 {{"tolq", "restore", "p", "--checkpoint"}, 1, "", "✗ --checkpoint <hash> required\n"},
                 {{"tolq", "resolve-names"}, 1, "", "✗ usage: tolq resolve-names <project-path>\n"},
                 {{"tolq", "alternative"},
                  1,
                  "",
                  "✗ alternative requires a subcommand: create, list, compare, merge, discard\n"},
                 {{"tolq", "alternative", "rename"}, 1, "", "✗ unknown alternative subcommand: rename\n"},
                 {{"tolq", "triggers"}, 1, "", "✗ triggers requires a subcommand: evaluate, stale, clear-stale\n"},
                 {{"tolq", "triggers", "purge"}, 1, "", "✗ unknown triggers subcommand: purge\n"},
                 {{"tolq", "triggers", "evaluate"}, 1, "", "✗ project path required\n"},
                 {{"tolq", "triggers", "stale"}, 1, "", "✗ project path required\n"},
                 {{"tolq", "triggers", "clear-stale", "p"}, 1, "", "✗ project path and domain required\n"},
             });
}

TEST(TolqHistoryTest, InitTwiceKeepsOneCommitAndThePathAsTyped) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  // Shows that the import makes no repository, so the commit found below is the work of init.
  ASSERT_FALSE(Exists(pkg + "/.git"));
  ChildOutcome first = s.Tool({"tolq", "init", pkg});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "{\n  \"ok\": true,\n  \"path\": \"" + pkg + "\"\n}\n");
  // The log prints one subject for each commit, so this equality also proves that there is exactly
  // one.
  EXPECT_EQ(s.Git(pkg, {"log", "--format=%s"}), "Initial TOLQ project");
  EXPECT_EQ(ReadFile(pkg + "/.gitignore"), ".alternatives/\n*.lock\n.DS_Store\n");
  // Porcelain status prints nothing for a clean tree: init has committed everything that the
  // ignore file does not cover, the ignore file included.
  EXPECT_EQ(s.Git(pkg, {"status", "--porcelain"}), "");

  // The relative name reaches the same package from the tool's working folder. The answer repeats
  // the path as given and not its absolute form, and a second init adds no commit.
  ChildOutcome again = s.Tool({"tolq", "init", "story.tolq"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "{\n  \"ok\": true,\n  \"path\": \"story.tolq\"\n}\n");
  EXPECT_EQ(s.Git(pkg, {"rev-list", "--count", "HEAD"}), "1");
}

// What a git init stopped part-way leaves in .git: the folders and files
// its init makes before the configuration, and with config the first
// settings of it.
void stoppedGitInit(const std::string& git, bool config) {
  // The folders come first because a file is written into info/ below. No objects folder is made:
  // Git takes a folder for a repository only when it has HEAD, refs and objects, so it rejects
  // this one.
  for (const char* dir : {"hooks", "branches", "info", "refs/heads", "refs/tags"}) {
    std::filesystem::create_directories(git + "/" + dir);
  }
  WriteFile(git + "/description", "Unnamed repository\n");
  WriteFile(git + "/info/exclude", "# exclude\n");
  WriteFile(git + "/HEAD", "ref: refs/heads/master\n");
  // Without config there is no configuration file at all; with it, the file stops after two
  // settings. Both states have to be told apart from a folder that holds real work.
  if (config) WriteFile(git + "/config", "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n");
}

// `tolq init` over a .git that Git does not take for a repository: what a
// stopped git init leaves is finished, and the next re-import and
// checkpoint use the repository; anything else (a HEAD no init wrote
// among it) is refused, naming .git and what to do, and left as it is; and
// what it says to do, once done, lets the next init make the repository.
TEST(TolqHistoryTest, InitOverWhatAStoppedInitLeaves) {
  // Starts with a space because it follows directly on the path "<package>/.git" in the message.
  constexpr char kMore[] =
      " holds more than a stopped git init leaves: move it out of the package, or mend it with Git, then initialise "
      "again\n";
  // Goes up two levels, so <work>/story.tolq/.git becomes <work>/moved-out-git, beside the package
  // and no longer in it. The fixed name cannot collide, as each case has a Scratch of its own.
  const auto move_out = [](const std::string& g) {
    const std::filesystem::path package = std::filesystem::path(g).parent_path();
    std::filesystem::rename(g, package.parent_path() / "moved-out-git");
  };
  // A case with a null refusal leaves road empty. Calling an empty std::function throws, so the
  // loop calls it only in the refusal branch.
  struct Case {
    const char* name;
    std::function<void(const std::string& git)> make;
    const char* refusal;  // the end of the refusal after "<package>/.git"; nullptr: init makes the repository
    std::function<void(const std::string& git)> road;  // what the refusal says to do
  };
  const Case cases[] = {
      {"an empty folder", [](const std::string& g) { std::filesystem::create_directory(g); }, nullptr},
      {"HEAD and no configuration", [](const std::string& g) { stoppedGitInit(g, false); }, nullptr},
      {"part of the configuration", [](const std::string& g) { stoppedGitInit(g, true); }, nullptr},
      {"the lock file of a killed Git",
       [](const std::string& g) {
         stoppedGitInit(g, true);
         // Git writes its configuration through config.lock, and one left behind blocks later
         // writes. Another Git might still be running, so the tool asks the user to remove the
         // file and does not do so itself.
         WriteFile(g + "/config.lock", "[core]\n");
       },
       "/config.lock: remove it once no Git runs in the package, then initialise again\n",
       [](const std::string& g) { std::filesystem::remove(g + "/config.lock"); }},
      {"a reference",
       [](const std::string& g) {
         stoppedGitInit(g, true);
         // Forty hexadecimal digits have the shape of a SHA-1 object name. The commit does not
         // exist, yet a branch file that names one is already more than a stopped init leaves.
         WriteFile(g + "/refs/heads/master", std::string(40, 'a') + "\n");
       },
       kMore, move_out},
      {"a HEAD of garbage",
       [](const std::string& g) {
         stoppedGitInit(g, true);
         // Everything else matches a stopped init, so this case shows that the content of HEAD is
         // judged and not just its presence.
         WriteFile(g + "/HEAD", "garbage\n");
       },
       kMore, move_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const std::string pkg = s.ImportSample("story.tolq");
    c.make(pkg + "/.git");
    ChildOutcome init = s.Tool({"tolq", "init", pkg});
    if (c.refusal != nullptr) {
      EXPECT_EQ(init.code, 1);
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // "begins with". The same idiom is used for the other refusals whose tail is not compared.
      EXPECT_EQ(init.err.rfind("✗ tolqInitCmd: init git repo: tolq: Git does not take the package's .git for a "
                               "repository: ",
                               0),
                0u)
          << init.err;
      EXPECT_NE(init.err.find(pkg + "/.git"), std::string::npos) << init.err;
      EXPECT_TRUE(init.err.ends_with(c.refusal)) << init.err;
      // Neither the ignore file nor the objects folder exists, so the refusal came before init
      // began to write.
      EXPECT_FALSE(Exists(pkg + "/.gitignore"));
      EXPECT_FALSE(Exists(pkg + "/.git/objects"));
      c.road(pkg + "/.git");
      // The second outcome replaces the first, so the checks below hold alike for a folder
      // finished at once and for one mended by the road named.
      init = s.Tool({"tolq", "init", pkg});
    }
    ASSERT_EQ(init.code, 0) << init.err;
    // Git prints the top folder with symbolic links resolved, hence canonical on the expected
    // side. The equality also rules out that Git found a repository in some folder above the
    // package.
    EXPECT_EQ(s.Git(pkg, {"rev-parse", "--show-toplevel"}), std::filesystem::canonical(pkg).string());
    EXPECT_EQ(s.Git(pkg, {"log", "--format=%s"}), "Initial TOLQ project");
    const std::string script = s.root() + "/more.fountain";
    // The extra scene gives the re-import a change to bring in; without one the checkpoint would
    // end in "nothing to commit".
    WriteFile(script, ReadFile(SampleFountain()) + "\nINT. LANTERN ROOM - NIGHT\n\nThe lamp turns.\n");
    ChildOutcome reimported = s.Tool({"parser", "parse", "--output", pkg, script});
    ASSERT_EQ(reimported.code, 0) << reimported.err;
    ChildOutcome checkpoint = s.Tool({"tolq", "checkpoint", pkg, "--message", "next"});
    ASSERT_EQ(checkpoint.code, 0) << checkpoint.err;
    EXPECT_EQ(s.Git(pkg, {"log", "--format=%s"}), "next\nInitial TOLQ project");
    EXPECT_EQ(s.Git(pkg, {"status", "--porcelain"}), "");
  }
}

// What a package's .git holds: every entry's path, a file's with its
// bytes.
std::string gitFolderOf(const std::string& pkg) {
  std::string listed;
  for (const auto& e : std::filesystem::recursive_directory_iterator(pkg + "/.git")) {
    // A folder's line ends in "/" and a file's has "=" and its bytes, so an empty file and a
    // folder of the same name do not look alike.
    listed += e.path().string() + (e.is_regular_file() ? "=" + ReadFile(e.path()) : "/") + "\n";
  }
  return listed;
}

// A package whose history was begun and whose .git was then replaced by
// what a stopped git init leaves, or by a folder holding more: checkpoint,
// history, undo and restore each refuse in one line that names the folder
// and what mends it, Git's own words out of it, and leave every file of the
// package as it was. The init the line names for the first makes a
// repository that the history then reads.
TEST(TolqHistoryTest, EveryHistoryCommandNamesAGitFolderGitDoesNotTakeAndItsMend) {
  Scratch s;
  // The space in the name matters: the command that the refusal names must put the path in quotes
  // to be usable as printed.
  const std::string pkg = s.ImportSample("my story.tolq");
  ASSERT_EQ(s.Tool({"tolq", "init", pkg}).code, 0);
  // Read while the repository still exists. The restore below needs a well-formed revision,
  // although its repository is gone by then.
  const std::string first = s.Git(pkg, {"rev-parse", "HEAD"});
  const std::string sentinel = "tolq: Git does not take the package's .git for a repository: ";
  const struct Folder {
    const char* name;
    std::function<void(const std::string& git)> make;
    std::string words;
  } folders[] = {
      {"what a stopped git init leaves", [](const std::string& g) { stoppedGitInit(g, true); },
       pkg +
           "/.git is what a git init that stopped part-way leaves: initialise the package's history again "
           "(zarnu-tools tolq init '" +
           pkg + "') to finish it"},
      {"a folder holding a reference",
       [](const std::string& g) {
         stoppedGitInit(g, true);
         WriteFile(g + "/refs/heads/master", std::string(40, 'a') + "\n");
       },
       pkg + "/.git holds more than a stopped git init leaves: move it out of the package, or mend it with Git, "
             "then initialise again"},
  };
  // The whole error line is before + sentinel + the folder's words + after + a newline. It is
  // compared in full, so any output of Git's own that slipped in would fail the test.
  const struct Command {
    std::vector<std::string> args;
    std::string before;  // what the line says before the sentinel
    std::string after;   // and after the refusal's words
  } commands[] = {
      {{"tolq", "checkpoint", pkg, "--message", "next"}, "✗ tolqCheckpointCmd: git add: git: ", ": "},
      {{"tolq", "history", pkg}, "✗ tolqHistoryCmd: git log: gitOutput: ", ""},
      {{"tolq", "undo", pkg}, "✗ tolqUndoCmd: git checkout: git: ", ": "},
      {{"tolq", "restore", pkg, "--checkpoint", first},
       "✗ tolqRestoreCmd: git checkout " + first + ": gitOutput: ",
       ""},
  };
  for (const Folder& folder : folders) {
    // Clears the repository, or the previous case's folder, so that nothing of it mixes with what
    // make writes.
    std::filesystem::remove_all(pkg + "/.git");
    folder.make(pkg + "/.git");
    // Both records are taken after the folder is made and before the first command. They are not
    // renewed between commands, so a change made by one of them would also show in those that
    // follow.
    const std::map<std::string, std::string> marks = base::FileMarksOf(pkg);
    const std::string git_folder = gitFolderOf(pkg);
    for (const Command& c : commands) {
      SCOPED_TRACE(std::string(folder.name) + ", tolq " + c.args[1]);
      ChildOutcome o = s.Tool(c.args);
      EXPECT_EQ(o.code, 1);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(o.err, c.before + sentinel + folder.words + c.after + "\n");
      // The file marks cover the package, while the listing compares the names and bytes inside
      // .git directly.
      EXPECT_EQ(base::ChangedPaths(marks, base::FileMarksOf(pkg)), std::set<std::string>());
      EXPECT_EQ(gitFolderOf(pkg), git_folder);
    }
  }

  // The loop ends with the folder that holds a reference, which init would refuse, so the
  // stopped-init state is made afresh for the mend.
  std::filesystem::remove_all(pkg + "/.git");
  stoppedGitInit(pkg + "/.git", true);
  ChildOutcome init = s.Tool({"tolq", "init", pkg});
  ASSERT_EQ(init.code, 0) << init.err;
  ChildOutcome history = s.Tool({"tolq", "history", pkg});
  ASSERT_EQ(history.code, 0) << history.err;
  // Just one checkpoint: the earlier commit went with the removed .git, and this one comes from
  // the init that finished the new repository.
  EXPECT_EQ(decode<HistoryJSON>(history.out).checkpoints.size(), 1u);
}

// Temporary files that an earlier release's writers left beside their
// targets in history/, one of them committed by an earlier checkpoint,
// and one of a write killed under story/: after a re-import, the next
// checkpoint commits none of them, and those of history/ are gone.
TEST(TolqHistoryTest, AnEarlierReleasesTemporariesAreInNoCheckpoint) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  ASSERT_EQ(s.Tool({"tolq", "init", pkg}).code, 0);
  const std::string blobs = pkg + "/history/blobs/sha256", snapshots = pkg + "/history/snapshots/sha256";
  // The first two leftovers stay untracked and the third is committed below, because dropping a
  // tracked file from the next commit takes more than not adding it.
  const std::vector<std::string> left = {blobs + "/.tolq-snapshot-Q7xk2P", snapshots + "/.tolq-snapshot-a9Bc01",
                                         blobs + "/.tolq-snapshot-taken"};
  for (const std::string& path : left) WriteFile(path, "partial bytes");
  // --force adds the file even where an ignore rule covers it.
  s.Git(pkg, {"add", "--force", "history/blobs/sha256/.tolq-snapshot-taken"});
  s.Git(pkg, {"commit", "-q", "-m", "an earlier checkpoint"});
  WriteFile(pkg + "/story/.tolq-tmp-Zq81", "a killed write's bytes");

  const std::string script = s.root() + "/more.fountain";
  WriteFile(script, ReadFile(SampleFountain()) + "\nINT. LANTERN ROOM - NIGHT\n\nThe lamp turns.\n");
  ChildOutcome reimported = s.Tool({"parser", "parse", "--output", pkg, script});
  ASSERT_EQ(reimported.code, 0) << reimported.err;
  // The leftovers survive the re-import, which ties their removal, checked further down, to the
  // checkpoint.
  for (const std::string& path : left) EXPECT_TRUE(Exists(path)) << "the re-import walked history/ for " << path;
  ChildOutcome checkpoint = s.Tool({"tolq", "checkpoint", pkg, "--message", "next"});
  ASSERT_EQ(checkpoint.code, 0) << checkpoint.err;
  // Lists every path in the tree of the new commit, not just the paths it changed, so the leftover
  // committed earlier would show if it were still tracked.
  const std::string committed = s.Git(pkg, {"ls-tree", "-r", "--name-only", "HEAD"});
  // Paths are relative to the package, so its own name cannot match. The search covers both
  // ".tolq-snapshot-" and ".tolq-tmp-".
  EXPECT_EQ(committed.find(".tolq-"), std::string::npos) << committed;
  // Guards the check above, which an empty listing would pass.
  EXPECT_NE(committed.find("story/ledger.json"), std::string::npos) << committed;
  for (const std::string& path : left) EXPECT_FALSE(Exists(path)) << path;
  // The leftover under story/ is neither committed nor deleted and remains as an untracked file.
  // As it is the only line, the removal of the tracked leftover has itself been committed.
  EXPECT_EQ(s.Git(pkg, {"status", "--porcelain"}), "?? story/.tolq-tmp-Zq81");
}

TEST(TolqHistoryTest, CheckpointMessages) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  ASSERT_EQ(s.Tool({"tolq", "init", pkg}).code, 0);

  // Init has just committed the whole package, so there is no change, and that is an error with
  // code 1 and not an empty success.
  ChildOutcome clean = s.Tool({"tolq", "checkpoint", pkg});
  EXPECT_EQ(clean.code, 1);
  EXPECT_EQ(clean.out, "");
  EXPECT_EQ(clean.err, "✗ tolqCheckpointCmd: nothing to commit\n");

  // Every successful checkpoint in this test first needs new content here. The file lies outside
  // the story, so a hand edit of it is taken, unlike one of a story file.
  WriteFile(pkg + "/notes.txt", "one\n");
  // Of two --message pairs the last one wins.
  ChildOutcome later = s.Tool({"tolq", "checkpoint", pkg, "--message", "a", "--message", "b"});
  ASSERT_EQ(later.code, 0) << later.err;
  CheckpointJSON c = decode<CheckpointJSON>(later.out);
  EXPECT_EQ(c.message, "b");
  EXPECT_EQ(c.commitHash, s.Git(pkg, {"rev-parse", "HEAD"}));
  EXPECT_EQ(s.Git(pkg, {"log", "-1", "--format=%s"}), "b");
  EXPECT_EQ(later.err, "");

  // A lone trailing option is ignored, and a value word is taken whatever
  // it looks like.
  WriteFile(pkg + "/notes.txt", "two\n");
  ChildOutcome dated = s.Tool({"tolq", "checkpoint", pkg, "--message"});
  ASSERT_EQ(dated.code, 0) << dated.err;
  // The default message carries the time of the run, so only its shape is checked, down to the
  // minute.
  EXPECT_TRUE(RE2::FullMatch(decode<CheckpointJSON>(dated.out).message, R"(Checkpoint at \d{4}-\d\d-\d\d \d\d:\d\d)"))
      << dated.out;
  WriteFile(pkg + "/notes.txt", "three\n");
  // The word after --message is its value even when it is spelled like an option, so the commit is
  // named "--limit".
  ChildOutcome dashed = s.Tool({"tolq", "checkpoint", pkg, "--message", "--limit"});
  ASSERT_EQ(dashed.code, 0) << dashed.err;
  EXPECT_EQ(decode<CheckpointJSON>(dashed.out).message, "--limit");
}

TEST(TolqHistoryTest, UndoAndRestore) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  ASSERT_EQ(s.Tool({"tolq", "init", pkg}).code, 0);
  const std::string first = s.Git(pkg, {"rev-parse", "HEAD"});
  const std::string text = ReadFile(pkg + "/text.fountain");

  // One tracked and one untracked file, because undo treats them differently: it puts the first
  // back to the last checkpoint and leaves the second alone.
  WriteFile(pkg + "/text.fountain", "changed\n");
  WriteFile(pkg + "/scratch.txt", "untracked\n");
  ChildOutcome undo = s.Tool({"tolq", "undo", pkg});
  ASSERT_EQ(undo.code, 0) << undo.err;
  EXPECT_EQ(undo.out, "{\n  \"op\": \"project.undo\"\n}\n");
  EXPECT_EQ(ReadFile(pkg + "/text.fountain"), text);
  EXPECT_EQ(ReadFile(pkg + "/scratch.txt"), "untracked\n");

  // A hand edit of the story is no checkpoint's to commit; a re-import is.
  WriteFile(pkg + "/text.fountain", "second version\n");
  ChildOutcome refused = s.Tool({"tolq", "checkpoint", pkg, "--message", "second"});
  EXPECT_EQ(refused.code, 1);
  // Only the start of the line and two parts of it are checked here, as the rest depends on the
  // scratch path.
  EXPECT_EQ(refused.err.rfind("✗ tolqCheckpointCmd: 1 story file differs from the snapshot the ledger names "
                              "(text.fountain): nothing is committed; to keep the edits made outside Zarnu in "
                              "text.fountain ",
                              0),
            0u)
      << refused.err;
  EXPECT_NE(refused.err.find("run zarnu-tools tolq undo "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(pkg), std::string::npos) << refused.err;
  // Discards the hand edit, so that the second version enters by a re-import and not as an edit
  // the checkpoint refuses.
  ASSERT_EQ(s.Tool({"tolq", "undo", pkg}).code, 0);
  const std::string second_script = s.root() + "/second.fountain";
  // Built from the text saved at the start and kept outside the package, so the undo cannot touch
  // it.
  WriteFile(second_script, text + "\nINT. LANTERN ROOM - NIGHT\n\nThe lamp turns.\n");
  ChildOutcome reimported = s.Tool({"parser", "parse", "--output", pkg, second_script});
  ASSERT_EQ(reimported.code, 0) << reimported.err;
  ASSERT_EQ(s.Tool({"tolq", "checkpoint", pkg, "--message", "second"}).code, 0);
  const std::string second = s.Git(pkg, {"rev-parse", "HEAD"});
  ChildOutcome restore = s.Tool({"tolq", "restore", pkg, "--checkpoint", first});
  ASSERT_EQ(restore.code, 0) << restore.err;
  EXPECT_EQ(restore.out, "{\n  \"op\": \"project.restore\"\n}\n");
  EXPECT_EQ(ReadFile(pkg + "/text.fountain"), text);
  // Restore brings back the files of the first checkpoint without moving the branch: HEAD is still
  // the second commit, which stays in the history.
  EXPECT_EQ(s.Git(pkg, {"rev-parse", "HEAD"}), second);

  // A revision Git would read as an option never reaches it as one.
  ChildOutcome option = s.Tool({"tolq", "restore", pkg, "--checkpoint", "--orphan=x"});
  EXPECT_EQ(option.code, 1);
  EXPECT_EQ(option.err.rfind("✗ tolqRestoreCmd: git checkout --orphan=x: ", 0), 0u) << option.err;
  // On a detached HEAD the first command prints "HEAD" and the second prints nothing, so they
  // agree only while a branch is checked out.
  EXPECT_EQ(s.Git(pkg, {"rev-parse", "--abbrev-ref", "HEAD"}), s.Git(pkg, {"branch", "--show-current"}));
  EXPECT_EQ(s.Git(pkg, {"rev-parse", "HEAD"}), second);
}

// The checkpoint's refusal of changes that are the user's own, or that a
// stopped rewind left, and the road it names followed to its end: each
// keeps the user's bytes where an import can take them back, and the next
// checkpoint commits.
TEST(TolqHistoryTest, RefusedOwnChangesKeepTheirBytesByTheRoadNamed) {
  // The project named as typed, relative to the working folder, so that
  // the refusal's commands read as given.
  constexpr char kProject[] = "story.tolq";
  constexpr char kTyped[] = "\nThe lamp flickers once more.\n";
  constexpr char kIdeas[] = "The lamp should flicker.\n";
  constexpr char kNotes[] = "{\"note\": \"keep the storm\"}\n";
  // These texts are spelled out in full because the refusal is compared whole. Several cases join
  // them, so a change of wording in the program has to be made here once and not in every case.
  const std::string kMoveIdeas =
      "story/my-ideas.md is no story file (no snapshot holds it): a checkpoint does not take it and an undo leaves it "
      "where it is, so move it out of story/ to keep it";
  const std::string kKeepTyped =
      "to keep the edits made outside Zarnu in text.fountain (a checkpoint does not take them), copy it out of the "
      "package, run zarnu-tools tolq undo story.tolq to put back the story of the last checkpoint, discarding every "
      "change made since, then re-import the copy with zarnu-tools parser parse --output story.tolq <copy>";
  const std::string kUndo =
      "run zarnu-tools tolq undo story.tolq to put back the story of the last checkpoint, discarding every change "
      "made since";
  // info has three states: no value leaves info.json alone, text replaces it, and an empty string
  // empties it. The last stands for a rewind stopped while writing, so a plain string with "empty
  // means none" would not do.
  struct Case {
    const char* name;
    bool typed;                          // a line typed into text.fountain
    std::vector<std::string> own_files;  // files of the user's own written under story/
    std::string refusal;                 // after "✗ tolqCheckpointCmd: "
    std::optional<std::string> info;     // what info.json is made to hold (by hand, or by a stopped rewind)
  };
  // The refusal lists paths in sorted order, not in the order they were written: "both" writes
  // my-ideas.md before event/notes.json, yet the message names the event first. Its count of 3 is
  // two own files plus the screenplay, and the advice about own files comes before the advice
  // about typed edits.
  const Case cases[] = {
      {"a line typed into the screenplay",
       true,
       {},
       "1 story file differs from the snapshot the ledger names (text.fountain): nothing is committed; " + kKeepTyped},
      {"a file of the user's own",
       false,
       {"story/my-ideas.md"},
       "1 story file differs from the snapshot the ledger names (story/my-ideas.md): nothing is committed; " +
           kMoveIdeas},
      {"a document of the user's own among the events",
       false,
       {"story/event/notes.json"},
       "1 story file differs from the snapshot the ledger names (story/event/notes.json): nothing is committed; "
       "story/event/notes.json is no story file (no snapshot holds it): a checkpoint does not take it and an undo "
       "leaves it where it is, so move it out of story/ to keep it"},
      {"both",
       true,
       {"story/my-ideas.md", "story/event/notes.json"},
       "3 story files differ from the snapshot the ledger names (story/event/notes.json, story/my-ideas.md and "
       "text.fountain): nothing is committed; story/event/notes.json and story/my-ideas.md are no story files (no "
       "snapshot holds them): a checkpoint does not take them and an undo leaves them where they are, so move them "
       "out of story/ to keep them; then, " +
           kKeepTyped},
      {"a hand edit of info.json",
       false,
       {},
       "1 story file differs from the snapshot the ledger names (info.json): nothing is committed; a checkpoint "
       "cannot take the edits made outside Zarnu in info.json; " +
           kUndo,
       "{\"title\": \"Mine\"}\n"},
      {"info.json left empty by a stopped rewind",
       false,
       {},
       "1 story file differs from the snapshot the ledger names (info.json): nothing is committed; info.json is "
       "empty or cut short, as a stopped undo or restore leaves a file it was writing; " +
           kUndo,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const std::string pkg = s.ImportSample(kProject);
    // Saved before the case overwrites the file, to be compared with what the undo puts back.
    const std::string info = ReadFile(pkg + "/info.json");
    ASSERT_EQ(s.Tool({"tolq", "init", kProject}).code, 0);
    const std::string head = s.Git(pkg, {"rev-parse", "HEAD"});
    // Computed for every case, not just the typed ones: where nothing is typed, it becomes the
    // script that is re-imported later, so the final comparison is the same for all.
    const std::string typed = ReadFile(pkg + "/text.fountain") + kTyped;
    if (c.typed) WriteFile(pkg + "/text.fountain", typed);
    if (c.info) WriteFile(pkg + "/info.json", *c.info);
    for (const std::string& own : c.own_files) WriteFile(pkg + "/" + own, own.ends_with(".md") ? kIdeas : kNotes);

    ChildOutcome refused = s.Tool({"tolq", "checkpoint", kProject});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "✗ tolqCheckpointCmd: " + c.refusal + "\n");
    EXPECT_EQ(s.Git(pkg, {"rev-parse", "HEAD"}), head) << "the refused checkpoint committed";

    // The road, as the refusal says it: each own file moved out of story/,
    // the screenplay copied out, the undo, the copy imported again.
    const std::string kept = s.root() + "/kept";
    // Each file keeps its relative path under the kept folder, whose parents must exist before the
    // rename. It is moved and not copied, since a file left under story/ would be refused again.
    for (const std::string& own : c.own_files) {
      std::filesystem::create_directories(std::filesystem::path(kept + "/" + own).parent_path());
      std::filesystem::rename(pkg + "/" + own, kept + "/" + own);
    }
    if (c.typed) {
      const std::string copy = s.root() + "/copy.fountain";
      // The copy must be made before the undo, which discards the typed line from the package.
      std::filesystem::copy_file(pkg + "/text.fountain", copy);
      ChildOutcome undo = s.Tool({"tolq", "undo", kProject});
      ASSERT_EQ(undo.code, 0) << undo.err;
      ChildOutcome reimported = s.Tool({"parser", "parse", "--output", kProject, copy});
      ASSERT_EQ(reimported.code, 0) << reimported.err;
    } else {
      // Only a changed info.json needs the undo here. A case with nothing but own files is mended
      // by moving them out.
      if (c.info) {
        ChildOutcome undo = s.Tool({"tolq", "undo", kProject});
        ASSERT_EQ(undo.code, 0) << undo.err;
        EXPECT_EQ(ReadFile(pkg + "/info.json"), info);
      }
      // Nothing else changed: the refusal has ended; a re-import gives the
      // next checkpoint its change.
      EXPECT_EQ(s.Tool({"tolq", "checkpoint", kProject}).err, "✗ tolqCheckpointCmd: nothing to commit\n");
      const std::string script = s.root() + "/more.fountain";
      // Holds the sample's text with the typed line added, so the import makes the change that the
      // next checkpoint commits.
      WriteFile(script, typed);
      ASSERT_EQ(s.Tool({"parser", "parse", "--output", kProject, script}).code, 0);
    }
    ChildOutcome checkpoint = s.Tool({"tolq", "checkpoint", kProject});
    ASSERT_EQ(checkpoint.code, 0) << checkpoint.err;
    // The Git helper gives its output without the final newline, so one is added before the
    // comparison with the file's text.
    EXPECT_EQ(s.Git(pkg, {"show", "HEAD:text.fountain"}) + "\n", typed);
    for (const std::string& own : c.own_files) {
      EXPECT_EQ(ReadFile(kept + "/" + own), own.ends_with(".md") ? kIdeas : kNotes);
      EXPECT_FALSE(Exists(pkg + "/" + own));
    }
  }
}

TEST(TolqHistoryTest, HistoryLimits) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  ASSERT_EQ(s.Tool({"tolq", "init", pkg}).code, 0);
  // Init made commit 1 and the loop adds 24 more, so each number equals the commit's place in the
  // history and the total of 25 exceeds the default limit of 20. --allow-empty is needed because
  // no file changes between them.
  for (int i = 2; i <= 25; ++i) s.Git(pkg, {"commit", "-q", "--allow-empty", "-m", "commit " + std::to_string(i)});
  struct Case {
    std::vector<std::string> words;
    size_t count;
  };
  // A limit that is not a number, is zero or is negative falls back to 20, and so does the
  // "--limit=5" spelling, which is not read as the option. Of two limits the last wins, giving 7
  // for 3 then 7. A limit of 30 yields only the 25 commits there are.
  const Case cases[] = {
      {{}, 20},
      {{"--limit", "abc"}, 20},
      {{"--limit", "0"}, 20},
      {{"--limit", "-3"}, 20},
      {{"--limit=5"}, 20},
      {{"--limit", "5"}, 5},
      {{"--limit", "3", "--limit", "7"}, 7},
      {{"--limit", "30"}, 25},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"tolq", "history", pkg};
    args.insert(args.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(c.words.empty() ? "none" : c.words.back());
    ChildOutcome o = s.Tool(args);
    ASSERT_EQ(o.code, 0) << o.err;
    HistoryJSON h = decode<HistoryJSON>(o.out);
    // Fatal on a mismatch, so that front() below is never called on an empty list.
    ASSERT_EQ(h.checkpoints.size(), c.count);
    EXPECT_EQ(h.checkpoints.front().message, "commit 25");
    EXPECT_EQ(h.checkpoints.front().hash, s.Git(pkg, {"rev-parse", "HEAD"}));
    // Accepts either "Z" or a numeric offset, since the time zone depends on the machine.
    EXPECT_TRUE(RE2::FullMatch(h.checkpoints.front().timestamp, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"));
  }
  // With a limit above the total, the oldest commit is reached, and it is the one made by init.
  EXPECT_EQ(decode<HistoryJSON>(s.Tool({"tolq", "history", pkg, "--limit", "30"}).out).checkpoints.back().message,
            "Initial TOLQ project");

  // A repository without commits has an empty history, or Git's refusal.
  const std::string empty = s.work() + "/empty";
  ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
  // Git has a branch name here but no commit behind it, and its log command fails in that state,
  // which the tool passes on as an error.
  s.Git(empty, {"init", "-q"});
  ChildOutcome none = s.Tool({"tolq", "history", empty});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err.rfind("✗ tolqHistoryCmd: git log: ", 0), 0u) << none.err;
}

TEST(TolqResolveNamesTest, CountsAfterTheMockAnalyses) {
  Scratch s;
  const std::string pkg = s.ImportSample("story.tolq");
  ChildOutcome before = s.Tool({"tolq", "resolve-names", pkg});
  ASSERT_EQ(before.code, 0) << before.err;
  // With no analyses yet, the report is a success with four zeros and not an error. The text is
  // compared whole, which also fixes the order of the members.
  EXPECT_EQ(before.out, "{\n  \"artifacts\": 0,\n  \"resolved\": 0,\n  \"unresolved\": 0,\n  \"ambiguous\": 0\n}\n");

  ChildOutcome analyse = s.Tool({"bot", "analyze-all-scenes", pkg, "--provider", "mock", "--log-level", "warn"});
  ASSERT_EQ(analyse.code, 0) << analyse.err;
  ChildOutcome after = s.Tool({"tolq", "resolve-names", pkg});
  ASSERT_EQ(after.code, 0) << after.err;
  // Every scene analysis is written back; the mock's answers name nobody.
  ReportJSON r = decode<ReportJSON>(after.out);
  EXPECT_EQ(r.artifacts, 26);
  // Counts are not negative, so a sum of zero means that each of the three is zero.
  EXPECT_EQ(r.resolved + r.unresolved + r.ambiguous, 0);

  // A path that does not exist is an error, unlike an existing package with nothing to resolve.
  ChildOutcome missing = s.Tool({"tolq", "resolve-names", s.work() + "/nothing.tolq"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err.rfind("✗ tolqResolveNames: ReResolveNames: ", 0), 0u) << missing.err;
}

}  // namespace
}  // namespace tools::cmd
