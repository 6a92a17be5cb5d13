/*
 * Runs the analysis functions against a fixture package on disk. One test follows a single scene
 * document from absent, through written, read and listed, to a refused overwrite, each step
 * resting on the state left by the one before. The other covers entity type words that are not
 * accepted and a file that does not parse.
 */
#include "zarnu-tools/code/src/tolq/analysis.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "zarnu-tools/code/src/tolq/adapter_testing.h"

namespace tools::tolqpkg {
namespace {

base::Context ctx() { return base::Background(); }

// Fixed values, so that the stored text can be compared exactly. The 64 letters match the length
// of a SHA-256 digest in hex, and "a" is a valid hex digit.
tolq::AnalysisProvenance provenance() {
  tolq::AnalysisProvenance p;
  p.input["scene"] = tolq::JsonValue::String("v1");
  p.fingerprint = "sha256:" + std::string(64, 'a');
  return p;
}

TEST(AnalysisTest, ReplaceReadListAndRecorded) {
  tolqtest::Fixture f;
  const std::string& scene = f.story.scene1;
  // A document that was never written must be an ok result without a value, not an error.
  base::Result<std::optional<std::string>> none = ReadAnalysis(ctx(), f.root(), "scene", scene);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(AnalysisRecorded(ctx(), f.root(), "scene", scene));
  base::Result<std::vector<std::string>> empty = ListAnalyses(ctx(), f.root(), "scene");
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  tolq::JsonObject body;
  body["summary"] = tolq::JsonValue::String("Fog.");
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means that the write
  // succeeded.
  ASSERT_FALSE(ReplaceAnalysis(ctx(), f.root(), "scene", scene, provenance(), body));
  base::Result<std::optional<std::string>> json = ReadAnalysis(ctx(), f.root(), "scene", scene);
  ASSERT_TRUE(json.ok()) << json.error().message();
  ASSERT_TRUE(json->has_value());
  // The first star opens the Result, the second the optional. The envelope comes before the body's
  // keys and there is no spacing between members.
  EXPECT_EQ(**json, R"({"_provenance":{"input":{"scene":"v1"},"fingerprint":"sha256:)" + std::string(64, 'a') +
                        R"("},"summary":"Fog."})");
  EXPECT_TRUE(AnalysisRecorded(ctx(), f.root(), "scene", scene));
  EXPECT_EQ(*ListAnalyses(ctx(), f.root(), "scene"), std::vector<std::string>{scene});

  // A body that carries the envelope's own key is refused; the document stays.
  body["_provenance"] = tolq::JsonValue::String("forged");
  base::Error err = ReplaceAnalysis(ctx(), f.root(), "scene", scene, provenance(), body);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("ReplaceAnalysis scene " + scene + ": ")) << err.message();
  // json still holds the text read before the refused write, so equality shows that the document
  // did not change.
  EXPECT_EQ(**ReadAnalysis(ctx(), f.root(), "scene", scene), **json);
}

TEST(AnalysisTest, UnknownEntityTypesAndBrokenFiles) {
  tolqtest::Fixture f;
  const std::string& mara = f.story.mara;
  // "Scene" shows that case matters; "object" is no accepted word in any casing.
  for (const char* type : {"Scene", "object"}) {
    const std::string text = std::string("no analysis Kind for entity type \"") + type +
                             "\": only scene, character and location are registered";
    base::Result<std::vector<std::string>> list = ListAnalyses(ctx(), f.root(), type);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().message(), text);
    // Listing and getting return the bare text, so it is compared whole. Reading and replacing put
    // their own prefix in front, so there the text is only searched for.
    base::Result<tolq::AnalysisArtifact> got = GetAnalysis(ctx(), f.root(), type, mara);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), text);
    base::Result<std::optional<std::string>> read = ReadAnalysis(ctx(), f.root(), type, mara);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().message().find(text), std::string::npos);
    EXPECT_NE(ReplaceAnalysis(ctx(), f.root(), type, mara, provenance(), {}).message().find(text), std::string::npos);
    // Counts as recorded, since a refused type is a different error from a missing document.
    EXPECT_TRUE(AnalysisRecorded(ctx(), f.root(), type, mara));
  }
  // Written past ReplaceAnalysis, to the path where the library looks for this character's
  // document. Damage must surface as an error and not pass for "never analysed".
  f.Write("analysis/character/" + mara + "/character.json", "{ not json");
  base::Result<std::optional<std::string>> broken = ReadAnalysis(ctx(), f.root(), "character", mara);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().message().starts_with("ReadAnalysis character " + mara + ": "))
      << broken.error().message();
  EXPECT_TRUE(AnalysisRecorded(ctx(), f.root(), "character", mara));
}

}  // namespace
}  // namespace tools::tolqpkg
