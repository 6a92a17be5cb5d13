// Ledger entities through a draft: staged by a first import and landed in
// the ledger, read back as independent copies of the base, updated under
// the entity rule, and refused on an absent or committed draft.
#include "tolqprotocol/draft/ledger_entities.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/context.h"
#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

// Gives an empty string for no error, so that a comparison with "" prints the message when it
// fails.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

const std::string kNC = "tolq: document does not conform: ";

// Fills the lists and the extensions with one entry each, so that clearing any of them in a case
// below is a real loss for the entity rule to notice.
LedgerEntity SceneEntity(const std::string& id) {
  LedgerEntity e;
  e.id = id;
  e.type = "scene";
  e.source_key = "INT. KITCHEN - DAY";
  e.prior_source_keys = {"INT. HALL - DAY"};
  e.first_seen = "2026-01-01T00:00:00Z";
  e.last_seen = "2026-01-01T00:00:00Z";
  e.adjudications = {{"2026-01-01T00:00:00Z", "ana", "kept", {}}};
  // The raw value is JSON text, hence the quotes inside the string.
  e.extensions = {{"origin", jsonx::RawValue{"\"fountain\""}}};
  return e;
}

// The two-scene story imported with one staged scene entity.
class LedgerEntitiesTest : public ::testing::Test {
 protected:
  // Commits an import as change 1 and then opens draft_ on that state. Scene1 has a base entity
  // there and scene2 has none, and the tests below rely on both.
  void SetUp() override {
    drafttest::BindTypes();
    story_ = claimstest::MakeTwoScene();
    Info info;
    info.id = story_.story_id;
    info.title = "Two Rooms";
    info.created_at = "2026-01-01T00:00:00Z";
    info.updated_at = "2026-01-01T00:00:00Z";
    base::Result<std::unique_ptr<StoryDataDraft>> first = BeginStoryDataDraft(ctx_, pkg_.root());
    ASSERT_TRUE(first.ok()) << Msg(first.error());
    ASSERT_EQ(Msg(drafttest::StageTwoScene(ctx_, first->get(), story_, info)), "");
    ASSERT_EQ(Msg(StageLedgerEntity(first->get(), SceneEntity(story_.scene1))), "");
    base::Result<LedgerChange> imported = (*first)->Commit(ctx_, drafttest::Change(1, "import"));
    ASSERT_TRUE(imported.ok()) << Msg(imported.error());
    base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx_, pkg_.root());
    ASSERT_TRUE(d.ok()) << Msg(d.error());
    draft_ = std::move(*d);
  }

  base::Context ctx_ = base::Background();
  storetest::TestPackage pkg_;
  claimstest::TwoScene story_;
  // Declared last and so destroyed first, before the package and the context it was opened with.
  std::unique_ptr<StoryDataDraft> draft_;
};

TEST_F(LedgerEntitiesTest, BaseEntityIsAnIndependentCopy) {
  std::optional<LedgerEntity> base = BaseLedgerEntity(draft_.get(), story_.scene1);
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(*base, SceneEntity(story_.scene1));  // as the first import staged it

  // Grows one list and empties another in the copy; a second read still showing one entry in each
  // proves that no storage is shared with the base.
  base->prior_source_keys.push_back("edited");
  base->adjudications.clear();
  std::optional<LedgerEntity> again = BaseLedgerEntity(draft_.get(), story_.scene1);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->prior_source_keys, std::vector<std::string>{"INT. HALL - DAY"});
  EXPECT_EQ(again->adjudications.size(), 1u);

  // An id without an entity, an empty id and an absent draft all give an empty optional.
  EXPECT_FALSE(BaseLedgerEntity(draft_.get(), story_.scene2).has_value());
  EXPECT_FALSE(BaseLedgerEntity(draft_.get(), "").has_value());
  EXPECT_FALSE(BaseLedgerEntity(nullptr, story_.scene1).has_value());
}

TEST_F(LedgerEntitiesTest, StagesUnderTheEntityRule) {
  LedgerEntity moved = SceneEntity(story_.scene1);
  moved.source_key = "INT. KITCHEN - NIGHT";
  // A new sourceKey is accepted only if the previous one is appended to the prior keys, which here
  // become HALL - DAY followed by KITCHEN - DAY.
  moved.prior_source_keys.push_back("INT. KITCHEN - DAY");
  moved.last_seen = "2026-02-01T00:00:00Z";
  ASSERT_EQ(Msg(StageLedgerEntity(draft_.get(), moved)), "");
  moved.last_seen = "2026-03-01T00:00:00Z";  // the draft holds its own copy
  EXPECT_EQ(draft_->entities.at(story_.scene1).last_seen, "2026-02-01T00:00:00Z");

  // Scene2 has no base entity, so neither staging has an earlier record to agree with, and "k"
  // need not appear among the prior keys of the second.
  LedgerEntity fresh;
  fresh.id = story_.scene2;
  fresh.type = "element";
  fresh.source_key = "k";
  ASSERT_EQ(Msg(StageLedgerEntity(draft_.get(), fresh)), "");
  fresh.source_key = "k2";  // a new entity may be staged again with other keys
  ASSERT_EQ(Msg(StageLedgerEntity(draft_.get(), fresh)), "");
  EXPECT_EQ(draft_->entities.at(story_.scene2).source_key, "k2");

  const std::string scene1 = story_.scene1;
  struct Case {
    const char* name;
    // Applied to a fresh entity equal to the base, so each case breaks one rule and does not build
    // on the one before.
    std::function<void(LedgerEntity&)> change;
    std::string want;
  };
  // The type "object" is outside the four allowed ones and fails the first check, while "location"
  // is allowed and so gets as far as the comparison with the base. Clearing the id also means that
  // no base is found, so the message quotes an empty id.
  const Case cases[] = {
      {"an object", [](LedgerEntity& e) { e.type = "object"; },
       kNC + "ledger entity \"" + scene1 +
           "\" needs an id, a sourceKey and a scene, character, location or element type"},
      {"no source key", [](LedgerEntity& e) { e.source_key.clear(); },
       kNC + "ledger entity \"" + scene1 +
           "\" needs an id, a sourceKey and a scene, character, location or element type"},
      {"no id", [](LedgerEntity& e) { e.id.clear(); },
       kNC + "ledger entity \"\" needs an id, a sourceKey and a scene, character, location or element type"},
      {"another type", [](LedgerEntity& e) { e.type = "location"; },
       kNC + "ledger entity " + scene1 + " cannot change type"},
      {"another firstSeen", [](LedgerEntity& e) { e.first_seen = "2026-05-05T00:00:00Z"; },
       kNC + "ledger entity " + scene1 + " cannot change firstSeen"},
      {"lost prior keys", [](LedgerEntity& e) { e.prior_source_keys.clear(); },
       kNC + "ledger entity " + scene1 + " must keep its priorSourceKeys and append only its previous sourceKey"},
      {"lost adjudications", [](LedgerEntity& e) { e.adjudications.clear(); },
       kNC + "ledger entity " + scene1 + " must keep its adjudications and only append to them"},
      {"other extensions", [](LedgerEntity& e) { e.extensions.clear(); },
       kNC + "ledger entity " + scene1 + " must keep its extensions verbatim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LedgerEntity e = SceneEntity(scene1);
    c.change(e);
    EXPECT_EQ(Msg(StageLedgerEntity(draft_.get(), e)), c.want);
    // The check runs before the insert, so the NIGHT version staged ahead of the loop must
    // survive; the rejected copies built from the base would carry the DAY key.
    EXPECT_EQ(draft_->entities.at(scene1).source_key, "INT. KITCHEN - NIGHT");  // the earlier staging stands
  }
}

TEST_F(LedgerEntitiesTest, CommitReplacesTheBaseEntityAndThenRefuses) {
  LedgerEntity seen = SceneEntity(story_.scene1);
  seen.last_seen = "2026-02-01T00:00:00Z";
  // The rule fixes neither last_seen nor retired once the entity exists, so this version is
  // accepted over the base.
  seen.retired = true;
  ASSERT_EQ(Msg(StageLedgerEntity(draft_.get(), seen)), "");
  base::Result<LedgerChange> c = draft_->Commit(ctx_, drafttest::Change(2, "authoredEdit"));
  ASSERT_TRUE(c.ok()) << Msg(c.error());

  const std::string refused = kNC + "story-data draft is absent or already committed";
  // The draft object still exists after its commit but is no longer writable; a null draft gets
  // the same message, because the writable check comes before the draft is read.
  EXPECT_EQ(Msg(StageLedgerEntity(draft_.get(), seen)), refused);
  EXPECT_EQ(Msg(StageLedgerEntity(nullptr, seen)), refused);

  base::Result<std::unique_ptr<StoryDataDraft>> next = BeginStoryDataDraft(ctx_, pkg_.root());
  ASSERT_TRUE(next.ok()) << Msg(next.error());
  std::optional<LedgerEntity> base = BaseLedgerEntity(next->get(), story_.scene1);
  ASSERT_TRUE(base.has_value());
  // Comparing the whole entity shows that the commit replaced the base record, with the retired
  // flag and the later last_seen both in place.
  EXPECT_EQ(*base, seen);
}

}  // namespace
}  // namespace tolq
