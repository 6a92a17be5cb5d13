/*
 * Checks how an import fails and how a target folder is named and judged. The fixture steers a
 * scripted child through FAKE_* variables and reads back the arguments it recorded, so a test sees
 * both the error runImport gives and whether the child was started. Every runImport call here is
 * expected to fail, and the start of its message tells which step stopped it. The ImportTargetTest
 * cases start no child: they build small trees in a temporary folder, or pass plain strings, and
 * compare the helpers' answers.
 */
#include "zarnud/internal/routes/projects/import_run.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/fileio.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/transaction/import_claim_record.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/jobs/readers.h"
#include "zarnud/internal/projects/path.h"
#include "zarnud/internal/projects/projects_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The scripted stand-in of the tool, with a custody store so the child
// environment builds.
class ImportRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drafttest::BindTypes();
    env_.Set("HOME", dir_.path());
    env_.Set("FAKE_RECORD", record_);
    // Values inherited from the shell that runs the tests would script the child too, so each test
    // starts with these unset and sets just what it needs.
    for (const char* v : {"FAKE_STDOUT", "FAKE_STDERR", "FAKE_STDOUT_LINES", "FAKE_EXIT", "FAKE_STALL_MS"}) {
      env_.Unset(v);
    }
  }
  // The recorded arguments, without the environment.
  std::vector<std::string> argv() {
    // A record that cannot be read gives an empty list, the same as no arguments; a test that must
    // know whether the tool ran checks that the file exists instead.
    std::vector<std::string> out;
    base::Result<std::string> text = base::ReadFile(record_);
    if (!text.ok()) return out;
    size_t at = 0;
    while (at < text->size()) {
      size_t nl = text->find('\n', at);
      std::string line = text->substr(at, nl - at);
      if (line == "--env--") break;
      out.push_back(line);
      at = nl + 1;
    }
    return out;
  }
  base::ScopedTempDir dir_;
  // Members are initialised in declaration order and this initialiser reads dir_, so dir_ has to
  // stay declared above it.
  std::string record_ = dir_.path() + "/argv";
  childenv::ScopedEnv env_;
  childenv::InstalledStore store_;
};

TEST_F(ImportRunTest, TheToolsCommandLineAndItsFailures) {
  // Neither "new" nor "parent" exists yet, so the import has to make two levels before the child
  // starts.
  const std::string target = dir_.path() + "/new/parent/film.tolq";
  const std::string refusal_busy = R"({"type":"refusal","code":"SERVICE_BUSY","message":"the service is busy"})";
  env_.Set("FAKE_EXIT", "1");
  env_.Set("FAKE_STDOUT", "partial out");
  // The refusal comes after two ordinary lines: refusalIn tries line after line and takes the
  // first that parses, so leading log text must not hide it.
  env_.Set("FAKE_STDERR", "first\nsecond\n" + refusal_busy);
  base::Result<projects::Project> busy = runImport(base::Background(), FAKE_TOOLS_BINARY, "/x/film.pdf", target, false);
  ASSERT_FALSE(busy.ok());
  const auto* refusal = base::As<jobs::ImportRefusal>(busy.error());
  ASSERT_NE(refusal, nullptr) << busy.error().message();
  EXPECT_EQ(refusal->Code, "SERVICE_BUSY");
  EXPECT_EQ(busy.error().message(), "the service is busy");
  EXPECT_EQ(argv(),
            (std::vector<std::string>{"parser", "parse", "--log-format", "json", "--output", target, "/x/film.pdf"}));
  // The target's parent was made for the tool.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() + "/new/parent"));

  // A code outside the nine is no refusal; the answer carries everything
  // the tool wrote.
  env_.Set("FAKE_STDERR", R"({"type":"refusal","code":"BOGUS","message":"m"})");
  // The same target can be used again without overwrite: the run before made its parent but not
  // the folder itself, so importTargetTaken still answers false.
  base::Result<projects::Project> failed =
      runImport(base::Background(), FAKE_TOOLS_BINARY, "/x/film.pdf", target, false);
  ASSERT_FALSE(failed.ok());
  // The order follows from runParser. The stderr text arrived as a line, so the callback stored it
  // at once with a line feed; "partial out" has no line feed, reaches no callback, and is appended
  // once the child has ended.
  EXPECT_EQ(failed.error().message(),
            "parse failed: exit status 1\n{\"type\":\"refusal\",\"code\":\"BOGUS\",\"message\":\"m\"}\npartial out");

  // A source the tool would read as a flag never starts it.
  std::filesystem::remove(record_);
  // The record of the earlier runs was just removed, so a file found there afterwards could come
  // only from this call.
  base::Result<projects::Project> flag = runImport(base::Background(), FAKE_TOOLS_BINARY, "-x", target, false);
  ASSERT_FALSE(flag.ok());
  EXPECT_EQ(flag.error().message(), "argument \"-x\" would be read as a flag");
  EXPECT_FALSE(std::filesystem::exists(record_));

  // A tool that succeeds without leaving a package.
  env_.Unset("FAKE_EXIT");
  env_.Unset("FAKE_STDERR");
  // An exit status of 0 is not enough for runImport: it then reads the committed story data at
  // target, and here the script has left nothing to read.
  base::Result<projects::Project> empty =
      runImport(base::Background(), FAKE_TOOLS_BINARY, "/x/a.fountain", dir_.path() + "/empty.tolq", false);
  ASSERT_FALSE(empty.ok());
  EXPECT_THAT(empty.error().message(), StartsWith("import produced an unusable package: "));

  // A parent that cannot be made.
  projects::testing::WriteFile(dir_.path() + "/file", "x");
  // The parent is a plain file, so stat on the target fails and it counts as not taken; the import
  // therefore goes on and stops at MkdirAll.
  base::Result<projects::Project> blocked =
      runImport(base::Background(), FAKE_TOOLS_BINARY, "/x/a.fountain", dir_.path() + "/file/film.tolq", false);
  ASSERT_FALSE(blocked.ok());
  EXPECT_THAT(blocked.error().message(), StartsWith("create the target's parent folder: "));
}

TEST_F(ImportRunTest, ExistingTargets) {
  const std::string target = dir_.path() + "/film.tolq";
  // A story folder with no claim file beside it is not what a killed import leaves, so the target
  // counts as taken in every case below.
  std::filesystem::create_directories(target + "/story");
  struct Case {
    const char* name;
    const char* ledger;  // story/ledger.json, or none
    bool overwrite;
    std::string want;  // the error's start
    // Whether the child was started, judged by its record file.
    bool ran;
  } cases[] = {
      {"without overwrite", nullptr, false, "target directory already exists: " + target + " (use overwrite: true)",
       false},
      {"no ledger", nullptr, true, "parse failed: exit status 1", true},
      {"an older ledger", R"({"schemaVersion":"tolq.ledger.v2"})", true,
       target + ": the package predates the v3 ledger; delete it and import the script again", false},
      {"a ledger that does not read", "{", true, "read the existing package's ledger: ", false},
  };
  // With the child set to fail, "parse failed" is the sign that a case passed all the checks
  // before it; the refused cases stop earlier with their own text.
  env_.Set("FAKE_EXIT", "1");
  for (const Case& c : cases) {
    // The cases share one target and one record file, so what the case before left is cleared
    // first.
    std::filesystem::remove(target + "/story/ledger.json");
    if (c.ledger != nullptr) projects::testing::WriteFile(target + "/story/ledger.json", c.ledger);
    std::filesystem::remove(record_);
    base::Result<projects::Project> row =
        runImport(base::Background(), FAKE_TOOLS_BINARY, "/x/a.fountain", target, c.overwrite);
    ASSERT_FALSE(row.ok()) << c.name;
    EXPECT_THAT(row.error().message(), StartsWith(c.want)) << c.name;
    EXPECT_EQ(std::filesystem::exists(record_), c.ran) << c.name;
    // Only the older ledger may carry this error, because writeImportError turns it into a 409
    // while the other failures here become a 500.
    EXPECT_EQ(base::Is(row.error(), ErrRegenerateRequired()), std::string(c.name) == "an older ledger") << c.name;
  }
}

// What an import killed part-way leaves in a folder its claim made counts
// as absent, and nothing more: a claim file no process holds whose record
// says so, alone or beside the history it began (holding only what the
// library writes there), and the story files of its first commit while
// that commit's intent waits.
TEST(ImportTargetTest, OnlyWhatAKilledImportLeftCountsAsAbsent) {
  base::ScopedTempDir dir;
  const std::string claim = ".tolq-import.lock";
  // Writing to a path that exists replaces its bytes, which lets a case build the full tree first
  // and then swap the claim's record for another.
  auto put = [](const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  };
  auto record = [](bool made_folder, std::vector<std::string> entries) {
    return tolq::FormatImportClaimRecord({made_folder, std::move(entries)}).value();
  };
  const std::string made = record(true, {});
  const std::string intent = "/history/transactions/change_01ARZ3NDEKTSV4RRFFQ69G5FAV.json";
  // The blob is filed under the SHA-256 of its own bytes, as an object store entry; a notes.txt in
  // that same folder makes the target taken in a case below.
  auto killed = [&](const std::string& t) {
    put(t + "/" + claim, made);
    put(t + "/history/story-transaction.lock", "");
    put(t + "/history/blobs/sha256/" + base::Sha256Hex("blob"), "blob");
    put(t + "/history/transactions/.tolq-story-txn-1", "");
  };
  // Adds the state of a kill during the first commit: story files in place, an intent waiting and
  // no ledger. Two cases below each change one of these and expect the target to be taken.
  auto publishing = [&](const std::string& t) {
    killed(t);
    put(t + intent, "{}");
    put(t + "/info.json", "{}");
    put(t + "/text.fountain", "INT. ROOM - DAY\n");
    put(t + "/story/scene/s.json", "{}");
  };
  // Kept outside the case that sets it, because the lock lasts only while the descriptor is open
  // and importTargetTaken runs after make has returned.
  int held = -1;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool taken;
  } cases[] = {
      {"nothing", [](const std::string&) {}, false},
      {"a killed import's claim and history", killed, false},
      {"and the story files of its waiting first commit", publishing, false},
      {"a claim file alone", [&](const std::string& t) { put(t + "/" + claim, made); }, false},
      {"a record after a line cut short",
       [&](const std::string& t) { put(t + "/" + claim, "{\"format\":\"tol" + made); }, false},
      {"an empty folder", [](const std::string& t) { std::filesystem::create_directories(t); }, true},
      {"a history alone", [&](const std::string& t) { put(t + "/history/story-transaction.lock", ""); }, true},
      {"a user's file beside them",
       [&](const std::string& t) {
         killed(t);
         put(t + "/notes.txt", "mine");
       },
       true},
      {"a user's file in the history",
       [&](const std::string& t) {
         killed(t);
         put(t + "/history/notes-2025.txt", "my draft notes");
       },
       true},
      {"a user's folder in the history",
       [&](const std::string& t) {
         killed(t);
         put(t + "/history/rev/notes.md", "mine");
       },
       true},
      {"a user's file in an object store",
       [&](const std::string& t) {
         killed(t);
         put(t + "/history/blobs/sha256/notes.txt", "mine");
       },
       true},
      {"a user's folder in an object store",
       [&](const std::string& t) {
         killed(t);
         put(t + "/history/blobs/mine/notes.md", "mine");
       },
       true},
      {"a claim file with no record beside a history",
       [&](const std::string& t) {
         killed(t);
         put(t + "/" + claim, "");
       },
       true},
      {"a claim file with no record alone", [&](const std::string& t) { put(t + "/" + claim, ""); }, true},
      {"a record cut short",
       [&](const std::string& t) {
         killed(t);
         put(t + "/" + claim, made.substr(0, made.size() - 1));
       },
       true},
      {"a folder that was there before the killed import",
       [&](const std::string& t) {
         killed(t);
         put(t + "/" + claim, record(false, {}));
       },
       true},
      {"story files with no intent waiting",
       [&](const std::string& t) {
         publishing(t);
         // The story files now stand without an intent, so nothing shows that they came from an
         // unfinished commit.
         std::filesystem::remove(t + intent);
       },
       true},
      {"a ledger written",
       [&](const std::string& t) {
         publishing(t);
         // The intent still waits, but a ledger that exists decides the matter first.
         put(t + "/story/ledger.json", "{}");
       },
       true},
      {"a claim an import holds",
       [&](const std::string& t) {
         killed(t);
         // flock belongs to the open file description, so this lock also refuses the probe's own
         // open of the file, although both are in one process.
         held = open((t + "/" + claim).c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
       },
       true},
      {"a claim file that is a link",
       [&](const std::string& t) {
         put(t + "/history/story-transaction.lock", "");
         put(t + "/elsewhere", made);
         std::filesystem::create_symlink(t + "/elsewhere", t + "/" + claim);
         // With the file it pointed to gone, the link is the only entry besides history/, so the
         // link itself, and not a stray file, makes the target taken.
         std::filesystem::remove(t + "/elsewhere");
       },
       true},
      {"a history that is a file",
       [&](const std::string& t) {
         put(t + "/" + claim, made);
         put(t + "/history", "");
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a path of its own that does not exist yet; "nothing" leaves it so.
    const std::string target = dir.path() + "/t" + std::to_string(++n) + ".tolq";
    c.make(target);
    EXPECT_EQ(importTargetTaken(target), c.taken) << c.name;
  }
  if (held >= 0) close(held);
}

TEST(ImportTargetTest, NamesAndTitles) {
  childenv::ScopedEnv env;
  env.Set("ZARNU_PROJECTS_ROOT", "/stories");
  EXPECT_EQ(resolveTargetPath("Act 1: A/B"), "/stories/Act 1_ A_B.tolq");
  EXPECT_EQ(normalizeProjectFilename(R"(a/b\c:d*e?f"g<h>i|j k)"), "a_b_c_d_e_f_g_h_i_j k");
  EXPECT_EQ(importTarget("   ", "Title"), "/stories/Title.tolq");
  // The blanks are trimmed and "film.tolq" is set apart. The parent "/x/y/.." is not clean, so it
  // is walked: missing folders are kept by name and ".." drops "y", which leaves "/x".
  EXPECT_EQ(importTarget(" /x/y/../film.tolq/ ", "Title"), "/x/film.tolq");
  base::Result<std::string> cwd = projects::absolutePath(".");
  EXPECT_EQ(importTarget("rel/film.tolq", "Title"), *cwd + "/rel/film.tolq");
  EXPECT_EQ(suggestAlternativeNames("Film"), (std::vector<std::string>{"Film (2)", "Film (3)", "Film (4)"}));
  struct Case {
    const char* url;
    const char* title;
  } urls[] = {
      {"https://host/team/story.git", "story"}, {"server:team/story.tolq.git", "story"},
      {"git@host:story.git///", "story"},       {"/", ""},
      {"story.git.git", "story.git"},           {"story.Git", "story.Git"},
  };
  // For "git@host:story.git///" the slashes go first, the text after the last ":" is "story.git",
  // and the suffix is cut to "story". One ".git" is cut at most, and its case matters.
  for (const Case& c : urls) EXPECT_EQ(titleFromRepoURL(c.url), c.title) << c.url;
  EXPECT_EQ(titleFromFileName("/a/b.c/Kestrel.fountain"), "Kestrel");
  EXPECT_EQ(titleFromFileName("/a/b.c/README"), "README");
  // The search runs back from the end and stops at "/", so the dot in the folder "b.c" does not
  // count.
  EXPECT_EQ(extensionOf("/a/b.c/README"), "");
  EXPECT_EQ(extensionOf("x.tar.GZ"), ".GZ");
}

// A target given through a spelling names the place the file system
// reaches through it, absolute and clean: its parent as written walked (a
// ".." after a link leads up from the link's target, a missing folder kept
// by name) and its name joined; a target whose parent is clean as written
// already, or cannot be walked, is cleaned as text.
TEST(ImportTargetTest, ASpelledTargetNamesThePlaceItLeadsTo) {
  base::ScopedTempDir dir;
  const std::string root = dir.path() + "/R";
  std::filesystem::create_directories(root + "/films/deep");
  // The link sits in R but leads to films/deep, so "el/.." is films when walked and R when cleaned
  // as text; the two readings give different answers.
  std::filesystem::create_directory_symlink(root + "/films/deep", root + "/el");
  // A link to itself cannot be walked, which forces the fallback to the cleaned text.
  std::filesystem::create_directory_symlink("loop", root + "/loop");
  // Walked answers have their links resolved, and the temporary folder may itself lie behind one.
  // Cases that are walked therefore expect this canonical path, while those settled as text expect
  // root as it was spelled.
  const std::string films = std::filesystem::canonical(root + "/films").string();
  const std::string relative = std::filesystem::relative(root, std::filesystem::current_path()).string();
  const struct {
    std::string name, given, named;
  } cases[] = {
      {"a link, then ..", root + "/el/../new.tolq", films + "/new.tolq"},
      {"an inner ./", root + "/films/./new.tolq", films + "/new.tolq"},
      {"//", root + "//films//new.tolq", films + "/new.tolq"},
      {"a trailing /", root + "/films/new.tolq/", root + "/films/new.tolq"},
      {"a relative path", relative + "/el/../new.tolq", films + "/new.tolq"},
      {"the folder itself, by ..", root + "/films/deep/..", films},
      {"a missing parent through the link", root + "/el/../gone/new.tolq", films + "/gone/new.tolq"},
      {"a missing parent, clean", root + "/films/gone/new.tolq", root + "/films/gone/new.tolq"},
      {"a parent the walk cannot pass", root + "/loop/../new.tolq", root + "/new.tolq"},
  };
  for (const auto& c : cases) EXPECT_EQ(importTarget(c.given, "Title"), c.named) << c.name;
}

}  // namespace
}  // namespace zarnud::api
