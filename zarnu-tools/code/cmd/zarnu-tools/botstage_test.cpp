// The stage-one commands through the built program, as the daemon runs
// them: extract-entities, extract-relations, bind-pending,
// stage1-extract-scene and the two audits over the imported sample
// screenplay, with the offline mock provider and no network.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"

namespace tools::cmd {
namespace {

namespace fs = std::filesystem;
using Members = std::map<std::string, jsonx::RawValue>;

// Binary mode keeps the bytes as they are on disk, so contents can be compared exactly. A file
// that cannot be opened reads as an empty string and raises no error here.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every regular file under root with its bytes, by relative path.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Only regular files enter the map, so two snapshots are equal when the same relative paths
    // hold the same bytes; timestamps and empty directories play no part.
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = readFile(e.path());
  }
  return files;
}

// The decoded JSON lines of text whose "msg" is msg (all lines without msg).
std::vector<Members> jsonLines(const std::string& text, const std::string& msg = "") {
  std::vector<Members> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    Members m;
    // Unmarshal returns a value that is true on failure, so a line that is not a JSON object is
    // passed over and plain text may stand between the log records.
    if (jsonx::Unmarshal(line, &m)) continue;
    // A raw value keeps its JSON text, quotes included, so msg is encoded before the comparison:
    // the word plan would be matched as "plan" with its quotes.
    if (msg.empty() || m["msg"].text == *jsonx::Marshal(msg)) found.push_back(m);
  }
  return found;
}

// Decodes a raw JSON string into its plain text, dropping quotes and escapes. The decoding error
// is ignored, so a wrong value shows up in the caller's expectation.
std::string str(const jsonx::RawValue& v) {
  std::string s;
  (void)jsonx::Unmarshal(v.text, &s);
  return s;
}

// The sample imported once; each test works on its own copy.
class BotStageTest : public testing::Test {
 protected:
  // The order matters: run() reads tmp_ and home_, so both are set before the first program call,
  // and pristine_ must be imported before any test calls copy().
  static void SetUpTestSuite() {
    tmp_ = new base::ScopedTempDir();
    home_ = tmp_->path() + "/home";
    fs::create_directories(home_);
    pristine_ = tmp_->path() + "/pristine.tolq";
    ChildOutcome imported = run({"parser", "parse", "--output", pristine_,
                                 std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"});
    // A failed assertion returns from this function at once, leaving identity_ and refused_ empty.
    ASSERT_EQ(imported.code, 0) << imported.err;
    ChildOutcome version = run({"version"});
    identity_ = version.out;
    // Runs a command that does nothing inside new namespaces, to learn once whether this machine
    // permits them. A refusal is kept as text, and SetUp() then skips each test with that reason.
    ChildOutcome probe = runProgram({"unshare", "-rn", "true"});
    if (probe.code != 0) refused_ = "unshare -rn is refused here: " + probe.err;
  }
  static void TearDownTestSuite() { delete tmp_; }
  // Every test runs the program offline at least once.
  void SetUp() override {
    if (!refused_.empty()) GTEST_SKIP() << refused_;
  }

  // The program in a new user and network namespace: no network at all.
  static ChildOutcome run(std::vector<std::string> args, bool offline = false) {
    // Both insertions go to the front, so the later one ends up first: an offline call becomes
    // unshare, -rn, the binary, then args. With -r the caller is mapped to root in a new user
    // namespace, which lets -n make a network namespace without privileges.
    args.insert(args.begin(), ZARNU_TOOLS_BINARY);
    if (offline) args.insert(args.begin(), {"unshare", "-rn"});
    // The home folder lies in the suite's temporary folder and the prompts come from the source
    // tree, so neither depends on the account that runs the tests.
    return runProgram(
        args, tmp_->path(),
        {{"HOME", home_},
         {"ZARNU_HOME", ""},
         {"NO_COLOR", "1"},
         {"ZARNU_PROMPTS_DIR", std::string(ZARNU_SOURCE_DIR) + "/zarnu-tools/code/src/bot/prompts/tree"}});
  }
  static ChildOutcome bot(std::vector<std::string> args, bool offline = false) {
    // Runs before run() adds the binary, so {"bind-pending", pkg} becomes the binary, bot,
    // bind-pending, pkg.
    args.insert(args.begin(), "bot");
    return run(args, offline);
  }

  // A fresh copy of the imported sample.
  std::string copy(const std::string& name) {
    // Each name may be used once in the suite: all copies share one folder, and fs::copy throws
    // when a file it would write is already there.
    const std::string pkg = tmp_->path() + "/" + name + ".tolq";
    fs::copy(pristine_, pkg, fs::copy_options::recursive);
    return pkg;
  }

  static std::vector<std::string> graphRuns(const std::string& pkg) {
    std::vector<std::string> runs;
    // Iterating over a missing folder would throw, so a package without recorded runs gives an
    // empty list instead.
    if (!fs::exists(pkg + "/graph/run")) return runs;
    for (const auto& e : fs::directory_iterator(pkg + "/graph/run")) runs.push_back(readFile(e.path()));
    return runs;
  }

  static base::ScopedTempDir* tmp_;
  // pristine_ is only copied from, so one test's writes cannot reach another. identity_ is the
  // whole output of the version command, newline included.
  static std::string home_, pristine_, identity_;
  static std::string refused_;  // why the offline runs cannot be made, when they cannot
};

base::ScopedTempDir* BotStageTest::tmp_ = nullptr;
std::string BotStageTest::home_, BotStageTest::pristine_, BotStageTest::identity_, BotStageTest::refused_;

// The JSON log format is what lets jsonLines() read standard error. The package path is left out
// and must be appended by the test.
const std::vector<std::string> kDaemonVector = {"extract-entities", "--json", "--save", "--log-format", "json",
                                                "--provider",       "mock"};

// The steps build on each other in one package: the first run extracts, the second finds nothing
// left to do, and the relations and audit commands read what was extracted.
TEST_F(BotStageTest, ExtractEntitiesAsTheDaemonRunsIt) {
  const std::string pkg = copy("daemon");
  std::vector<std::string> args = kDaemonVector;
  args.push_back(pkg);
  ChildOutcome o = bot(args, /*offline=*/true);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Stage 1 scene claims: 26 published, 0 already extracted\n");

  std::vector<Members> plan = jsonLines(o.err, "entity extraction plan");
  ASSERT_EQ(plan.size(), 1u) << o.err;
  // Numbers are compared as raw JSON text, so 26 has no quotes here, while string members go
  // through str().
  EXPECT_EQ(plan[0]["total"].text, "26");
  EXPECT_EQ(plan[0]["to_extract"].text, "26");
  std::vector<Members> started = jsonLines(o.err, "entity extraction scene started");
  std::vector<Members> progress = jsonLines(o.err, "entity extraction progress");
  ASSERT_EQ(started.size(), 26u);
  ASSERT_EQ(progress.size(), 26u);
  // Records are paired by position: progress[0] carries index 1 and must name the same scene as
  // started[0]. The size assertions above keep both subscripts in range.
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i]["index"].text, std::to_string(i + 1));
    EXPECT_EQ(progress[i]["total"].text, "26");
    EXPECT_EQ(str(progress[i]["outcome"]), "extracted");
    EXPECT_EQ(str(progress[i]["scene_id"]), str(started[i]["scene_id"]));
  }
  std::vector<Members> done = jsonLines(o.err, "entity extraction complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["total"].text, "26");
  EXPECT_EQ(done[0]["succeeded"].text, "26");
  EXPECT_EQ(done[0]["failed"].text, "[]");
  int call_ends = 0;
  for (Members& m : jsonLines(o.err)) {
    const std::string msg = str(m["msg"]);
    // Counts only calls that ended on their first attempt; a scene that needed a second one would
    // leave the total below 26.
    if (msg.rfind("<- scene ", 0) == 0 && msg.find(" call end (attempt 1): ") != std::string::npos) ++call_ends;
  }
  EXPECT_EQ(call_ends, 26);

  std::vector<std::string> runs = graphRuns(pkg);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_NE(runs[0].find("\"zarnu-tools/relationships\""), std::string::npos) << runs[0];

  Members stage;
  ASSERT_FALSE(jsonx::Unmarshal(readFile(pkg + "/package-stage.json"), &stage));
  EXPECT_EQ(str(stage["packageStage"]), "indexed");
  EXPECT_EQ(str(stage["schemaVersion"]), "1.0.0");
  // count() looks without inserting, whereas operator[] would create the member it asks about.
  EXPECT_EQ(stage.count("counts"), 0u);
  Members index;
  ASSERT_FALSE(jsonx::Unmarshal(readFile(pkg + "/story/story.json"), &index));
  EXPECT_EQ(stage["storyId"].text, index["storyId"].text);
  Members producer, build;
  // Nested objects stay raw text until decoded, so producer is opened first and build is then read
  // out of it.
  ASSERT_FALSE(jsonx::Unmarshal(stage["producer"].text, &producer));
  ASSERT_FALSE(jsonx::Unmarshal(producer["build"].text, &build));
  EXPECT_EQ(str(producer["tool"]), "zarnu-tools/bot extract-entities");
  // Rebuilds the version line from the recorded build members, so the stage record must name the
  // same build that the version command reports.
  EXPECT_EQ(identity_, "zarnu-tools " + str(build["version"]) + " (commit: " + str(build["commit"]) +
                           ", built: " + str(build["builtAt"]) + ")\n");
  const std::string first_record = readFile(pkg + "/package-stage.json");

  // Again: every scene is already extracted; the run is reused and the
  // stage recorded anew.
  ChildOutcome again = bot(args, true);
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "Stage 1 scene claims: 0 published, 26 already extracted\n");
  std::vector<Members> skipped = jsonLines(again.err, "entity extraction progress");
  ASSERT_EQ(skipped.size(), 26u);
  for (Members& m : skipped) EXPECT_EQ(str(m["outcome"]), "skipped");
  EXPECT_EQ(jsonLines(again.err, "entity extraction plan")[0]["to_extract"].text, "0");
  EXPECT_EQ(graphRuns(pkg).size(), 1u);
  // Even a run that extracts nothing must leave different bytes in the stage record.
  EXPECT_NE(readFile(pkg + "/package-stage.json"), first_record);

  // Relations over the extracted package: two mock relations per scene,
  // none on a roster; nothing written.
  const std::map<std::string, std::string> before = snapshot(pkg);
  // With 26 scenes and two relations each, all 52 endpoints reported are unresolved. The snapshot
  // was taken after the second extraction and serves the audits below as well.
  ChildOutcome relations = bot({"extract-relations", "--provider", "mock", pkg}, true);
  ASSERT_EQ(relations.code, 0) << relations.err;
  EXPECT_NE(relations.out.find("Relation extraction complete\n  Scenes: 26\n  Relations resolved: 0\n"
                               "  Unresolved endpoints: 52\n"),
            std::string::npos)
      << relations.out;
  EXPECT_TRUE(snapshot(pkg) == before) << "extract-relations wrote into the package";

  // The audits of what the mock extracted.
  ChildOutcome coverage = bot({"stage1-case-coverage", pkg}, true);
  // Exit status 1 is the expected result: none of the 23 cases is complete, so the report goes to
  // standard output and the defect count to standard error.
  EXPECT_EQ(coverage.code, 1);
  EXPECT_EQ(coverage.out.rfind("Stage 1 case coverage, ", 0), 0u) << coverage.out;
  EXPECT_NE(coverage.out.find(": 23 cases, 0 complete, "), std::string::npos) << coverage.out;
  EXPECT_NE(coverage.out.find("\nDEFECT "), std::string::npos) << coverage.out;
  EXPECT_EQ(coverage.err.rfind("✗ handleBotCommandWithHandler: stage1-case-coverage: ", 0), 0u) << coverage.err;
  EXPECT_NE(coverage.err.find(" defects\n"), std::string::npos) << coverage.err;
  ChildOutcome presence = bot({"stage1-presence-audit", pkg}, true);
  EXPECT_EQ(presence.code, 0) << presence.err;
  EXPECT_EQ(presence.out.rfind("Presence accounts for every entity record under ", 0), 0u) << presence.out;
  EXPECT_TRUE(snapshot(pkg) == before) << "the audits wrote into the package";
}

TEST_F(BotStageTest, DryRunWritesNothing) {
  const std::string pkg = copy("dry");
  const std::map<std::string, std::string> before = snapshot(pkg);
  ChildOutcome o = bot({"extract-entities", "--no-save", "--provider", "mock", pkg}, true);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Stage 1 scene claims: 26 extracted and not saved (--no-save), 0 already extracted\n");
  EXPECT_TRUE(snapshot(pkg) == before) << "the package changed";
}

// Extracting a single scene publishes its claims but records neither a graph run nor a package
// stage, unlike the run over the whole package.
TEST_F(BotStageTest, OneSceneAndRefusals) {
  const std::string pkg = copy("one");
  Members index;
  ASSERT_FALSE(jsonx::Unmarshal(readFile(pkg + "/story/story.json"), &index));
  std::vector<std::string> scenes;
  ASSERT_FALSE(jsonx::Unmarshal(index["scenes"].text, &scenes));
  ChildOutcome one = bot({"extract-entities", "--provider", "mock", pkg, scenes[3]}, true);
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out, "Stage 1 scene claims: 1 published, 0 already extracted\n");
  EXPECT_TRUE(graphRuns(pkg).empty());
  EXPECT_FALSE(fs::exists(pkg + "/package-stage.json"));

  const std::string bare = copy("bare");
  // Without its ledger the copy is refused as not being a v3 package, which the second case below
  // relies on.
  fs::remove(bare + "/story/ledger.json");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"extract-entities", "--provider", "mock", pkg, "scene_NOT_THERE"},
       "✗ handleBotCommandWithHandler: extract-entities: scene scene_NOT_THERE is not in the story index\n"},
      {{"extract-entities", "--provider", "mock", bare},
       "✗ handleBotCommandWithHandler: extract-entities: " + bare +
           " is not a v3 package; delete it and import the script again\n"},
  };
  // Refusals are compared whole: exit status 1, the exact error line and nothing on standard
  // output.
  for (const Case& c : cases) {
    ChildOutcome o = bot(c.args, true);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  // The command takes a package and at most one scene, so scenes[1] is the argument too many.
  ChildOutcome three = bot({"extract-entities", pkg, scenes[0], scenes[1]});
  EXPECT_EQ(three.code, 1);
  EXPECT_NE(three.err.find("too many positional arguments"), std::string::npos) << three.err;
}

TEST_F(BotStageTest, BindPending) {
  const std::string pkg = copy("bind");
  ChildOutcome two = bot({"bind-pending", pkg, pkg});
  EXPECT_EQ(two.code, 1);
  EXPECT_EQ(two.err, "✗ handleBotCommandWithHandler: bind-pending needs one package path\n");
  // Nothing has been extracted in this fresh copy, so zero bindings is a success and still prints
  // a JSON object.
  ChildOutcome none = bot({"bind-pending", "--json", pkg}, true);
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "{\n  \"bound\": 0\n}\n");
}

TEST_F(BotStageTest, StageOneExtractSceneAndTheForeignScript) {
  const std::string pkg = copy("scene");
  Members index;
  ASSERT_FALSE(jsonx::Unmarshal(readFile(pkg + "/story/story.json"), &index));
  std::vector<std::string> scenes;
  ASSERT_FALSE(jsonx::Unmarshal(index["scenes"].text, &scenes));
  ChildOutcome o = bot({"stage1-extract-scene", "--provider", "mock", pkg, scenes[0]}, true);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.rfind("Stage 1 scene claims committed: change_", 0), 0u) << o.out;
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);
  EXPECT_NE(o.out.find(" (sequence "), std::string::npos);
  // Repeating the scene is an error here, while extract-entities counts such a scene as already
  // extracted and exits with 0.
  ChildOutcome again = bot({"stage1-extract-scene", "--provider", "mock", pkg, scenes[0]}, true);
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("stage1-extract-scene: "), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("already has a complete or nonempty extraction for unchanged source"), std::string::npos)
      << again.err;

  // The case coverage of another script stops at its digest.
  const std::string other = tmp_->path() + "/tutorial.tolq";
  // A script from the corpus beside the repository; any other script than
  // the sample would do.
  std::string script = std::string(ZARNU_SOURCE_DIR) + "/../shared/corpus/Tutorial.fountain";
  if (!fs::exists(script)) {
    script = tmp_->path() + "/other.fountain";
    // The temporary stream is destroyed at the end of the statement, so the script is flushed and
    // closed before the parser opens it.
    std::ofstream(script) << "Title: Other\n\nINT. ROOM - DAY\n\nANNA\nHi.\n";
  }
  ASSERT_EQ(run({"parser", "parse", "--output", other, script}).code, 0);
  ChildOutcome foreign = bot({"stage1-case-coverage", other}, true);
  EXPECT_EQ(foreign.code, 1);
  // Empty output shows that the digest check comes before any of the report is printed.
  EXPECT_EQ(foreign.out, "");
  EXPECT_NE(foreign.err.find("stage1-case-coverage: package source is sha256 "), std::string::npos) << foreign.err;
}

}  // namespace
}  // namespace tools::cmd
