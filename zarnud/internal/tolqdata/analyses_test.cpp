/*
 * Checks the analysis functions against a story package written to disk: the round trip of a
 * document, the index with and without entries, the order in which errors are found, and that a
 * refused document changes nothing. Expected texts are compared exactly where the whole message is
 * this layer's, and by prefix where library text follows.
 */
#include "zarnud/internal/tolqdata/analyses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fileio.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::tolqdata {
namespace {

using readmodeltest::ID;
using tolqdatatest::Form;
using tolqdatatest::StoryPackage;

const base::Context kCtx = base::Background();

// Carries no outer braces or commas, so each test can splice it between other keys. The last test
// leaves it out to get a refusal.
constexpr char kProvenance[] = R"("_provenance":{"input":{"scene":"s1"},"fingerprint":"sha256:)"
                               "0000000000000000000000000000000000000000000000000000000000000000"
                               R"(","made_by":{"provider":"mock","model":"m1"}})";

// The framework builds a new fixture for each test, so every test writes into its own pkg_. That
// member is constructed before SetUp binds the types.
class AnalysesTest : public testing::Test {
 protected:
  void SetUp() override { tolqdatatest::BindTypes(); }
  StoryPackage pkg_{{}, Form::kWritten};
};

TEST_F(AnalysesTest, AReplacedAnalysisReadsBackWithItsBodyAndProvenance) {
  const std::string scene = pkg_.story().scene1;
  // The read returns a fresh encoding and not the bytes sent, so the equality below holds only for
  // compact text with its keys in byte order: "Beats", "_provenance", "title".
  const std::string doc = std::string(R"({"Beats":[1,2],)") + kProvenance + R"(,"title":"Arrival"})";
  // A base::Error converts to true when it holds an error, so ASSERT_FALSE means the write
  // succeeded.
  ASSERT_FALSE(ReplaceAnalysis(kCtx, pkg_.root(), "scene", scene, doc));
  base::Result<std::string> read = Analysis(kCtx, pkg_.root(), "scene", scene);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, doc);

  base::Result<AnalysisIndexMap> index = AnalysisIndex(kCtx, pkg_.root());
  ASSERT_TRUE(index.ok()) << index.error().message();
  EXPECT_EQ(jsonx::Marshal(*index).value(), R"({"character":[],"location":[],"scene":[")" + scene + R"("]})");
}

TEST_F(AnalysesTest, WithoutAnalysesTheIndexHasThreeEmptyLists) {
  base::Result<AnalysisIndexMap> index = AnalysisIndex(kCtx, pkg_.root());
  ASSERT_TRUE(index.ok()) << index.error().message();
  // The order of the kinds comes from the std::map behind the index.
  EXPECT_EQ(jsonx::Marshal(*index).value(), R"({"character":[],"location":[],"scene":[]})");

  base::Result<std::string> missing = Analysis(kCtx, pkg_.root(), "character", pkg_.story().mara);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.error(), tolq::ErrNotFound()));
  EXPECT_THAT(missing.error().message(), testing::StartsWith("read character analysis " + pkg_.story().mara + ": "));
}

TEST_F(AnalysesTest, KindsAreExactAndBytesAreDecodedFirst) {
  const std::string scene = pkg_.story().scene1;
  base::Result<std::string> read = Analysis(kCtx, pkg_.root(), "Scene", scene);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), R"(no analysis Kind for entity type "Scene")");
  const std::string doc = std::string("{") + kProvenance + "}";
  EXPECT_EQ(ReplaceAnalysis(kCtx, pkg_.root(), "Scene", scene, doc).message(),
            R"(no analysis Kind for entity type "Scene")");
  // An unknown kind with broken JSON must give the decode error, which pins the order of the two
  // checks.
  EXPECT_THAT(ReplaceAnalysis(kCtx, pkg_.root(), "Scene", scene, "{").message(),
              testing::StartsWith("decode Scene analysis " + scene + ": "));
}

TEST_F(AnalysesTest, ADocumentWithoutProvenanceLeavesTheStoredOne) {
  const std::string loc = pkg_.story().dock;
  const std::string doc = std::string(R"({"mood":"damp",)") + kProvenance + "}";
  ASSERT_FALSE(ReplaceAnalysis(kCtx, pkg_.root(), "location", loc, doc));
  const std::string path = pkg_.root() + "/analysis/location/" + loc + "/location.json";
  // Read straight from disk, so the comparison at the end does not depend on Analysis or its memo.
  const std::string stored = base::ReadFile(path).value();

  // This is well-formed JSON, so it passes decoding and is refused in the write step.
  base::Error err = ReplaceAnalysis(kCtx, pkg_.root(), "location", loc, R"({"mood":"dry"})");
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::Is(err, tolq::ErrNotConform()));
  EXPECT_THAT(err.message(), testing::StartsWith("write location analysis " + loc + ": "));
  EXPECT_EQ(base::ReadFile(path).value(), stored);
}

}  // namespace
}  // namespace zarnud::tolqdata
