// The endpoint check and the endpoint offers over file maps of the
// two-scene story with "Anna" and "cellar door" indexed.
#include "tolqprotocol/relation/offers.h"

#include <gtest/gtest.h>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/relation/endpoints.h"
#include "tolqprotocol/relation/relation_testing.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

// Turns success into "ok", so that passing and failing cases can be compared as strings in one
// table.
std::string Text(const base::Error& err) { return err ? err.message() : "ok"; }

class OffersTest : public ::testing::Test {
 protected:
  void SetUp() override { relationtest::BindTypes(); }

  // The order of these members matters: files_ and c_ are initialised from story_, so story_ must
  // be declared first.
  relationtest::RelationStory story_{true};
  // Tests change this map through Put and leave story_ as it was. GoogleTest builds a new fixture
  // for each test, so changes do not carry over.
  StoryFileMap files_ = story_.Files();
  const RelationCandidate& c_ = story_.candidate;

  void Put(const std::string& path, const std::string& bytes) { files_[path] = bytes; }
};

TEST_F(OffersTest, TheEndpointCheck) {
  const SourceSpan from = c_.source_spans[0];
  const RelationEndpointSource anna{"character", story_.s.anna.id};
  LocationAppearance wall = story_.s.wall;
  wall.status = "bound";
  wall.location_id = TestID("location_", 1);
  wall.decision_seq = 1;
  Put("story/location/appearance/" + wall.id + ".json", claimstest::Encode(wall));
  const std::string bad = "tolq: document does not conform: ";
  struct Case {
    const char* name;
    std::optional<RelationEndpointSource> source;
    std::string id;
    SourceSpan span;
    std::string message;
  };
  // Covers bytes 0 to 5 where the appearance has 0 to 4, taking in the space after "Anna". The end
  // offset is exclusive.
  const SourceSpan longer{3, from.line_text, 0, 5, "Anna "};
  // The refusals follow the order of the check: prefix, index, profile, kind, claim file, claim
  // content. Each failing case passes the steps before its own, so its message shows which step
  // refused. Bob, for example, is listed in the index but has no profile file.
  const std::vector<Case> cases = {
      {"indexed, no source", std::nullopt, story_.anna, from, "ok"},
      {"bound at the span", anna, story_.anna, from, "ok"},
      {"scene id", std::nullopt, story_.s.scene1, from,
       bad + "relation endpoint is not an object, location, or character"},
      {"not indexed", std::nullopt, TestID("character_", 7), from,
       bad + "relation endpoint is absent from the story index"},
      {"no profile", std::nullopt, story_.s.bob, from, bad + "relation endpoint profile is absent"},
      {"kind differs", RelationEndpointSource{"object", story_.s.anna.id}, story_.anna, from,
       bad + "relation endpoint kind differs from appearance"},
      {"claim absent", RelationEndpointSource{"character", TestID("appear_", 77)}, story_.anna, from,
       bad + "relation endpoint appearance is absent"},
      {"one byte longer", anna, story_.anna, longer,
       bad + "character relation endpoint appearance does not bind the chosen ID"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Text(validateRelationEndpointFilesWithRedirects(files_, nullptr, k.source, c_.scene_id, c_.source_hash,
                                                              k.span, k.id)),
              k.message);
  }
  // A location appearance that binds the identity at another offset of its line.
  SourceSpan shifted{11, wall.line_text, 11, 17, "garden"};
  // Calls the claim step directly, so the bound location needs no entry in the index. The
  // identity, scene and source hash are the claim's own, which leaves the span as the difference.
  EXPECT_EQ(Text(validateBoundRelationEndpoint({"location", wall.id},
                                               files_.at("story/location/appearance/" + wall.id + ".json"),
                                               wall.scene_id, wall.source_hash, shifted, wall.location_id)),
            bad + "location relation endpoint appearance does not bind the chosen ID");
  // A reference binds by its referent; one left unresolved names none.
  Reference she = story_.s.she;
  // The record has to pass Validate to be accepted, so the status, candidates, decision and
  // referent are set together.
  she.candidate_ids = std::vector<std::string>{story_.anna};
  she.status = "bound";
  she.decision_seq = 1;
  she.referent_id = story_.anna;
  const SourceSpan she_span{7, she.line_text, 0, 3, "She"};
  // The source's kind is "character" while its id starts with "ref_", which sends the claim down
  // the reference branch.
  EXPECT_EQ(Text(validateBoundRelationEndpoint({"character", she.id}, claimstest::Encode(she), she.scene_id,
                                               she.source_hash, she_span, story_.anna)),
            "ok");
  she.status = "unresolved";
  she.referent_id = "";
  EXPECT_EQ(Text(validateBoundRelationEndpoint({"character", she.id}, claimstest::Encode(she), she.scene_id,
                                               she.source_hash, she_span, story_.anna)),
            bad + "reference relation endpoint does not bind the chosen ID");
}

TEST_F(OffersTest, ABoundAppearanceIsOfferedAtTheExactSpanOnly) {
  // Both sides of the candidate are open to offers, yet exactly one is expected: Anna's appearance
  // on the "from" side.
  std::vector<RelationEndpointOffer> offers = relationEndpointOffers(&files_, {c_});
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].candidate_id, c_.id);
  EXPECT_EQ(offers[0].side, "from");
  EXPECT_EQ(offers[0].link, (RelationEndpointLink{story_.anna, {"character", story_.s.anna.id}}));

  // The same appearance one byte longer is not offered.
  EntityAppearance longer;
  // Unmarshal returns an error that is true on failure, so ASSERT_FALSE requires the decode to
  // succeed.
  ASSERT_FALSE(jsonx::Unmarshal(files_.at("story/entity/appearance/" + story_.s.anna.id + ".json").str(), &longer));
  longer.end_byte = 5;
  longer.source_phrase = "Anna ";
  // The id is unchanged, so this replaces the stored appearance and no claim at the old span
  // remains.
  Put("story/entity/appearance/" + longer.id + ".json", claimstest::Encode(longer));
  EXPECT_TRUE(relationEndpointOffers(&files_, {c_}).empty());
  EXPECT_TRUE(relationEndpointOffers(nullptr, {c_}).empty());
}

TEST_F(OffersTest, ReferencesPendingClaimsLinkedSidesAndChosenIdentities) {
  // A pending appearance of the door and a bound reference on "Anna".
  ObjectAppearance door = entitytest::CellarDoor(story_.s);
  // The door's status is not "bound", so it must add nothing to the count below.
  Put("story/object/appearance/" + door.id + ".json", claimstest::Encode(door));
  Reference ref;
  ref.id = TestID("ref_", 5);
  ref.scene_id = c_.scene_id;
  ref.event_id = story_.s.action1;
  ref.source_hash = c_.source_hash;
  ref.line_number = 3;
  ref.line_text = c_.source_spans[0].line_text;
  ref.start_byte = 0;
  ref.end_byte = 4;
  ref.source_phrase = "Anna";
  ref.referent_kind = "entity";
  ref.name = "Anna";
  ref.entity_kind = "individual";
  ref.candidate_ids = std::vector<std::string>{story_.anna};
  ref.status = "bound";
  ref.referent_id = story_.anna;
  ref.decision_seq = 2;
  Put("story/reference/" + ref.id + ".json", claimstest::Encode(ref));
  std::vector<RelationEndpointOffer> offers = relationEndpointOffers(&files_, {c_});
  // Two claims may be offered for the same side and identity; offers are not merged by identity.
  // The two here are the appearance and the reference.
  ASSERT_EQ(offers.size(), 2u);
  // Sorted by claim id: "appear_..." before "ref_...".
  EXPECT_EQ(offers[0].link.appearance.id, story_.s.anna.id);
  // The kind is "character" although the record says "entity", which is the translation done in
  // boundEndpoint.
  EXPECT_EQ(offers[1].link, (RelationEndpointLink{story_.anna, {"character", ref.id}}));

  // A side with a source gets none; a side whose chosen identity differs gets none.
  RelationCandidate linked = c_;
  // The chosen identity still matches both claims, so the empty result comes from the source being
  // set.
  linked.from_source = RelationEndpointSource{"character", story_.s.anna.id};
  linked.from_id = story_.anna;
  EXPECT_TRUE(relationEndpointOffers(&files_, {linked}).empty());
  RelationCandidate other = c_;
  // Both claims at this span bind Anna, so choosing Bob leaves nothing to offer.
  other.from_id = story_.s.bob;
  EXPECT_TRUE(relationEndpointOffers(&files_, {other}).empty());
}

}  // namespace
}  // namespace tolq
