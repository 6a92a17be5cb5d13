/*
 * Pins down the identity, cast and alias rules on a four-scene story built in memory. The fixture
 * makes the model, and on request adds claims, some of which count and some of which must change
 * nothing. The show and join helpers flatten results to strings, so a failed comparison prints the
 * whole identity or list.
 */
#include "zarnu-tools/code/src/bot/stage1/identities.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zarnu-tools/code/src/bot/stage1/snapshot.h"

namespace tools::bot::stage1 {
namespace {

// Scene positions are joined with commas and no spaces, so {0, 2} reads "0,2" and an empty list
// reads "", which show prints as P[].
std::string join(const std::vector<int64_t>& v) {
  std::string s;
  for (int64_t p : v) s += (s.empty() ? "" : ",") + std::to_string(p);
  return s;
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& t : v) s += (s.empty() ? "" : ",") + t;
  return s;
}

// One identity as "kind id name P[..] N[..] A[..]".
std::string show(const Stage1Identity& i) {
  return i.kind + " " + i.id + " " + i.name + " P[" + join(i.present) + "] N[" + join(i.named) + "] A[" +
         join(i.aliases) + "]";
}

// The name and the source phrase are separate arguments because a claim may spell them
// differently, as Ann's does with "Annie" and "ANNIE". The id is put together from scene,
// character and status, which keeps the fixture's appearances apart.
tolq::EntityAppearance appearance(const std::string& scene, const std::string& status, const std::string& character,
                                  const std::string& name, const std::string& phrase) {
  tolq::EntityAppearance a;
  a.id = "appear_" + scene + character + status;
  a.scene_id = scene;
  a.status = status;
  a.character_id = character;
  a.name = name;
  a.source_phrase = phrase;
  return a;
}

// The name serves as the source phrase too, so a reference offers just one spelling as text used
// for its character.
tolq::Reference reference(const std::string& scene, const std::string& status, const std::string& kind,
                          const std::string& referent, const std::string& name) {
  tolq::Reference r;
  r.id = "ref_" + scene + referent + status + kind;
  r.scene_id = scene;
  r.status = status;
  r.referent_kind = kind;
  r.referent_id = referent;
  r.name = name;
  r.source_phrase = name;
  return r;
}

// Four scenes; the model knows Ann (s1, s3; named in s2), Bob (s3), Cy (no
// scene of its own), the Kitchen (s1) and the Yard (nowhere), and a key seen
// in s2. The claims add what the model does not say, and some that must add
// nothing.
SceneStage1Snapshot fixture(bool with_claims) {
  auto model = std::make_shared<tolq::Model>();
  // The tests speak of positions, not ids: s1 is position 0 and s4 is position 3, by order in this
  // vector.
  for (const char* id : {"s1", "s2", "s3", "s4"}) {
    tolq::ModelScene s;
    s.id = id;
    model->scenes.push_back(s);
  }
  tolq::ModelCharacter ann;
  ann.id = "c_ann";
  ann.name = "Ann";
  // The two alias lists overlap on purpose. "annie" stands in both and must be shown once, "ann"
  // and "ANN" equal the name but for case, and the expected "annie,Nan" puts this list before the
  // authored one.
  ann.aliases = {"ann", "annie"};
  ann.authored_aliases = {"Nan", "ANN", "annie"};
  ann.scene_ids = {"s1", "s3"};
  ann.mentioned_scene_ids = {"s2"};
  tolq::ModelCharacter bob;
  bob.id = "c_bob";
  bob.name = "Bob";
  bob.scene_ids = {"s3"};
  // Without a scene of his own, Cy can enter the list only through a bound claim; the run without
  // claims checks that he stays out.
  tolq::ModelCharacter cy;
  cy.id = "c_cy";
  cy.name = "Cy";
  model->characters = {ann, bob, cy};
  tolq::ModelLocation kitchen;
  kitchen.id = "l_kitchen";
  kitchen.name = "Kitchen";
  kitchen.scene_ids = {"s1"};
  tolq::ModelLocation yard;
  yard.id = "l_yard";
  yard.name = "Yard";
  model->locations = {kitchen, yard};
  tolq::ModelObject key;
  key.id = "o_key";
  key.name = "Key";
  // This puts the key at position 1 from the model alone; the claims below add positions 2 and 3.
  key.appearances.push_back(tolq::SceneAppearance{"s2", "observed"});
  model->objects = {key};

  // The extraction exists even without claims, so the bare case tests an empty one, not a null
  // pointer.
  auto x = std::make_shared<tolq::Extraction>();
  SceneStage1Snapshot snap;
  if (with_claims) {
    // The ghost's id is not in the model, so it must be listed as unnamed even though its claim
    // says "Stranger". Bob's pending and refused claims must not make him present at 0 or 1, and
    // the bound claim with an empty character id must add no identity.
    x->entity_appearances = {
        appearance("s1", "bound", "c_ann", "Annie", "ANNIE"),  // same scene as the model: counted once
        appearance("s2", "bound", "c_ghost", "Stranger", "a stranger"),
        appearance("s1", "pending", "c_bob", "Bob", "Bob"),
        appearance("s2", "bound", "c_cy", "Cy", "Cy"),
        appearance("s2", "refused", "c_bob", "Bob", "Bob"),
        appearance("s4", "bound", "", "Nobody", "nobody"),
    };
    // Bob gains a naming at 0 from the first entry, while the unresolved and group ones must leave
    // him out of position 1. "NAN" in s4 does two jobs: it names Ann at 3 and unlocks the alias
    // "Nan".
    x->references = {
        reference("s1", "bound", "entity", "c_bob", "Bobby"),
        reference("s3", "bound", "entity", "c_ann", "her"),  // present there: adds nothing
        reference("s4", "bound", "entity", "c_ann", "NAN"),
        reference("s2", "unresolved", "entity", "c_bob", "him"),
        reference("s2", "bound", "group", "c_bob", "them"),
        reference("s4", "bound", "object", "o_key", "the key"),
    };
    tolq::LocationAppearance yard_seen;
    yard_seen.id = "place_1";
    yard_seen.scene_id = "s2";
    tolq::LocationAppearance unresolved;
    unresolved.id = "place_2";
    unresolved.scene_id = "s4";
    // What decides here is resolved_places, which maps an appearance id to a location id. Only
    // place_1 has an entry, so the Yard is present at 1 and place_2 adds no place at position 3.
    x->location_appearances = {yard_seen, unresolved};
    tolq::ObjectAppearance key_seen;
    key_seen.scene_id = "s3";
    key_seen.status = "bound";
    key_seen.object_id = "o_key";
    tolq::ObjectAppearance pending_key;
    pending_key.scene_id = "s4";
    pending_key.status = "pending";
    pending_key.object_id = "o_key";
    // The bound sighting makes the key present at 2. The pending one in s4 must not, so position 3
    // stays merely named, through the object reference.
    x->object_appearances = {key_seen, pending_key};
    snap.resolved_places = {{"place_1", "l_yard"}};
  }
  snap.change_id = "change_1";
  snap.model = model;
  snap.extraction = x;
  return snap;
}

// Positions beyond last are cut from each identity, and one with none left is dropped. Ann thus
// grows from P[0] at last 0 to P[0,2] at last 3. The wanted order is characters, places, objects,
// with the ghost after the model's characters. With four scenes, 4 and -1 lie just outside the
// range and give an empty list.
TEST(Identities, UpToEachScene) {
  struct Case {
    int64_t last;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Bob's first scene is later; the bound reference names him here. Only
      // "annie" has been used by the text, and "ANN" is the name but for case.
      {0,
       {"character c_ann Ann P[0] N[] A[annie]", "character c_bob Bob P[] N[0] A[]",
        "place l_kitchen Kitchen P[0] N[] A[]"}},
      {1,
       {"character c_ann Ann P[0] N[1] A[annie]", "character c_bob Bob P[] N[0] A[]", "character c_cy Cy P[1] N[] A[]",
        "character c_ghost an unnamed identity P[1] N[] A[]", "place l_kitchen Kitchen P[0] N[] A[]",
        "place l_yard Yard P[1] N[] A[]", "object o_key Key P[1] N[] A[]"}},
      // "Nan" is shown once the text has used it (as "NAN", in s4).
      {3,
       {"character c_ann Ann P[0,2] N[1,3] A[annie,Nan]", "character c_bob Bob P[2] N[0] A[]",
        "character c_cy Cy P[1] N[] A[]", "character c_ghost an unnamed identity P[1] N[] A[]",
        "place l_kitchen Kitchen P[0] N[] A[]", "place l_yard Yard P[1] N[] A[]", "object o_key Key P[1,2] N[3] A[]"}},
      {4, {}},
      {-1, {}},
  };
  // One snapshot serves all cases, so the first call, with last 0, builds the index and the later
  // ones reuse it. A result bounded by that first call would fail at last 1.
  const SceneStage1Snapshot snap = fixture(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    std::vector<std::string> got;
    for (const Stage1Identity& i : snap.Identities(c.last)) got.push_back(show(i));
    EXPECT_EQ(got, c.want);
  }
  // Without claims only the model speaks.
  std::vector<std::string> bare;
  // Identities returns by value, so the loop keeps the vector alive even after the temporary
  // snapshot is gone.
  for (const Stage1Identity& i : fixture(false).Identities(3)) bare.push_back(show(i));
  // Cy and the Yard vanish, having no scene in the model, and Ann shows no alias because no claim
  // has used one.
  EXPECT_EQ(bare, (std::vector<std::string>{"character c_ann Ann P[0,2] N[1] A[]", "character c_bob Bob P[2] N[] A[]",
                                            "place l_kitchen Kitchen P[0] N[] A[]", "object o_key Key P[1] N[] A[]"}));
}

// Position 1 tells the two methods apart: it is named but not present, so only In accepts it.
// Position 3 is in neither list.
TEST(Identities, PresentInAndIn) {
  Stage1Identity i;
  i.present = {0, 2};
  i.named = {1};
  EXPECT_TRUE(i.PresentIn(2));
  EXPECT_FALSE(i.PresentIn(1));
  EXPECT_TRUE(i.In(1));
  EXPECT_FALSE(i.In(3));
}

// The key is present at 1 and 2 yet appears in no list, since a cast holds places and characters
// only. Position 9 is past the last scene and gives three empty lists, not an error.
TEST(Identities, SceneCast) {
  struct Case {
    bool with_claims;
    int64_t position;
    std::string places, present, named;
  };
  const Case cases[] = {
      {true, 0, "Kitchen", "Ann", "Bob"},
      {true, 1, "Yard", "Cy,an unnamed identity", "Ann"},
      {true, 2, "", "Ann,Bob", ""},
      {true, 3, "", "", "Ann"},
      // A scene without stage-one data still has the model's cast.
      {false, 0, "Kitchen", "Ann", ""},
      {false, 2, "", "Ann,Bob", ""},
      {false, 9, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.with_claims) + " " + std::to_string(c.position));
    SceneCastLists cast = fixture(c.with_claims).SceneCast(c.position);
    EXPECT_EQ(join(cast.places), c.places);
    EXPECT_EQ(join(cast.present_characters), c.present);
    EXPECT_EQ(join(cast.named_characters), c.named);
  }
}

TEST(Identities, ShownAliases) {
  // "ann" falls out as the name itself and the second "Annie" as an exact repeat, while "annie"
  // stays because its spelling differs. The result keeps the model's spelling, not that of the
  // texts.
  EXPECT_EQ(shownAliases("Ann", {"ann", "Annie", "annie", "Annie", "Nan"}, {"ANNIE", "nan"}),
            (std::vector<std::string>{"Annie", "annie", "Nan"}));
  // Simple folding only: "ß" is not "ss".
  EXPECT_EQ(shownAliases("X", {"Strauß", "\u212Aat"}, {"STRAUSS", "kat"}), (std::vector<std::string>{"\u212Aat"}));
}

}  // namespace
}  // namespace tools::bot::stage1
