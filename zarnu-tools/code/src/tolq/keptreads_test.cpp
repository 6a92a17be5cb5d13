// Kept reads: a model kept for a run follows every commit, is never handed
// to a later scope, and an analysis document is decoded again whenever its
// bytes change, however they were written.
#include "zarnu-tools/code/src/tolq/keptreads.h"

#include <gtest/gtest.h>

#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "zarnu-tools/code/src/tolq/adapter_testing.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::tolqpkg {
namespace {

base::Context ctx() { return base::Background(); }

// The read model's small story with the screenplay view a commit needs,
// committed as its first import.
struct Committed {
  Committed() {
    readmodeltest::BindTypes();
    tolq::Story view;
    view.id = story.story;
    view.title = "Night Ferry";
    view.scenes = std::vector<tolq::Scene>{};
    view.characters = std::vector<tolq::Character>{};
    view.locations = std::vector<tolq::Location>{};
    story.files["story/screenplay.json"] = readmodeltest::Encode(view);
    imported = readmodeltest::CommitFiles(dir.path(), story.files, 1);
  }
  // Commits the story with the info titled title as change n.
  base::Error Retitle(const std::string& title, uint64_t n) {
    tolq::Info info;
    EXPECT_FALSE(jsonx::Unmarshal(story.files.at("info.json"), &info));
    info.title = title;
    story.files["info.json"] = readmodeltest::Encode(info);
    return readmodeltest::CommitFiles(dir.path(), story.files, n);
  }
  base::ScopedTempDir dir;
  readmodeltest::Story story = readmodeltest::MakeStory();
  base::Error imported;
};

TEST(KeptReadsTest, AKeptModelFollowsCommitsAndStaysWithItsScope) {
  Committed pkg;
  ASSERT_FALSE(pkg.imported) << pkg.imported.message();
  const std::string& root = pkg.dir.path();
  EXPECT_EQ(keptScope(root), 0u);
  {
    KeptReads kept(root);
    const uint64_t scope = keptScope(root);
    EXPECT_NE(scope, 0u);
    {
      KeptReads nested(root);
      EXPECT_EQ(keptScope(root), scope) << "a nested scope shares the reads";
    }
    EXPECT_EQ(keptScope(root), scope);
    ASSERT_TRUE(keptHead(ctx(), root).has_value());
    EXPECT_EQ(ReadModel(root)->title, "Night Ferry");
    ASSERT_FALSE(pkg.Retitle("Day Ferry", 2));
    EXPECT_EQ(ReadModel(root)->title, "Day Ferry") << "a commit of the run is read at once";
  }
  EXPECT_EQ(keptScope(root), 0u);
  EXPECT_FALSE(keptHead(ctx(), root).has_value());

  // A file changed without a commit: read afresh outside a scope, and a new
  // scope does not take over what an ended one kept.
  tolq::Info info;
  ASSERT_FALSE(jsonx::Unmarshal(pkg.story.files.at("info.json"), &info));
  info.title = "Written By Hand";
  readmodeltest::WriteFiles(root, {{"info.json", readmodeltest::Encode(info)}});
  EXPECT_EQ(ReadModel(root)->title, "Written By Hand");
  KeptReads again(root);
  EXPECT_EQ(ReadModel(root)->title, "Written By Hand");
}

TEST(KeptReadsTest, AnAnalysisIsDecodedAgainWhenItsBytesChange) {
  tolqtest::Fixture f;
  const std::string& scene = f.story.scene1;
  KeptReads kept(f.root());
  tolq::AnalysisProvenance p;
  p.input["scene"] = tolq::JsonValue::String("v1");
  p.fingerprint = "sha256:" + std::string(64, 'a');
  auto summary = [&]() {
    base::Result<tolq::AnalysisArtifact> a = GetAnalysis(ctx(), f.root(), "scene", scene);
    EXPECT_TRUE(a.ok()) << a.error().message();
    return a.ok() ? a->body.at("summary").string : std::string();
  };
  for (const char* text : {"Fog.", "Rain.", "Rain!"}) {
    tolq::JsonObject body;
    body["summary"] = tolq::JsonValue::String(text);
    ASSERT_FALSE(ReplaceAnalysis(ctx(), f.root(), "scene", scene, p, body));
    EXPECT_EQ(summary(), text);
    EXPECT_EQ(summary(), text) << "read again unchanged";
  }
  const std::string rel = "analysis/scene/" + scene + "/scene.json";
  std::string bytes = f.Read(rel);
  const size_t at = bytes.find("Rain!");
  ASSERT_NE(at, std::string::npos);
  f.Write(rel, bytes.replace(at, 5, "Snow!"));
  EXPECT_EQ(summary(), "Snow!") << "a document written by someone else";
  f.Write(rel, "{");
  EXPECT_FALSE(GetAnalysis(ctx(), f.root(), "scene", scene).ok()) << "a broken document is an error, as unkept";
}

}  // namespace
}  // namespace tools::tolqpkg
