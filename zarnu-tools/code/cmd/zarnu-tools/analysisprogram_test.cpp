// analyze-scene, analyze-character, analyze-location and staleness through
// the built program, with the argument vectors the daemon and the terminal
// UI use, over the imported sample and the mock provider, in a namespace
// without any network.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/tempdir_testing.h"
#include "base/ulid.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::cmd {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, jsonx::RawValue> members(const std::string& json) {
  std::map<std::string, jsonx::RawValue> m;
  EXPECT_FALSE(jsonx::Unmarshal(json, &m)) << json.substr(0, 300);
  return m;
}

std::string text(const jsonx::RawValue& v) {
  std::string s;
  EXPECT_FALSE(jsonx::Unmarshal(v.text, &s)) << v.text;
  return s;
}

// The ids of one kind's documents in the package, read from its story
// folder, sorted.
std::vector<std::string> storyIDs(const std::string& pkg, const std::string& kind) {
  std::vector<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator(pkg + "/story/" + kind)) {
    if (e.is_directory()) ids.push_back(e.path().filename());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The package's scene ids in story order.
std::vector<std::string> sceneOrder(const std::string& pkg) {
  std::vector<std::string> ids;
  base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(pkg);
  EXPECT_TRUE(model.ok());
  if (model.ok()) {
    for (const auto& s : model->scenes) ids.push_back(s.id);
  }
  return ids;
}

// One imported sample shared by the tests of this file; every run goes
// through "unshare -rn" when this machine allows it.
class AnalysisProgramTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tolq::InitLibrary();
    tmp_ = new base::ScopedTempDir();
    home_ = tmp_->path() + "/home";
    work_ = tmp_->path() + "/work";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(work_);
    pkg_ = work_ + "/k.tolq";
    ChildOutcome imported = runRaw({ZARNU_TOOLS_BINARY, "parser", "parse", "--output", pkg_,
                                    std::string(ZARNU_SOURCE_DIR) + "/samples/the-kestrel-frequency.fountain"});
    ASSERT_EQ(imported.code, 0) << imported.err;
    ChildOutcome probe = runRaw({"unshare", "-rn", "true"});
    isolated_ = probe.code == 0;
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }

  static ChildOutcome runRaw(const std::vector<std::string>& argv) {
    return runProgram(argv, work_,
                      {{"HOME", home_},
                       {"ZARNU_HOME", ""},
                       {"NO_COLOR", "1"},
                       {"ZARNU_PROMPTS_DIR", std::string(ZARNU_SOURCE_DIR) + "/zarnu-tools/code/src/bot/prompts/tree"}});
  }

  // zarnu-tools bot args..., without a network.
  static ChildOutcome bot(std::vector<std::string> args) {
    args.insert(args.begin(), {ZARNU_TOOLS_BINARY, "bot"});
    if (isolated_) args.insert(args.begin(), {"unshare", "-rn"});
    return runRaw(args);
  }

  static std::string sceneDoc(const std::string& id) { return pkg_ + "/analysis/scene/" + id + "/scene.json"; }

  static inline base::ScopedTempDir* tmp_ = nullptr;
  static inline std::string home_, work_, pkg_;
  static inline bool isolated_ = false;
};

// The daemon's vector: "bot", "analyze-scene", "--json", "--save",
// "--log-format", "json", "--force" when asked, "--provider" and "--model",
// the package and the scene id; the terminal UI's is the same without
// "--force".
std::vector<std::string> daemonVector(const std::string& cmd, const std::string& pkg, const std::string& id,
                                      bool force) {
  std::vector<std::string> v = {cmd, "--json", "--save", "--log-format", "json"};
  if (force) v.push_back("--force");
  for (const char* a : {"--provider", "mock", "--model", "mock"}) v.push_back(a);
  v.push_back(pkg);
  v.push_back(id);
  return v;
}

TEST_F(AnalysisProgramTest, AnalyzeSceneAsTheDaemonAndTheTerminalRunIt) {
  if (!isolated_) std::cerr << "unshare -rn is refused here; the runs use this namespace\n";
  const std::vector<std::string> order = sceneOrder(pkg_);
  ASSERT_EQ(order.size(), 26u);
  const std::string first = order[0];

  // The closing scene before any other: refused, no provider call, no
  // document.
  ChildOutcome closing = bot(daemonVector("analyze-scene", pkg_, order[25], false));
  EXPECT_EQ(closing.code, 1);
  EXPECT_NE(closing.err.find("✗ handleBotCommandWithHandler: scene analysis: Execute: Analyze: scene 26 cannot be "
                             "analysed yet: 25 earlier scene(s) have no analysis (scene 1, scene 2, scene 3, scene 4, "
                             "scene 5, and 20 more). Scenes are analysed in order so each is grounded in what precedes "
                             "it\n"),
            std::string::npos)
      << closing.err;
  EXPECT_EQ(closing.err.find("call end"), std::string::npos) << closing.err;
  EXPECT_FALSE(std::filesystem::exists(sceneDoc(order[25])));

  // First run: the record with a run id, and a document with provenance.
  ChildOutcome fresh = bot(daemonVector("analyze-scene", pkg_, first, false));
  ASSERT_EQ(fresh.code, 0) << fresh.err;
  auto record = members(fresh.out);
  EXPECT_EQ(text(record["scene_id"]), first);
  const std::string run_id = text(record["run_id"]);
  EXPECT_TRUE(base::ValidateULID(run_id)) << run_id;
  EXPECT_EQ(fresh.out.back(), '\n');
  EXPECT_NE(fresh.out.find("\n  \"mood\": "), std::string::npos) << "indented by two spaces";
  EXPECT_NE(fresh.err.find("call end (attempt 1)"), std::string::npos) << "the sink's info lines: " << fresh.err;
  const std::string stored = readFile(sceneDoc(first));
  EXPECT_TRUE(members(stored).count("_provenance")) << stored;

  // Second run: skipped; the stored document as one compact line.
  ChildOutcome skip = bot(daemonVector("analyze-scene", pkg_, first, false));
  ASSERT_EQ(skip.code, 0) << skip.err;
  EXPECT_NE(skip.err.find("Scene " + first + " already analyzed. Use --force to re-analyze."), std::string::npos)
      << skip.err;
  EXPECT_EQ(skip.out.find('\n'), skip.out.size() - 1) << skip.out;
  EXPECT_TRUE(members(skip.out).count("_provenance"));
  EXPECT_FALSE(members(skip.out).count("run_id"));

  // --force replaces the document.
  const std::string marked = "{\"marker\": true, " + stored.substr(stored.find('{') + 1);
  std::ofstream(sceneDoc(first), std::ios::trunc) << marked;
  ChildOutcome forced = bot(daemonVector("analyze-scene", pkg_, first, true));
  ASSERT_EQ(forced.code, 0) << forced.err;
  EXPECT_TRUE(members(forced.out).count("run_id"));
  EXPECT_FALSE(members(readFile(sceneDoc(first))).count("marker"));

  // --no-save reaches the command as --save=false and still stores.
  std::filesystem::remove(sceneDoc(first));
  ChildOutcome nosave = bot({"analyze-scene", "--no-save", "--json", "--provider", "mock", pkg_, first});
  ASSERT_EQ(nosave.code, 0) << nosave.err;
  EXPECT_TRUE(std::filesystem::exists(sceneDoc(first)));

  // Without --json: the console report on standard output.
  ChildOutcome report = bot({"analyze-scene", "--force", "--provider", "mock", pkg_, first});
  ASSERT_EQ(report.code, 0) << report.err;
  EXPECT_NE(report.out.find("SCENE ANALYSIS: " + first + "\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("SUMMARY:\n"), std::string::npos) << report.out;
}

TEST_F(AnalysisProgramTest, AnalyzeSceneRefusals) {
  const std::string character = storyIDs(pkg_, "character")[0];
  const std::string scene = "scene_" + std::string(26, '0');
  const std::string prefix = "✗ handleBotCommandWithHandler: scene analysis: ";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"analyze-scene", "--allow-incomplete", "--provider", "mock", pkg_, scene},
       prefix + "Execute: failed to parse analyze-scene flags: flag provided but not defined: -allow-incomplete"},
      {{"analyze-scene", "--reasoning-tokens", "-1", "--provider", "mock", pkg_, scene},
       prefix + "Execute: --reasoning-tokens must not be negative"},
      {{"analyze-scene", "--provider", "mock", pkg_}, prefix + "Execute: screenplay path and entity ID required"},
      {{"analyze-scene", "--provider", "mock", work_ + "/none.tolq", character},
       prefix + "invalid scene ID: invalid scene ID format: " + character},
      {{"analyze-scene", "--provider", "mock", pkg_, scene},
       prefix + "Execute: sceneIndex: scene " + scene + " is not in the package's story order"},
  };
  for (const Case& c : cases) {
    ChildOutcome o = bot(c.args);
    EXPECT_EQ(o.code, 1) << c.err;
    EXPECT_NE(o.err.find(c.err + "\n"), std::string::npos) << o.err;
  }
}

// The daemon's entity vectors, the id also given as --character-id or
// --location-id: refused while scenes are unanalysed, with the refusal line
// for the daemon before the failure.
TEST_F(AnalysisProgramTest, EntityAnalysesAsTheDaemonRunsThem) {
  struct Case {
    std::string command, kind, flag, subject;
  };
  const Case cases[] = {
      {"analyze-character", "character", "--character-id", "The character"},
      {"analyze-location", "location", "--location-id", "The place"},
  };
  for (const Case& c : cases) {
    const std::string id = storyIDs(pkg_, c.kind)[0];
    for (bool as_flag : {false, true}) {
      std::vector<std::string> args = daemonVector(c.command, pkg_, id, false);
      if (as_flag) args.insert(args.end() - 1, c.flag);
      ChildOutcome o = bot(args);
      EXPECT_EQ(o.code, 1) << o.err;
      EXPECT_EQ(o.out, "");
      const size_t line = o.err.find("{\"type\":\"refusal\",\"code\":\"not_ready\",\"message\":\"" + c.subject +
                                     " can't be analysed yet: ");
      EXPECT_NE(line, std::string::npos) << o.err;
      const size_t failure = o.err.find("✗ handleBotCommandWithHandler: " + c.kind +
                                        " analysis: upstream analysis is not ready: ");
      EXPECT_NE(failure, std::string::npos) << o.err;
      EXPECT_LT(line, failure);
    }
    // Told to go on: the record with the run id, and the document.
    std::vector<std::string> go_on = daemonVector(c.command, pkg_, id, true);
    go_on.insert(go_on.begin() + 1, "--allow-incomplete");
    go_on.insert(go_on.end() - 1, c.flag);
    ChildOutcome analysed = bot(go_on);
    ASSERT_EQ(analysed.code, 0) << analysed.err;
    EXPECT_TRUE(base::ValidateULID(text(members(analysed.out)["run_id"])));
    EXPECT_NE(analysed.err.find("Proceeding with "), std::string::npos);
    const std::string doc = pkg_ + "/analysis/" + c.kind + "/" + id + "/" + c.kind + ".json";
    EXPECT_TRUE(members(readFile(doc)).count("_provenance"));
    ChildOutcome malformed = bot({c.command, "--provider", "mock", pkg_, c.kind + "_123"});
    EXPECT_NE(malformed.err.find(c.kind + " analysis: invalid " + c.kind + " ID: invalid " + c.kind +
                                 " ID format: " + c.kind + "_123\n"),
              std::string::npos)
        << malformed.err;
  }
}

// The daemon's staleness query: "bot", "staleness", "--json" and the
// package; it decodes "scenes", "characters", "locations" and "readiness".
TEST_F(AnalysisProgramTest, StalenessAsTheDaemonQueriesIt) {
  ChildOutcome o = bot({"staleness", "--json", pkg_});
  ASSERT_EQ(o.code, 0) << o.err;
  auto report = members(o.out);
  for (const char* key : {"scenes", "characters", "locations", "readiness"}) EXPECT_TRUE(report.count(key)) << key;
  std::vector<std::map<std::string, jsonx::RawValue>> scenes;
  ASSERT_FALSE(jsonx::Unmarshal(report["scenes"].text, &scenes));
  EXPECT_EQ(scenes.size(), 26u);
  auto readiness = members(report["readiness"].text);
  for (const char* gate : {"characters", "locations", "coverage"}) EXPECT_TRUE(readiness.count(gate)) << gate;
  ChildOutcome text = bot({"staleness", "--stale-only", pkg_});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out.rfind("\n26 scenes \u2014 0 stale, ", 0), 0u) << text.out;
}

}  // namespace
}  // namespace tools::cmd
