// Character bindings over the imported sample's name registry, with the
// decision run replaced by a recorder or a lost race where the test needs.
#include "zarnu-tools/code/src/bot/stage1/characterbindings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/relation/pending_extraction.h"
#include "tolqprotocol/stageone/bindings.h"
#include "zarnu-tools/code/src/bot/stage1/producer.h"
#include "zarnu-tools/code/src/bot/stage1/stage1_extract_testing.h"

namespace tools::bot::stage1 {
namespace {

using providers::StandIn;

// What the recorder saw: calls adds up over runs, while both vectors hold just the latest run's
// arguments.
struct recorded {
  int calls = 0;
  std::vector<tolq::EntityAppearanceAdjudication> entities;
  std::vector<tolq::ReferenceAdjudication> references;
};

class BindingsTest : public ::testing::Test {
 protected:
  // The seam outlives the fixture, and the installed functions capture the fixture or a local
  // counter, so it is cleared before either could be called after its end.
  void TearDown() override { bindingRunSeam() = nullptr; }

  // Installs a run that stores its arguments and reports no ledger changes. A count returned by
  // the code under test therefore comes from the records it handed over, not from what the run
  // answered.
  void record() {
    bindingRunSeam() =
        [this](const base::Context&, const std::string&, const std::vector<tolq::EntityAppearanceAdjudication>& e,
               const std::vector<tolq::ReferenceAdjudication>& r) -> base::Result<std::vector<tolq::LedgerChange>> {
      ++seen_.calls;
      seen_.entities = e;
      seen_.references = r;
      return std::vector<tolq::LedgerChange>{};
    };
  }

  // Ids take their number from n_, which reference() shares, so no two records of one test have
  // the same number. The increment comes first, so numbering starts at 1.
  tolq::EntityAppearance appearance(const std::string& name, const std::string& kind) {
    tolq::EntityAppearance a;
    a.id = "appear_" + std::to_string(++n_);
    a.name = name;
    a.entity_kind = kind;
    return a;
  }
  tolq::Reference reference(const std::string& referent, const std::string& name) {
    tolq::Reference r;
    r.id = "ref_" + std::to_string(++n_);
    r.referent_kind = referent;
    r.name = name;
    // Only an entity reference carries an entity kind; objects and locations leave it empty.
    r.entity_kind = referent == "entity" ? "individual" : "";
    return r;
  }

  testing::ExtractFixture fx_;
  recorded seen_;
  int n_ = 0;
};

TEST(BindNote, ByOrigin) {
  EXPECT_EQ(bindNote("c", "Ann", "parsed"), (std::pair<std::string, bool>{"names a parsed character", true}));
  EXPECT_EQ(bindNote("c", "Annie", "authored"),
            (std::pair<std::string, bool>{"matches authored alias \"Annie\"", true}));
  EXPECT_EQ(bindNote("c", "the nurse", "introduced"),
            (std::pair<std::string, bool>{"matches introduced name \"the nurse\"", true}));
  // The two remaining origins must yield false, as that flag decides whether a registry name may
  // bind at all.
  EXPECT_FALSE(bindNote("c", "x", "observed").second);
  EXPECT_FALSE(bindNote("c", "x", "described").second);
}

TEST_F(BindingsTest, BindsKnownNamesOnly) {
  record();
  // Three inputs must return 0 without reaching the run: empty claims, a null pointer, and
  // references of object or location kind. The last pair uses names that do bind below, so it is
  // the referent kind that keeps them out.
  PendingSceneClaims none;
  base::Result<int64_t> n = bindParsedCharacters(base::Background(), fx_.root(), &none);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(bindParsedCharacters(base::Background(), fx_.root(), nullptr).value(), 0);
  PendingSceneClaims things;
  things.references = {reference("object", "ERIN"), reference("location", "MARTIN")};
  EXPECT_EQ(bindParsedCharacters(base::Background(), fx_.root(), &things).value(), 0);
  EXPECT_EQ(seen_.calls, 0);

  PendingSceneClaims c;
  // Of these six records three bind. "ERIN (V.O.)" matches despite its suffix, "Erin" is held back
  // by non_person, and "Nobody Known" has no registry entry. Among the references the object
  // "Martin" is passed over while the entity "martin" binds in lower case, giving 1 appearance + 2
  // references = 3.
  c.entity_appearances = {appearance("ERIN (V.O.)", "individual"), appearance("Erin", "non_person"),
                          appearance("Nobody Known", "individual")};
  c.references = {reference("entity", "Thomas Okafor"), reference("object", "Martin"), reference("entity", "martin")};
  n = bindParsedCharacters(base::Background(), fx_.root(), &c);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 3);
  // Both kinds of record must go into a single run, not one run each.
  ASSERT_EQ(seen_.calls, 1);
  ASSERT_EQ(seen_.entities.size(), 1u);
  const tolq::EntityAppearanceAdjudication& e = seen_.entities[0];
  EXPECT_EQ(e.appearance_id, c.entity_appearances[0].id);
  EXPECT_EQ(e.proposal.kind, "existing");
  // rfind with position 0 finds the prefix only at the start, so this tests how the id begins
  // without fixing its value.
  EXPECT_EQ(e.proposal.character_id.rfind("character_", 0), 0u);
  EXPECT_EQ(e.verdict, "bound");
  EXPECT_EQ(e.actor, "zarnu-tools");
  EXPECT_EQ(e.actor_type, "system");
  EXPECT_EQ(e.note, "names a parsed character");
  EXPECT_TRUE(e.classified_appearance_ids.empty());
  ASSERT_EQ(seen_.references.size(), 2u);
  // The note quotes the registry's authored spelling in capitals, not the "Thomas Okafor" that the
  // reference carried.
  EXPECT_EQ(seen_.references[0].note, "matches introduced name \"THOMAS OKAFOR\"");
  EXPECT_EQ(seen_.references[1].note, "names a parsed character");
  EXPECT_EQ(seen_.references[1].referent_id.rfind("character_", 0), 0u);
  // The set drops equal ids, so a size of 3 proves the change ids differ between appearances and
  // references too.
  std::set<std::string> changes{e.change_id, seen_.references[0].change_id, seen_.references[1].change_id};
  EXPECT_EQ(changes.size(), 3u) << "every record its own stamp";
  EXPECT_EQ(e.at.back(), 'Z');
}

TEST_F(BindingsTest, PendingRecordsBindAfterALostRace) {
  // A publish whose binding fails leaves its person records pending.
  StandIn::DecisionRules rules = fx_.Rules();
  rules.presence["Erin"] = {"present", {{"present", 0.99}, {"mentioned", 0.01}}, ""};
  fx_.decide().SetDecisionRules(rules);
  // One queued reply serves the one publish below; its single name grounds to the 2 records
  // counted in the expected message.
  fx_.chat().Push(testing::ChatReply(
      R"({"entities":[{"name":"Erin","entity_kind":"individual","presence":"present"}],"objects":[],"locations":[],"relations":[]})"));
  auto gate = NewMeasuredPresence(fx_.Client(), fx_.record());
  ASSERT_TRUE(gate.ok());
  keepExtractedKinds kinds;
  bindingRunSeam() = [](const base::Context&, const std::string&, const auto&,
                        const auto&) -> base::Result<std::vector<tolq::LedgerChange>> {
    return base::Error::New("boom");
  };
  base::Result<StageOneScenePublication> pub = PublishStageOneSceneClaims(
      base::Background(), **gate, kinds, fx_.root(), fx_.SceneIDs()[1], fx_.Provider(), fx_.registry(), "1", "c");
  ASSERT_FALSE(pub.ok());
  // The claims are committed before binding starts, so a failed binding cannot undo them. The
  // error says so and carries the publication, which the next checks take back out of it.
  EXPECT_EQ(pub.error().message(),
            "scene claims were published; binding parsed characters failed: bind 2 records to parsed characters: boom");
  // Asserted rather than expected, because the following line dereferences the pointer.
  ASSERT_NE(PublicationOf(pub.error()), nullptr);
  EXPECT_FALSE(PublicationOf(pub.error())->change.id.empty());

  // The first pass loses to a concurrent commit, the second binds.
  int runs = 0;
  bindingRunSeam() = [&runs](const base::Context& ctx, const std::string& root, const auto& e,
                             const auto& r) -> base::Result<std::vector<tolq::LedgerChange>> {
    // Wrapping with %w keeps ErrChanged findable in the error chain, which is how a lost race is
    // told from another failure such as "boom".
    if (++runs == 1) return base::Errorf("story draft base changed: %w", tolq::ErrChanged());
    // The second pass goes to the real adjudication, so the records truly stop being pending. With
    // a mere recorder the last call of this test would find them again.
    return tolq::AdjudicateBindings(ctx, root, e, {}, {}, r);
  };
  base::Result<int64_t> n = BindPendingToCharacters(base::Background(), fx_.root());
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(runs, 2);
  n = BindPendingToCharacters(base::Background(), fx_.root());
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(runs, 2) << "nothing pending, no decision run";
}

TEST_F(BindingsTest, ASecondLostRaceIsReturned) {
  int runs = 0;
  record();
  // Pending person records from a failed binding, as above but recorded.
  bindingRunSeam() = [&runs](const base::Context&, const std::string&, const auto&,
                             const auto&) -> base::Result<std::vector<tolq::LedgerChange>> {
    ++runs;
    // Every run loses, so the count shows exactly how many attempts each caller makes.
    return base::Errorf("lost: %w", tolq::ErrChanged());
  };
  fx_.chat().Push(testing::ChatReply(
      R"({"entities":[{"name":"Erin","entity_kind":"individual","presence":"present"}],"objects":[],"locations":[],"relations":[]})"));
  unmeasuredPresence gate;
  keepExtractedKinds kinds;
  base::Result<StageOneScenePublication> pub = PublishStageOneSceneClaims(
      base::Background(), gate, kinds, fx_.root(), fx_.SceneIDs()[1], fx_.Provider(), fx_.registry(), "1", "c");
  ASSERT_FALSE(pub.ok());
  // The binding inside the publish accounts for one run, so the count stands at 1 before the
  // pending pass begins.
  EXPECT_EQ(runs, 1) << "the producer does not retry";
  base::Result<int64_t> n = BindPendingToCharacters(base::Background(), fx_.root());
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(base::Is(n.error(), tolq::ErrChanged()));
  // 1 run from the publish plus 2 from the pending pass: one retry follows the first lost race,
  // and the second loss goes to the caller with ErrChanged still in its chain.
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace tools::bot::stage1
