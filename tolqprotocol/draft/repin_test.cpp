// Re-pinning of claims to a re-imported Fountain text.
#include "tolqprotocol/draft/repin.h"

#include <gtest/gtest.h>

#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

// gtest builds a new fixture for each test, so each one imports the package and begins a draft of
// its own. The claims start out pinned to the text of that import, and Shift then puts a different
// text in the draft for them to follow.
class RepinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
    base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx_, pkg_.root());
    ASSERT_TRUE(d.ok()) << d.error().message();
    draft_ = std::move(*d);
  }

  // The shift has to match the newlines in prefix, as five newlines go with 5. An Error converts
  // to true when it holds a failure, so ASSERT_FALSE means the call succeeded, here and in the
  // tests below.
  void Shift(const std::string& prefix, int64_t shift, const std::function<void(std::string&)>& edit = {}) {
    ASSERT_FALSE(drafttest::ShiftText(draft_.get(), prefix, shift, edit));
  }

  template <class T>
  std::optional<T> Claim(const std::string& path) {
    // A missing file gives nullopt and does not fail the test, which is how the tests below see
    // that a claim was dropped.
    auto it = draft_->files.find(path);
    if (it == draft_->files.end()) return std::nullopt;
    T doc;
    EXPECT_FALSE(jsonx::Unmarshal(it->second.str(), &doc));
    return doc;
  }

  const base::Context ctx_ = base::Background();
  drafttest::TwoScenePackage pkg_;
  std::unique_ptr<StoryDataDraft> draft_;
};

TEST_F(RepinTest, UnchangedScenesMoveTheirClaimsWithThem) {
  // Five lines go in front and no wording changes, so each claim moves by exactly 5: Anna's from 3
  // to 8, the reference from 7 to 12, the wall's two lines from 11 and 12 to 16 and 17.
  Shift("\n\n\n\n\n", 5);
  ASSERT_FALSE(repinForReimport(ctx_, *draft_));
  const std::string now = SourceDigest(draft_->files.at("text.fountain").str());
  const claimstest::TwoScene& s = pkg_.story();
  std::optional<EntityAppearance> anna = Claim<EntityAppearance>("story/entity/appearance/" + s.anna.id + ".json");
  ASSERT_TRUE(anna);
  EXPECT_EQ(anna->source_hash, now);
  EXPECT_EQ(anna->line_number, 8);
  std::optional<LocationAppearance> wall =
      Claim<LocationAppearance>("story/location/appearance/" + s.wall.id + ".json");
  ASSERT_TRUE(wall);
  EXPECT_EQ(wall->line_number, 16);
  ASSERT_EQ(wall->continuation_spans.size(), 1u);
  EXPECT_EQ(wall->continuation_spans[0].line_number, 17);
  std::optional<Reference> she = Claim<Reference>("story/reference/" + s.she.id + ".json");
  ASSERT_TRUE(she);
  EXPECT_EQ(she->line_number, 12);
  EXPECT_EQ(she->source_hash, now);
}

TEST_F(RepinTest, APendingClaimInAChangedSceneIsDropped) {
  // The kitchen scene's cue line changes; the garden scene stays as it was.
  Shift("", 0, [](std::string& text) { text.replace(text.find("BOB\n"), 4, "ROB\n"); });
  ASSERT_FALSE(repinForReimport(ctx_, *draft_));
  const claimstest::TwoScene& s = pkg_.story();
  // Anna's line itself did not change, but its scene did and no person decided the claim, so
  // repinAppearance erases the file.
  EXPECT_FALSE(Claim<EntityAppearance>("story/entity/appearance/" + s.anna.id + ".json"));
  EXPECT_FALSE(Claim<Reference>("story/reference/" + s.she.id + ".json"));
  std::optional<LocationAppearance> wall =
      Claim<LocationAppearance>("story/location/appearance/" + s.wall.id + ".json");
  ASSERT_TRUE(wall);
  EXPECT_EQ(wall->source_hash, SourceDigest(draft_->files.at("text.fountain").str()));
  // The number stays 11 because nothing was put in front, yet the claim must still take the new
  // digest, or it would count as stale.
  EXPECT_EQ(wall->line_number, 11);
}

// In a changed scene only a claim a person decided moves, and only by a
// line whose text is unique in the scene before and after.
TEST_F(RepinTest, ChangedSceneMovesOnlyPersonDecidedUniqueLines) {
  Shift("\n\n", 2, [](std::string& text) { text.replace(text.find("BOB\n"), 4, "ROB\n"); });
  // RepinLines is called directly so that the person_decided flag can be chosen here without
  // staging decided claims. Init has to come after Shift, since it builds the current version from
  // the draft's text.
  Reimport r(ctx_, draft_.get());
  ASSERT_FALSE(r.Init());
  const std::string old_hash = r.base_hash();
  const std::string scene = pkg_.story().scene1;
  base::Result<std::optional<std::vector<int64_t>>> person = r.RepinLines(old_hash, scene, {3, 7}, true);
  ASSERT_TRUE(person.ok()) << person.error().message();
  ASSERT_TRUE(*person);
  // Results keep the order of the input, which repinAppearance relies on: the first number is the
  // claim's own line and the rest are its continuation spans.
  EXPECT_EQ(**person, (std::vector<int64_t>{5, 9}));
  base::Result<std::optional<std::vector<int64_t>>> model = r.RepinLines(old_hash, scene, {3}, false);
  ASSERT_TRUE(model.ok());
  EXPECT_FALSE(*model);
  // The changed line itself has no counterpart.
  base::Result<std::optional<std::vector<int64_t>>> gone = r.RepinLines(old_hash, scene, {5}, true);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(*gone);
  // The unchanged garden scene moves whoever decided.
  base::Result<std::optional<std::vector<int64_t>>> garden = r.RepinLines(old_hash, pkg_.story().scene2, {11}, false);
  ASSERT_TRUE(garden.ok());
  ASSERT_TRUE(*garden);
  EXPECT_EQ(**garden, std::vector<int64_t>{13});
}

TEST_F(RepinTest, SourceVersionFollowsTheContentRanges) {
  base::Result<SourceVersion> v =
      newSourceVersion(draft_->files.at("text.fountain").str(), draft_->files.at("story/scene-source.json").str());
  ASSERT_TRUE(v.ok()) << v.error().message();
  const claimstest::TwoScene& s = pkg_.story();
  EXPECT_EQ(v->nums.at(s.scene2), (std::vector<int64_t>{9, 11, 12}));
  EXPECT_EQ(v->lines.at(s.scene2)[1], "Rain falls on the garden wall\t");
  EXPECT_EQ(v->headings.size(), 2u);
}

}  // namespace
}  // namespace tolq
