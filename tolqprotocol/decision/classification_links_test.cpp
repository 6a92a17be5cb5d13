// The classification-link test over the two-scene fixture's files: which
// object and location appearances back a non-person entity's refusal.
#include "tolqprotocol/decision/classification_links.h"

#include <gtest/gtest.h>

#include <functional>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using tolq::storetest::TestID;

// These helpers give the keys under which the link check finds an object or a location record in
// the file map.
std::string ObjectPath(const std::string& id) { return "story/object/appearance/" + id + ".json"; }
std::string LocationPath(const std::string& id) { return "story/location/appearance/" + id + ".json"; }

TEST(ClassificationLinksTest, Cases) {
  entitytest::BindTypes();
  const claimstest::TwoScene base = claimstest::MakeTwoScene();
  // "cellar door" as an entity on line 3, bytes 19 to 30.
  EntityAppearance entity = base.anna;
  entity.start_byte = 19;
  entity.end_byte = 30;
  entity.source_phrase = "cellar door";
  entity.entity_kind = "non_person";
  // "garden wall" as an entity on line 11, bytes 18 to 29.
  EntityAppearance wall_entity = entity;
  // The copy keeps the kind and source hash of entity; the scene, event, line and span are
  // replaced here so that they agree with the wall record of the second scene.
  wall_entity.scene_id = base.scene2;
  wall_entity.event_id = base.action2;
  wall_entity.line_number = 11;
  wall_entity.line_text = base.wall.line_text;
  wall_entity.start_byte = 18;
  wall_entity.end_byte = 29;
  wall_entity.source_phrase = "garden wall";

  struct Case {
    std::string name;
    std::function<void(claimstest::TwoScene&, ObjectAppearance&)> edit;
    // The pointer also selects the linked record: &entity links the edited object, &wall_entity
    // links the fixture's wall.
    const EntityAppearance* entity;
    bool want;
  };
  const std::vector<Case> cases = {
      {"the same span", [](auto&, auto&) {}, &entity, true},
      {"overlapping on one byte",
       [](auto&, ObjectAppearance& o) {
         // Ranges are half-open, so [19, 30) and [29, 31) share byte 29, the last letter of
         // "door". The phrase changes with the range because a span has to quote its own bytes.
         o.start_byte = 29;
         o.end_byte = 31;
         o.source_phrase = "r.";
       },
       &entity, true},
      {"touching without overlap",
       [](auto&, ObjectAppearance& o) {
         // [15, 19) ends where the entity's [19, 30) begins, so no byte is shared, though the
         // phrase still matches its range.
         o.start_byte = 15;
         o.end_byte = 19;
         o.source_phrase = "old ";
       },
       &entity, false},
      {"refused",
       [](auto&, ObjectAppearance& o) {
         o.status = "refused";
         o.decision_seq = 3;
       },
       &entity, false},
      {"bound",
       [](auto&, ObjectAppearance& o) {
         // Being decided does not disqualify a link, only being refused does.
         o.status = "bound";
         o.object_id = TestID("object_", 1);
         o.candidate_object_ids = std::vector<std::string>{o.object_id};
         o.decision_seq = 3;
       },
       &entity, true},
      {"another source hash", [](auto&, ObjectAppearance& o) { o.source_hash = "sha256:" + std::string(64, '0'); },
       &entity, false},
      {"another scene", [&](auto&, ObjectAppearance& o) { o.scene_id = base.scene2; }, &entity, false},
      {"invalid object record", [](auto&, ObjectAppearance& o) { o.display_noun = ""; }, &entity, false},
      {"line text that is not the screenplay's",
       [](auto&, ObjectAppearance& o) { o.line_text = "Anna opens the new cellar door."; }, &entity, false},
      {"a place on the same line", [](auto&, auto&) {}, &wall_entity, true},
  };
  for (const Case& c : cases) {
    claimstest::TwoScene s = base;
    ObjectAppearance object = entitytest::CellarDoor(s, 50);
    c.edit(s, object);
    // The wall case writes no object file, which leaves the lookup to fall back to the location
    // appearance.
    if (c.entity == &entity) s.files[ObjectPath(object.id)] = claimstest::Encode(object);
    const std::string linked = c.entity == &entity ? object.id : s.wall.id;
    EXPECT_EQ(validEntityClassificationLinkEvidence(s.files, *c.entity, linked), c.want) << c.name;
    // Both overloads must agree. The check is prepared after the object file is stored, since it
    // needs files that no longer change.
    EXPECT_EQ(validEntityClassificationLinkEvidence(s.files, *c.entity, linked, preparedSceneEvidenceCheck(s.files)),
              c.want)
        << c.name;
  }
  // An object file of that ID hides a location appearance of the same ID.
  claimstest::TwoScene s = base;
  // An empty JSON object is no valid object appearance, yet its presence alone stops the fallback
  // to the location.
  s.files[ObjectPath(s.wall.id)] = "{}";
  EXPECT_FALSE(validEntityClassificationLinkEvidence(s.files, wall_entity, s.wall.id));
  // The location file is still there, so the false above does not come from a missing record.
  EXPECT_TRUE(s.files.count(LocationPath(s.wall.id)));
  EXPECT_FALSE(validEntityClassificationLinkEvidence(base.files, entity, TestID("appear_", 99)));
}

}  // namespace
}  // namespace tolq
