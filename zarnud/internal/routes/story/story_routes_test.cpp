// A project's story data through the built daemon: the sample screenplay
// imported by the built zarnu-tools, extracted and analysed with its offline
// mock provider, then read over the daemon's dashboard, staleness, coverage,
// pending-extraction and heading routes (the queries and jobs run the same
// tool), and last a person's alias re-checked by the tool's bind-pending.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/child.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/timescale_testing.h"
#include "base/tree_changes_testing.h"
#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/daemontest/daemon_testing.h"
#include "zarnud/internal/daemontest/observed_testing.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tolq::JsonValue;

class StoryRoutesTest : public testing::Test {
 protected:
  // The analysed sample, made once for the suite.
  static void SetUpTestSuite() {
    tolqdatatest::BindTypes();
    packages_ = new base::ScopedTempDir();
    base::Result<std::string> root = ImportMockAnalysedSample(
        packages_->path(),
        {"extract-entities", "analyze-all-scenes", "analyze-all-characters", "analyze-all-locations"});
    ASSERT_TRUE(root.ok()) << root.error().message();
    sample_ = *root;
  }
  static void TearDownTestSuite() {
    delete packages_;
    packages_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(sample_.empty());
    ASSERT_TRUE(daemon_.Start());
  }

  server::Reply get(const std::string& path) { return daemon_.Do("GET", path); }
  std::string q(const std::string& root) { return "projectPath=" + custody::QueryEscape(root); }
  std::string text(const std::string& path) {
    base::Result<std::string> t = base::ReadFile(path);
    return t.ok() ? *t : "";
  }

  static base::ScopedTempDir* packages_;
  static std::string sample_;
  daemontest::Daemon daemon_;
};

base::ScopedTempDir* StoryRoutesTest::packages_ = nullptr;
std::string StoryRoutesTest::sample_;

// One test, so that the suite's fixture (an import, the stage-one run and
// three analysis runs) is made once.
TEST_F(StoryRoutesTest, StoryDataOverTheAnalysedSample) {
  const std::string p = "?" + q(sample_);
  JsonValue stats = ParseJSON(get("/api/v1/dashboard/statistics" + p).body).object["data"];
  EXPECT_EQ(stats.object["scenes"].number, 26);
  EXPECT_EQ(stats.object["characters"].number, 11);
  EXPECT_EQ(stats.object["locations"].number, 14);
  EXPECT_EQ(stats.object["compositions"].number, 1);
  JsonValue summary = ParseJSON(get("/api/dashboard/summary" + p).body);
  EXPECT_EQ(summary.object["title"].string, "THE KESTREL FREQUENCY");
  EXPECT_EQ(summary.object["scenes"].number, 26);

  tolq::StoryIndex index;
  ASSERT_FALSE(jsonx::Unmarshal(text(sample_ + "/story/story.json"), &index));
  JsonValue analysed = ParseJSON(get("/api/dashboard/analysis-index" + p).body);
  std::vector<std::string> scenes;
  for (const JsonValue& id : analysed.object["scenes"].array) scenes.push_back(id.string);
  std::vector<std::string> listed = index.scenes;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(scenes, listed) << "every scene of the index, in key order";

  server::Reply scene_text = get("/api/dashboard/scene-text" + p + "&id=" + index.scenes[0]);
  EXPECT_EQ(scene_text.status, 200);
  EXPECT_THAT(scene_text.body, HasSubstr(R"("text":"EXT. CLIFF ROAD - DUSK\n\n)"));
  JsonValue detail =
      ParseJSON(get("/api/v1/dashboard/detail" + p + "&section=scenes&id=" + index.scenes[0]).body).object["data"];
  EXPECT_EQ(detail.object["analysis_source"].string, "file");
  EXPECT_EQ(detail.object["item"].object["events"].kind, JsonValue::Kind::kArray);

  // A fresh import has no analyses at all.
  base::ScopedTempDir fresh;
  base::Result<std::string> bare = tolqdatatest::ImportSample(fresh.path());
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  EXPECT_EQ(get("/api/dashboard/analysis-index?" + q(*bare)).body, R"({"scenes":[],"characters":[],"locations":[]})"
                                                                   "\n");

  // The staleness query and the coverage job run the tool.
  JsonValue stale = ParseJSON(get("/api/analysis/staleness" + p).body);
  ASSERT_EQ(stale.object["scenes"].array.size(), 26u);
  for (const JsonValue& s : stale.object["scenes"].array) EXPECT_EQ(s.object.at("state").string, "current");
  std::string readiness;
  ASSERT_FALSE(stale.object["readiness"].MarshalJSON(&readiness));
  EXPECT_EQ(readiness, R"({"characters":null,"coverage":null,"locations":null})");

  const std::string report = sample_ + "/coverage-report.json";
  std::filesystem::remove(report);
  EXPECT_EQ(get("/api/coverage/status" + p).body, "{\"exists\":false}\n");
  base::Result<std::string> path = jsonx::Marshal(sample_);
  server::Reply started = daemon_.Do("POST", "/api/coverage/generate", R"({"project_path":)" + *path + "}");
  EXPECT_EQ(started.status, 201) << started.body;
  const std::string job_id = ParseJSON(started.body).object["job_id"].string;
  JsonValue job;
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::minutes(1));
       std::chrono::steady_clock::now() < end;) {
    job = ParseJSON(get("/api/jobs/" + job_id).body);
    if (job.object["status"].string != "queued" && job.object["status"].string != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(job.object["status"].string, "completed");
  EXPECT_EQ(job.object["exitCode"].number, 0);
  EXPECT_EQ(job.object.count("result"), 0u) << "the tool prints nothing on its output";
  ASSERT_TRUE(std::filesystem::exists(report)) << "no report was written";
  JsonValue status = ParseJSON(get("/api/coverage/status" + p).body);
  EXPECT_TRUE(status.object["exists"].boolean);
  EXPECT_FALSE(status.object["generatedAt"].string.empty());
  EXPECT_EQ(status.object["sizeBytes"].number, static_cast<double>(text(report).size()));
  EXPECT_EQ(get("/api/coverage/report" + p).body, text(report));

  // The mock stage-one run leaves nothing pending; the headings read from
  // the committed story data.
  EXPECT_EQ(get("/api/dashboard/pending-extraction" + p).body,
            R"({"entityAppearances":[],"objectAppearances":[],"locationAppearances":[],"references":[],)"
            R"("relations":[],"relationEndpoints":[],"entityClassifications":[]})"
            "\n");
  JsonValue headings = ParseJSON(get("/api/locations/headings" + p).body);
  size_t placed = 0;  // scenes whose heading names a place ("FLASHBACK - ..." names none)
  JsonValue scene_rows = ParseJSON(get("/api/dashboard/scenes" + p).body);
  for (const JsonValue& row : scene_rows.array) placed += row.object.count("locationId");
  EXPECT_EQ(placed, 25u);
  EXPECT_EQ(headings.object["occurrences"].array.size(), placed) << EncodeJSON(headings).substr(0, 400);
  EXPECT_TRUE(headings.object["decisions"].array.empty());
  for (const JsonValue& o : headings.object["occurrences"].array) {
    EXPECT_EQ(o.object.at("sourceHash").string, headings.object["sourceHash"].string);
  }

  // Last, as it changes the story data: an alias re-checked by the tool's
  // own bind-pending run.
  JsonValue characters = ParseJSON(get("/api/dashboard/characters" + p).body);
  const std::string erin = characters.array.front().object.at("id").string;
  server::Reply alias =
      daemon_.Do("POST", "/api/dashboard/characters/aliases",
                 R"({"projectPath":)" + *path + R"(,"characterId":")" + erin + R"(","alias":"The Engineer"})");
  ASSERT_EQ(alias.status, 200) << alias.body;
  JsonValue added = ParseJSON(alias.body);
  EXPECT_EQ(added.object["bound"].kind, JsonValue::Kind::kNumber);
  EXPECT_EQ(added.object.count("recheckError"), 0u) << alias.body;
  EXPECT_EQ(added.object["change"].object["kind"].string, "authoredEdit");
}

// A short script, imported by the built tool at pkg and, unless bare,
// extracted and analysed with the mock provider.
void importScript(const std::string& dir, const std::string& pkg, bool bare) {
  const std::string script = dir + "/office.fountain";
  std::ofstream(script, std::ios::binary)
      << "INT. SORTING OFFICE - NIGHT\n\nLetters in drifts.\n\nODA\nNobody writes any more.\n\n"
         "EXT. LOADING BAY - DAWN\n\nA van idles.\n\nRUI\nLast one out.\n";
  base::ChildRun imported = RunBuiltTool(dir, {"parser", "parse", "--output", pkg, script});
  ASSERT_EQ(imported.code, 0) << imported.err;
  if (bare) return;
  for (const char* run :
       {"extract-entities", "analyze-all-scenes", "analyze-all-characters", "analyze-all-locations"}) {
    base::ChildRun r = RunBuiltTool(dir, {"bot", run, "--provider", "mock", "--log-level", "warn", pkg});
    ASSERT_EQ(r.code, 0) << run << ": " << r.err;
  }
}

// The staleness query, the coverage job and the report's reads, given an
// analysed package through a spelling of its path (a link followed by "..",
// which leads up from the link's target, an inner "./", "//", a trailing
// "/", a path relative to the daemon's working folder through the link):
// each answers as for the plain path, the report is written in the
// package the file system reaches and names its screenplay there, and an
// unanalysed package where the text of the first spelling, cleaned, would
// lead is left as it was.
TEST(StorySpellingsTest, StalenessAndCoverageTakeThePackageASpellingLeadsTo) {
  base::ScopedTempDir tmp;
  const std::string root = tmp.path() + "/R";
  std::filesystem::create_directories(root + "/films/deep");
  std::filesystem::create_directory_symlink(root + "/films/deep", root + "/el");
  const std::string made = tmp.path() + "/made.tolq";
  importScript(tmp.path(), made, false);
  const std::string decoy = root + "/p1.tolq";
  importScript(tmp.path(), decoy, true);
  const std::map<std::string, std::string> decoy_before = daemontest::TreeOf(decoy);

  const std::string films = root + "/films";
  const std::string relative = std::filesystem::relative(root, std::filesystem::current_path()).string();
  const struct {
    std::string name, given, reached;
  } spellings[] = {
      {"the plain path", films + "/p0.tolq", films + "/p0.tolq"},
      {"a link, then ..", root + "/el/../p1.tolq", films + "/p1.tolq"},
      {"an inner ./", films + "/./p2.tolq", films + "/p2.tolq"},
      {"//", root + "//films//p3.tolq", films + "/p3.tolq"},
      {"a trailing /", films + "/p4.tolq/", films + "/p4.tolq"},
      {"a relative path, through the link", relative + "/el/../p5.tolq", films + "/p5.tolq"},
  };
  daemontest::Daemon d;
  ASSERT_TRUE(d.Start());
  std::string plain_staleness;
  for (const auto& p : spellings) {
    SCOPED_TRACE(p.name);
    std::filesystem::copy(made, p.reached, std::filesystem::copy_options::recursive);
    const std::string q = "?projectPath=" + custody::QueryEscape(p.given);
    server::Reply stale = d.Do("GET", "/api/analysis/staleness" + q);
    EXPECT_EQ(stale.status, 200) << stale.body;
    if (plain_staleness.empty()) plain_staleness = stale.body;
    EXPECT_EQ(stale.body, plain_staleness);

    EXPECT_EQ(d.Do("GET", "/api/coverage/status" + q).body, "{\"exists\":false}\n");
    server::Reply started =
        d.Do("POST", "/api/coverage/generate", R"({"project_path":)" + jsonx::Marshal(p.given).value() + "}");
    ASSERT_EQ(started.status, 201) << started.body;
    const std::string job_id = ParseJSON(started.body).object["job_id"].string;
    JsonValue job;
    for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::minutes(1));
         std::chrono::steady_clock::now() < end;) {
      job = ParseJSON(d.Do("GET", "/api/jobs/" + job_id).body);
      if (job.object["status"].string != "queued" && job.object["status"].string != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(job.object["status"].string, "completed") << job.object["error"].string;
    const std::string report = p.reached + "/coverage-report.json";
    base::Result<std::string> written = base::ReadFile(report);
    ASSERT_TRUE(written.ok()) << written.error().message();
    const std::string named = p.given == p.reached ? p.given : std::filesystem::canonical(p.reached).string();
    EXPECT_THAT(*written, HasSubstr(R"("sourcePath":)" + jsonx::Marshal(named + "/story/screenplay.json").value()));
    EXPECT_EQ(d.Do("GET", "/api/coverage/report" + q).body, *written);
    JsonValue status = ParseJSON(d.Do("GET", "/api/coverage/status" + q).body);
    EXPECT_TRUE(status.object["exists"].boolean);
    EXPECT_EQ(status.object["sizeBytes"].number, static_cast<double>(written->size()));
  }
  EXPECT_THAT(base::ChangedPaths(decoy_before, daemontest::TreeOf(decoy)), testing::IsEmpty());
  EXPECT_EQ(d.Stop(), 0);
}

}  // namespace
}  // namespace zarnud::api
