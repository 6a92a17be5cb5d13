/*
 * Exercises the character journey command end to end on scripts imported into a temporary folder,
 * with a scripted provider in place of a model. Each test imports a package, runs the command once
 * or more, and then reads the recorded requests, the captured log and the package files to tell
 * which work was done. Results live in two places, the artifact store and the copies under
 * analysis/character-journey, and several tests change just one of them to see how the next run
 * reacts. The request list has to be cleared between runs, because the counts and the scripted
 * failure are both read from it.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/characterjourney.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/fault_fs_testing.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/packagerun_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::botcmd::commands {
namespace {

namespace fs = std::filesystem;

// A provider with scripted answers: a chunk summary or a merged journey,
// each numbered by the call, so a rebuilt file differs from the old one.
// fail_at makes that call (1-based) fail.
class scriptedJourneyProvider : public testing::RecordingProvider {
 public:
  int fail_at = 0;  // counted over requests
  int served = 0;   // every call of the test, never reset

 protected:
  // The requested schema picks the reply: one that mentions start_state gets a chunk summary, any
  // other gets a merged journey. A failing call returns before served is raised, so failures use
  // up no number. With fail_at at 0 no call fails.
  base::Result<std::string> answer(const testing::Request& r) override {
    if (static_cast<int>(requests.size()) == fail_at) return base::Error::New("model unavailable");
    const int n = ++served;
    if (r.schema.find("start_state") != std::string::npos) {
      return base::Sprintf(
          R"({"start_state":"wary %d","end_state":"resolved %d","goals":[],"decisions":[],)"
          R"("relationship_shifts":[],"conflicts":[],"dialogue_observations":[],"unresolved_threads":[],)"
          R"("evidence_scene_ids":[]})",
          n, n);
    }
    return base::Sprintf(
        R"({"character_id":"x","character_name":"x","beginning_state":"alone %d","final_state":"known %d",)"
        R"("emotional_progression":"slowly","arc_quality":"complete","turning_points":[],)"
        R"("relationship_evolution":[],"evidence_scene_ids":[]})",
        n, n);
  }

 public:
  int merges() const {
    int m = 0;
    // Adds the comparison as 0 or 1, using the same schema test as answer(), so only requests
    // since the last clear are counted.
    for (const testing::Request& r : requests) m += r.schema.find("start_state") == std::string::npos;
    return m;
  }
};

// Seventeen scenes of ANN, the first three also with BOB.
std::string seventeenScenes() {
  std::string f = "Title: Seventeen\n\n";
  for (int i = 1; i <= 17; ++i) {
    f += base::Sprintf("INT. ROOM %d - DAY\n\nAnn waits.\n\nANN\nLine %d.\n\n", i, i);
    if (i <= 3) f += base::Sprintf("BOB\nReply %d.\n\n", i);
  }
  return f;
}

// Gives each test its own ZARNU_HOME inside a temporary folder and puts the caller's value back
// afterwards, so that tests share no state through the home folder. Tests reach the command
// through run() and judge it by provider_ and log().
class JourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("ZARNU_HOME")) saved_home_ = h;
    ::setenv("ZARNU_HOME", (dir_.path() + "/home").c_str(), 1);
    // Made before the table, which is built around it; the test keeps its own pointer to script
    // failures and read requests.
    provider_ = std::make_shared<scriptedJourneyProvider>();
    deps_ = testTable(provider_);
  }
  void TearDown() override {
    if (saved_home_.empty()) {
      ::unsetenv("ZARNU_HOME");
    } else {
      ::setenv("ZARNU_HOME", saved_home_.c_str(), 1);
    }
  }

  // Runs the command over args (--allow-incomplete added) and returns its
  // error; the log is in log_.
  base::Error run(std::vector<std::string> args, bool allow_incomplete = true) {
    // Goes to the front so that the flag stands before the package path whatever the caller
    // passed. Imported packages have no scene analysis, so without it the command refuses to
    // start.
    if (allow_incomplete) args.insert(args.begin(), "--allow-incomplete");
    // A fresh writer for each run, so log() shows the latest run only and must not be called
    // before the first one.
    log_ = std::make_shared<logging::CaptureWriter>();
    return testing::RunCommand<CharacterJourneyCommand>(deps_, args, log_);
  }
  std::string log() const { return log_->Text(); }

  // The one folder of analysis/character-journey whose journey cites name.
  std::string journeyDir(const std::string& pkg, const std::string& name) {
    // Folders are named by character id, not by name, so each journey is opened and searched. The
    // match expects compact JSON with no space after the colon. A folder without a readable
    // journey is passed over; if none matches, the test is marked failed and an empty path comes
    // back.
    for (const fs::directory_entry& e : fs::directory_iterator(pkg + "/analysis/character-journey")) {
      base::Result<std::string> j = base::ReadFile(e.path().string() + "/character-journey.json");
      if (j.ok() && j->find("\"character_name\":\"" + name + "\"") != std::string::npos) return e.path().string();
    }
    ADD_FAILURE() << "no journey of " << name;
    return "";
  }

  base::ScopedTempDir dir_;
  // Empty stands for a variable that was not set, in which case TearDown removes it.
  std::string saved_home_;
  std::shared_ptr<scriptedJourneyProvider> provider_;
  std::shared_ptr<Dependencies> deps_;
  std::shared_ptr<logging::CaptureWriter> log_;
};

TEST(JourneyFlagsTest, ChunkSizeFlag) {
  // Pairs the number read from the arguments with the chunk size made from it: value is what
  // intFlag returns, size what journeyChunkSize turns that into.
  struct Case {
    std::vector<std::string> args;
    int64_t value;
    int size;
  };
  // Missing or unreadable numbers read as 0, and anything below 1 becomes the default of 8. A bad
  // value does not block a later good one: "x" followed by "4" gives 4. A trailing letter spoils
  // the whole number, so "4x" is 0 rather than 4. The last row shows a value too large for an int
  // being held at 2147483647 instead of wrapping.
  const Case cases[] = {
      {{"pkg"}, 0, 8},
      {{"--chunk-size", "5", "pkg"}, 5, 5},
      {{"--chunk-size=3"}, 3, 3},
      {{"--chunk-size", "0"}, 0, 8},
      {{"--chunk-size", "-2"}, -2, 8},
      {{"--chunk-size", "x"}, 0, 8},
      {{"--chunk-size", "x", "--chunk-size", "4"}, 4, 4},
      {{"--chunk-size=4x"}, 0, 8},
      {{"--chunk-size"}, 0, 8},
      {{"--chunk-size", "9999999999"}, 9999999999, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(intFlag(c.args, "--chunk-size"), c.value) << base::Join(c.args, " ");
    EXPECT_EQ(journeyChunkSize(intFlag(c.args, "--chunk-size")), c.size) << base::Join(c.args, " ");
  }
  // The optional form separates an absent flag from an explicit 0, which intFlag reports alike.
  EXPECT_FALSE(intFlagValue({"pkg"}, "--min-weight").has_value());
  EXPECT_EQ(intFlagValue({"--min-weight", "0"}, "--min-weight"), 0);
}

TEST_F(JourneyTest, ChunksMergesThenSkipsEverything) {
  const std::string pkg = graph::ImportFountain(dir_.path(), "seventeen", seventeenScenes());
  // Size 0 falls back to 8, so this run cuts the same chunks as the later runs without the flag.
  // That is why those can find everything current.
  ASSERT_FALSE(run({"--chunk-size", "0", pkg}));
  // ANN: 17 appearances give chunks 0 to 2 and one merge; BOB: one chunk,
  // projected without a merge call.
  EXPECT_EQ(provider_->requests.size(), 5u);
  EXPECT_EQ(provider_->merges(), 1);
  EXPECT_NE(log().find("Building journeys for 2 characters..."), std::string::npos);
  EXPECT_NE(log().find("Merging 3 chunk summaries"), std::string::npos);
  EXPECT_NE(log().find("Character journeys complete: 2 built, 0 skipped, 0 failed"), std::string::npos) << log();
  const std::string ann = journeyDir(pkg, "ANN");
  for (const char* f : {"chunk-0.json", "chunk-1.json", "chunk-2.json", "character-journey.json"}) {
    EXPECT_TRUE(fs::exists(ann + "/" + f)) << f;
  }
  // With 8 scenes to a chunk, 17 split into 8, 8 and 1, so the last index is 2.
  EXPECT_FALSE(fs::exists(ann + "/chunk-3.json"));
  // Owner read and write only. The mask drops the set-id and sticky bits, leaving just the nine
  // permission bits to compare.
  EXPECT_EQ(fs::status(ann + "/chunk-0.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string bob_journey = *base::ReadFile(journeyDir(pkg, "BOB") + "/character-journey.json");
  EXPECT_EQ(bob_journey.back(), '}');  // the stored envelope, no final newline

  // Everything stored: no call, every character skipped, the files copied again.
  fs::remove(ann + "/chunk-1.json");
  provider_->requests.clear();
  ASSERT_FALSE(run({pkg}));
  EXPECT_TRUE(provider_->requests.empty());
  EXPECT_NE(log().find("Journey already built (skipping, use --force to rebuild)"), std::string::npos);
  EXPECT_NE(log().find("Character journeys complete: 0 built, 2 skipped, 0 failed"), std::string::npos) << log();
  EXPECT_TRUE(fs::exists(ann + "/chunk-1.json"));

  // --force rebuilds all, and the package holds the new journeys.
  const std::string old_journey = *base::ReadFile(ann + "/character-journey.json");
  ASSERT_FALSE(run({"--force", pkg}));
  EXPECT_EQ(provider_->requests.size(), 5u);
  EXPECT_NE(log().find("2 built, 0 skipped, 0 failed"), std::string::npos) << log();
  EXPECT_NE(*base::ReadFile(ann + "/character-journey.json"), old_journey);
}

TEST_F(JourneyTest, UnanalysedScenesAreRefused) {
  const std::string pkg = graph::ImportFountain(dir_.path(), "seventeen", seventeenScenes());
  // Runs without --allow-incomplete on a package that was imported but never analysed. The refusal
  // has to come before the first model call, hence the empty request list.
  base::Error err = run({pkg}, false);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("upstream analysis is not ready: "), std::string::npos) << err.message();
  EXPECT_NE(err.message().find("Character journey analysis depends on scene analysis"), std::string::npos)
      << err.message();
  EXPECT_TRUE(provider_->requests.empty());
}

TEST_F(JourneyTest, FailedCharacterResumesAfterItsLastChunk) {
  const std::string pkg = graph::ImportFountain(dir_.path(), "seventeen", seventeenScenes());
  provider_->fail_at = 3;  // ANN's chunk 2
  // A failed character does not fail the command: the run returns no error, BOB is still built,
  // and the failure shows only in the log and the final count.
  ASSERT_FALSE(run({pkg}));
  EXPECT_NE(log().find("character ANN: summarize chunk 2: chunk-summary llm call: provider call: model unavailable"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("Character journeys complete: 1 built, 0 skipped, 1 failed"), std::string::npos) << log();
  // Clearing restarts the count that fail_at is compared with, and 0 then switches the failure
  // off. The stored summaries of chunks 0 and 1 are untouched.
  provider_->requests.clear();
  provider_->fail_at = 0;
  ASSERT_FALSE(run({pkg}));
  // Only chunk 2, then the merge; BOB is current.
  ASSERT_EQ(provider_->requests.size(), 2u);
  EXPECT_EQ(provider_->merges(), 1);
  // Chunks 0 and 1 hold scenes 1 to 16, so chunk 2 holds scene 17 alone and its prompt must name
  // ROOM 17.
  EXPECT_NE(provider_->requests[0].user.find("ROOM 17"), std::string::npos);
  EXPECT_NE(log().find("1 built, 1 skipped, 0 failed"), std::string::npos) << log();
}

TEST_F(JourneyTest, RelativeAndAbsolutePathsUseTwoStores) {
  const std::string pkg = graph::ImportFountain(dir_.path(), "seventeen", seventeenScenes());
  ASSERT_FALSE(run({pkg}));
  EXPECT_EQ(provider_->requests.size(), 5u);
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  provider_->requests.clear();
  // The same package as pkg, now named relative to the temporary folder. Another five requests
  // show that nothing stored under the absolute path was reused.
  base::Error err = run({"seventeen.tolq"});
  // The working directory belongs to the whole process, so it is restored before the assertion,
  // which would otherwise leave the test early and strand later tests in a deleted folder.
  fs::current_path(cwd);
  ASSERT_FALSE(err);
  EXPECT_EQ(provider_->requests.size(), 5u);
  EXPECT_NE(tolqpkg::ArtifactsDir(pkg), tolqpkg::ArtifactsDir("seventeen.tolq"));
}

// After one line of the sample changes, only the chunks whose content
// changed are summarised again and only their characters merged again.
TEST_F(JourneyTest, EditedLineRebuildsOnlyWhatItChanged) {
  std::string script = parser::ReadTestFile(parser::RepoPath("samples/the-kestrel-frequency.fountain"));
  const std::string pkg = graph::ImportFountain(dir_.path(), "sample", script);
  ASSERT_FALSE(run({pkg}));
  const size_t first = provider_->requests.size();
  // Guards the later count of 2: it means something only if a full build takes clearly more calls.
  ASSERT_GT(first, 4u);
  const std::string martin = journeyDir(pkg, "MARTIN");
  const std::string erin_before = *base::ReadFile(journeyDir(pkg, "ERIN") + "/character-journey.json");
  const std::string martin_before = *base::ReadFile(martin + "/character-journey.json");

  const std::string line = "The phone isn't on two thousand one hundred and eighty-two kilohertz.";
  const size_t at = script.find(line);
  // Stops here if the sample's wording has changed, since replacing at npos would throw.
  ASSERT_NE(at, std::string::npos);
  script.replace(at, line.size(), "The phone isn't tuned to the distress band.");
  // Importing under the same name must give the same path, or the next run would use another store
  // and rebuild everything.
  ASSERT_EQ(graph::ImportFountain(dir_.path(), "sample", script), pkg);
  provider_->requests.clear();
  ASSERT_FALSE(run({pkg}));
  // MARTIN's first chunk and his merge; nobody else is asked about.
  ASSERT_EQ(provider_->requests.size(), 2u) << log();
  EXPECT_NE(provider_->requests[0].user.find("distress band"), std::string::npos);
  EXPECT_EQ(provider_->merges(), 1);
  EXPECT_NE(log().find("1 built"), std::string::npos) << log();
  EXPECT_NE(*base::ReadFile(martin + "/character-journey.json"), martin_before);
  // The run made two calls, the chunk and then the merge, so the chunk carries the number before
  // the last. If served was 20 before the run, the chunk is "wary 21", the merge takes 22, and
  // served - 1 is 21.
  EXPECT_NE(base::ReadFile(martin + "/chunk-0.json")->find("wary " + std::to_string(provider_->served - 1)),
            std::string::npos);
  EXPECT_EQ(*base::ReadFile(journeyDir(pkg, "ERIN") + "/character-journey.json"), erin_before);

  // A stored summary without a digest counts as stale: rebuilt once.
  artifacts::FSStore store = artifacts::NewFSStore(tolqpkg::ArtifactsDir(pkg));
  base::Result<std::vector<artifacts::Ref>> refs =
      store.ListResults(base::Background(), artifacts::PrefixForJob("character-journey"));
  ASSERT_TRUE(refs.ok());
  // The folder's name is the character's id, which the store key below is built from.
  const std::string erin_id = fs::path(journeyDir(pkg, "ERIN")).filename().string();
  const std::string key =
      artifacts::PrefixForJob("character-journey") + "journey-chunk-summary/character/" + erin_id + "__chunk_0.json";
  base::Result<artifacts::Result> stored = store.GetResult(base::Background(), key);
  ASSERT_TRUE(stored.ok());
  stored->InputDigest.clear();
  ASSERT_FALSE(store.ReplaceResult(base::Background(), key, *stored));
  // The first run makes two calls and stores their results anew with digests; the second therefore
  // makes none. A digest left empty would show up here as two calls on every run.
  for (size_t want : {2u, 0u}) {
    provider_->requests.clear();
    ASSERT_FALSE(run({pkg}));
    EXPECT_EQ(provider_->requests.size(), want) << log();
  }
}

TEST_F(JourneyTest, FinalizeReplacesLinksAndRefusesLinkedFoldersAndEscapes) {
  const std::string pkg = graph::ImportFountain(dir_.path(), "seventeen", seventeenScenes());
  ASSERT_FALSE(run({pkg}));
  const std::string ann = journeyDir(pkg, "ANN");
  const std::string stored_chunk = *base::ReadFile(ann + "/chunk-0.json");

  // A link at a chunk's path is replaced; its target keeps its bytes.
  const std::string outside = dir_.path() + "/outside.txt";
  graph::WriteTestFile(outside, "keep me");
  // The regular file has to go first, because a symlink cannot be created over an existing path.
  fs::remove(ann + "/chunk-0.json");
  fs::create_symlink(outside, ann + "/chunk-0.json");
  ASSERT_FALSE(run({pkg}));
  EXPECT_FALSE(fs::is_symlink(ann + "/chunk-0.json"));
  EXPECT_EQ(*base::ReadFile(ann + "/chunk-0.json"), stored_chunk);
  EXPECT_EQ(*base::ReadFile(outside), "keep me");

  // A linked folder on the way is refused, and nothing lands behind it.
  const std::string elsewhere = dir_.path() + "/elsewhere";
  fs::create_directories(elsewhere);
  // The real folder is set aside rather than deleted, so that it can be put back for the last part
  // of the test.
  fs::rename(ann, dir_.path() + "/moved");
  fs::create_directory_symlink(elsewhere, ann);
  base::Error err = run({pkg});
  ASSERT_TRUE(err);
  // rfind from position 0 tests for a prefix: the error must begin with the step that refused.
  EXPECT_EQ(err.message().rfind("finalize: create dir: ", 0), 0u) << err.message();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Removes the link itself, not the folder it points to.
  fs::remove(ann);
  fs::rename(dir_.path() + "/moved", ann);

  // A planted store file whose output path leaves the package.
  artifacts::Result planted;
  planted.Kind = "character-journey";
  planted.EntityType = "character";
  planted.EntityID = "zz";
  planted.OutputPath = "../x";
  planted.Envelope = "{}";
  base::Result<std::string> bytes = artifacts::EncodeStored(planted);
  ASSERT_TRUE(bytes.ok());
  // Written straight to disk instead of through the store's own calls, so the odd output path is
  // first met when finalize reads it back.
  graph::WriteTestFile(tolqpkg::ArtifactsDir(pkg) + "/analysis-artifacts/character-journey/zz.json", *bytes);
  err = run({pkg});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("finalize: write ../x: ", 0), 0u) << err.message();
  EXPECT_FALSE(fs::exists(pkg + "/../x"));
  // The package lies directly in the temporary folder, so "../x" would land here.
  EXPECT_FALSE(fs::exists(dir_.path() + "/x"));
}

// A finalize killed at any step of a file write leaves each package file
// whole: the old bytes or the new.
TEST_F(JourneyTest, FinalizeKilledMidWriteLeavesOldOrNew) {
  const std::string pkg = graph::ImportFountain(dir_.path(), "seventeen", seventeenScenes());
  ASSERT_FALSE(run({pkg}));
  const std::string ann = journeyDir(pkg, "ANN");
  const std::string target = ann + "/chunk-0.json";
  const std::string old_bytes = *base::ReadFile(target);
  artifacts::FSStore store = artifacts::NewFSStore(tolqpkg::ArtifactsDir(pkg));
  const std::string key = artifacts::PrefixForJob("character-journey") + "journey-chunk-summary/character/" +
                          fs::path(ann).filename().string() + "__chunk_0.json";
  base::Result<artifacts::Result> stored = store.GetResult(base::Background(), key);
  ASSERT_TRUE(stored.ok());
  // Changes the stored result only. The package still holds the old bytes, so finalize has a real
  // replacement to make, and the two versions can be told apart.
  stored->Envelope = R"({"start_state":"new","end_state":"new bytes"})";
  ASSERT_FALSE(store.ReplaceResult(base::Background(), key, *stored));
  const std::string new_bytes = stored->Envelope;

  RunDeps deps;
  deps.ScreenplayPath = pkg;
  // Built directly instead of through the command, so that finalize can run alone; no provider is
  // configured because the test starts no model work.
  std::unique_ptr<journeyStage> stage = newJourneyStage(deps, {}, {}, 8);
  for (base::FsOp op : {base::FsOp::kCreateTemp, base::FsOp::kWrite, base::FsOp::kSync, base::FsOp::kRename}) {
    // Four operations at six positions each give 24 rounds. A position beyond the calls finalize
    // makes kills nothing, and the target then simply holds the new bytes.
    for (int k = 1; k <= 6; ++k) {
      // The kill must end a process without any cleanup, so it happens in a child while the parent
      // lives on to inspect the files.
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        base::FaultInjectingFileSystem faults;
        base::ScopedFileSystemForTesting use(faults);
        faults.KillAtCall(op, k);
        base::Error err = stage->finalize(base::Background());
        ::_exit(err ? 1 : 0);
      }
      int status = 0;
      // Waits until the child is gone before reading. How it ended is not checked, since being
      // killed and finishing are both expected.
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      const std::string now = *base::ReadFile(target);
      EXPECT_TRUE(now == old_bytes || now == new_bytes) << base::FsOpName(op) << " " << k << ": " << now;
      for (const fs::directory_entry& e : fs::directory_iterator(ann)) {
        // A killed write can leave its temporary file behind. It is cleared so that rounds do not
        // pile up leftovers.
        if (e.path().filename().string().rfind(".tmp-", 0) == 0) fs::remove(e.path());
      }
      // Puts the old bytes back, so that each round starts with a replacement still to be made.
      graph::WriteTestFile(target, old_bytes);
    }
  }
  // An undisturbed finalize after all the kills must succeed and deliver the new bytes, which
  // shows that the interrupted rounds blocked nothing.
  ASSERT_FALSE(stage->finalize(base::Background()));
  EXPECT_EQ(*base::ReadFile(target), new_bytes);
}

}  // namespace
}  // namespace tools::botcmd::commands
