#include "zarnu-tools/code/src/graph/open.h"

#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "tolqprotocol/core/ids.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::graph {
namespace {

const base::Context ctx;

void writeAnalysis(const std::string& pkg, const std::string& key, const std::string& doc) {
  WriteTestFile(pkg + "/analysis/scene/" + key + "/scene.json", doc);
}

std::vector<std::string> analysisPayloads(storage::Storage& store, const std::string& story_id) {
  storage::NodeFilter f;
  f.type = std::string(storage::kNodeSceneAnalysis);
  std::vector<std::string> out;
  base::Result<storage::NodeQuery> q = store.ListNodes(ctx, f);
  for (const storage::Node& n : q->nodes) {
    EXPECT_TRUE(n.id.starts_with("sa") && tolq::ValidateEntityID(n.id, "sa")) << n.id;
    EXPECT_EQ(n.story_id, story_id);
    out.push_back(n.data.text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LoadAnalysisResultsTest, PayloadsSkipsAndRepeats) {
  base::ScopedTempDir dir;
  std::string pkg = ImportFountain(dir.path(), "two", "INT. KITCHEN - DAY\n\nANNA\nTea?\n\nEXT. YARD - DAY\n\nRain.\n");
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(pkg);
  ASSERT_TRUE(model.ok());
  ASSERT_EQ(model->scenes.size(), 2u);
  const std::string second = model->scenes[1].id;
  const std::string unknown = "scene_01ARYZ6S41TSV4RRFFQ69G5FAV", huge = "scene_01ARYZ6S41TSV4RRFFQ69G5FAW";

  // Stored under another key, placed by its own scene_id; the model's index
  // wins over the document's.
  writeAnalysis(pkg, "scene_01ARYZ6S41TSV4RRFFQ69G5FAX",
                R"({"scene_id":")" + second +
                    R"(","scene_index":99,"summary":{"text":"x"},"pacing":"fast",)"
                    R"("mood":["calm"],"title":"Rain","extra":1,)"
                    R"("narrative":{"themes":["love","",3,"loss"],"plot_beats":["a"]}})");
  // Placed by its key; the document's index truncated; no themes written
  // for an empty list.
  writeAnalysis(pkg, unknown, R"({"scene_index":7.9,"title":"","narrative":{"themes":[]}})");
  // An index beyond the 64-bit range counts as no number.
  writeAnalysis(pkg, huge, R"({"scene_index":1e30,"title":7,"summary":"s"})");
  // Neither a scene_id nor a scene key: skipped.
  writeAnalysis(pkg, "scene_notanid", R"({"summary":"lost"})");
  writeAnalysis(pkg, "overview", R"({"scene_id":"","summary":"lost"})");
  // An empty scene_id falls back to a scene key.
  writeAnalysis(pkg, "scene_01ARYZ6S41TSV4RRFFQ69G5FAY", R"({"scene_id":"","pacing":"slow"})");

  storage::MemoryStorage store;
  EXPECT_EQ(LoadAnalysisResults(ctx, store, pkg, model->story_id), 4);
  const std::vector<std::string> want = {
      R"({"mood":["calm"],"pacing":"fast","plot_points":["a"],"scene_id":")" + second +
          R"(","scene_index":1,"summary":{"text":"x"},"themes":["love","loss"],"title":"Rain"})",
      R"({"mood":null,"pacing":null,"scene_id":")" + huge + R"(","scene_index":0,"summary":"s"})",
      R"({"mood":null,"pacing":null,"scene_id":")" + unknown + R"(","scene_index":7,"summary":null})",
      R"({"mood":null,"pacing":"slow","scene_id":"scene_01ARYZ6S41TSV4RRFFQ69G5FAY","scene_index":0,"summary":null})",
  };
  std::vector<std::string> got = analysisPayloads(store, model->story_id);
  std::vector<std::string> sorted_want = want;
  std::sort(sorted_want.begin(), sorted_want.end());
  EXPECT_EQ(got, sorted_want);
  EXPECT_EQ(store.ListEdges(ctx, std::nullopt)->total, 0) << "the loader adds no edges";

  // A second call adds a second node per analysis.
  EXPECT_EQ(LoadAnalysisResults(ctx, store, pkg, model->story_id), 4);
  EXPECT_EQ(analysisPayloads(store, model->story_id).size(), 8u);

  // A package without analyses, or no package at all, adds nothing.
  storage::MemoryStorage empty;
  EXPECT_EQ(LoadAnalysisResults(ctx, empty, dir.path() + "/none.tolq", model->story_id), 0);
  EXPECT_EQ(empty.ListNodes(ctx, std::nullopt)->total, 0);
}

}  // namespace
}  // namespace tools::graph
