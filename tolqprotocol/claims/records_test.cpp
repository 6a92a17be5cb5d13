// The validation rules of the three claim records, each a table of one
// change to a valid pending record and the exact text it gives.
#include <gtest/gtest.h>

#include <functional>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using claimstest::MakeTwoScene;
using storetest::TestID;

std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// Defined before the other messages because they are built from it, and globals in one source file
// are initialised in order of definition.
const std::string kNC = "tolq: document does not conform: ";
const std::string kScene = kNC + "an appearance lies in a scene-description event (RFC 0089 §4)";
const std::string kWrap = kNC + "an appearance's continuation span does not wrap from the line before it";
const std::string kLink = kNC + "invalid reclassification link";

// One table row. The change is made to a copy of the valid record, and want holds the complete
// error text, with "" meaning that the changed record must still pass.
template <class T>
struct Case {
  const char* name;
  std::function<void(T&)> change;
  std::string want;
};

// Gives each row a fresh copy, so a change cannot leak into the next row. The EXPECT macros let
// the loop go on after a mismatch, and the row name is printed to show which one failed.
template <class T>
void CheckCases(const T& valid, const std::vector<Case<T>>& cases) {
  for (const Case<T>& c : cases) {
    T rec = valid;
    c.change(rec);
    base::Error err = rec.Validate();
    EXPECT_EQ(Msg(err), c.want) << c.name;
    // The text alone does not prove the error's identity, so a failing record must also wrap the
    // sentinel that callers can test with base::Is.
    if (err) {
      EXPECT_TRUE(base::Is(err, ErrNotConform())) << c.name;
    }
  }
}

// Starts from a valid pending claim. Rows that test a verdict set every field the verdict needs
// except the one under test, so that an earlier or neighbouring rule does not answer first.
TEST(EntityAppearanceTest, ValidateRules) {
  using E = EntityAppearance;
  // A wrong ID prefix and a malformed hash share this message, so these rows show that the record
  // is refused but not which of the two checks refused it.
  const std::string id = kNC + "invalid entity appearance identity or source";
  const std::string span = kNC + "entity appearance phrase or name is invalid";
  // The higher number must also sort later as a string, since {a2, a3} serves as the sorted list
  // below and {a3, a2} as the unsorted one.
  const std::string a2 = TestID("appear_", 2), a3 = TestID("appear_", 3);
  // Leaves the record one step short of valid: a refused non-person also needs classified
  // appearance IDs. Used alone it is a failing row, and other rows add a list to reach the rule
  // they test.
  auto refusedNonPerson = [](E& e) {
    e.status = "refused";
    e.decision_seq = 4;
    e.entity_kind = "non_person";
  };
  CheckCases<E>(
      MakeTwoScene().anna,
      {
          {"valid", [](E&) {}, ""},
          {"bad id", [](E& e) { e.id = TestID("ref_", 1); }, id},
          {"upper-case hash", [](E& e) { e.source_hash = "sha256:" + std::string(64, 'A'); }, id},
          {"63 digits", [](E& e) { e.source_hash = "sha256:" + std::string(63, 'a'); }, id},
          {"dialogue event", [](E& e) { e.event_id = TestID("dialogue_", 1); }, kScene},
          {"no event", [](E& e) { e.event_id.clear(); }, kScene},
          {"span to the line's end",
           [](E& e) {
             // The end offset is exclusive: 31 - 19 = 12, the byte length of "cellar door.", and
             // an end equal to the line's length is accepted.
             e.start_byte = 19;
             e.end_byte = 31;
             e.source_phrase = "cellar door.";
           },
           ""},
          {"phrase differs", [](E& e) { e.source_phrase = "anna"; }, span},
          {"blank name", [](E& e) { e.name = "  "; }, span},
          {"continuation from mid-line",
           [](E& e) {
             // The added span is sound in itself, since bytes 0 to 1 cover all of "x". What fails
             // is its connection to the phrase before it.
             e.continuation_spans = {SourceSpan{4, "x", 0, 1, "x"}};
           },
           kWrap},
          {"entity kind", [](E& e) { e.entity_kind = "person"; }, kNC + "entity kind is invalid"},
          {"classified descending",
           [&](E& e) {
             refusedNonPerson(e);
             // Both IDs are well formed, so only their order can fail.
             e.classified_appearance_ids = {a3, a2};
           },
           kNC + "classified appearance IDs must be sorted"},
          {"classified equal",
           [&](E& e) {
             refusedNonPerson(e);
             // Equal neighbours count as sorted, so this pair gets past the order rule and is
             // refused with the ID message instead.
             e.classified_appearance_ids = {a2, a2};
           },
           kNC + "invalid classified appearance ID"},
          {"link to itself", [](E& e) { e.reclassified_from = e.id; }, kLink},
          {"pending with a decision", [](E& e) { e.decision_seq = 1; },
           kNC + "pending entity appearance has terminal state"},
          {"bound",
           [](E& e) {
             e.status = "bound";
             e.character_id = TestID("character_", 2);
             e.decision_seq = 3;
           },
           ""},
          {"bound non-person",
           [](E& e) {
             e.status = "bound";
             // The character and decision below would satisfy a binding, so the entity kind alone
             // causes the refusal.
             e.entity_kind = "non_person";
             e.character_id = TestID("character_", 2);
             e.decision_seq = 3;
           },
           kNC + "entity binding needs a character and decision"},
          {"refused with a character",
           [](E& e) {
             e.status = "refused";
             // A positive decision is what a refusal needs, which leaves the character as the only
             // fault.
             e.decision_seq = 3;
             e.character_id = TestID("character_", 2);
           },
           kNC + "terminal entity verdict needs a decision without character"},
          {"refused non-person without links", refusedNonPerson,
           kNC + "non-person character refusal needs typed appearance links"},
          {"refused non-person with links",
           [&](E& e) {
             refusedNonPerson(e);
             // Completes the state the helper leaves open: refused, decided, non-person and with
             // sorted links.
             e.classified_appearance_ids = {a2, a3};
           },
           ""},
          {"reclassified non-person carries no links",
           [&](E& e) {
             refusedNonPerson(e);
             // A record already reclassified to another appearance must have an empty list, so
             // even one well-formed ID is refused here.
             e.reclassified_to = a2;
             e.classified_appearance_ids = {a3};
           },
           kNC + "non-person character refusal needs typed appearance links"},
          {"unknown status", [](E& e) { e.status = "accepted"; }, kNC + "entity appearance status is invalid"},
      });
}

// Each entry pairs a scene with an origin, and the first argument only has to name the document in
// the message. The expected texts also fix the zero-based index of the entry at fault.
TEST(EntityAppearanceTest, ProfileAppearanceLists) {
  const std::string s1 = TestID("scene_", 1);
  // Uniqueness is judged on the pair, so one scene may appear twice with different origins.
  EXPECT_EQ(Msg(validateAppearances("character", {{s1, "described"}, {s1, "observed"}})), "");
  // The index is 1 because the repeat is reported, not the first entry.
  EXPECT_EQ(Msg(validateAppearances("character", {{s1, "observed"}, {s1, "observed"}})),
            kNC + "character document appearances[1] repeats " + s1 + "/observed — one assertion, written twice");
  EXPECT_EQ(Msg(validateAppearances("object", {{"scene_1", "observed"}})),
            kNC + "object document appearances[0].sceneId \"scene_1\" is not a scene_ ULID");
  // "parser" is a known origin that may not be stored, so its message differs from the one for an
  // unknown word such as "guessed" below.
  EXPECT_EQ(Msg(validateAppearances("object", {{s1, "parser"}})),
            kNC +
                "object document appearances[0] is \"parser\", which is DERIVED from the events and the "
                "composition; a stored copy is a second answer that goes stale when a scene moves (RFC 0065 §4.4)");
  EXPECT_EQ(Msg(validateAppearances("character", {{s1, "guessed"}})),
            kNC + "character document appearances[0].origin \"guessed\" is not a stored origin");
}

// Covers the rules in roughly the order Validate applies them. As Validate stops at the first
// broken rule, a row that broke two would show only the earlier one.
TEST(LocationAppearanceTest, ValidateRules) {
  using L = LocationAppearance;
  // l1 is a place the valid record already allows, l3 serves as the proposed place, and l2 is well
  // formed but not offered by that record.
  const std::string l1 = TestID("location_", 1), l2 = TestID("location_", 2), l3 = TestID("location_", 3);
  // Shared by a missing list and a descending one. An empty list is neither and passes.
  const std::string sorted = kNC + "location appearance candidates must be a sorted array";
  const std::string proposal = kNC + "new place proposal needs an ID and distinguishing display name";
  const std::string bound = kNC + "bound location appearance lacks an adjudicated location ID and decision";
  // In the hash row, "sha256:" and 64 digits make 71 characters, so dropping the last one leaves
  // 70 and a digest one digit short.
  CheckCases<L>(
      MakeTwoScene().wall,
      {
          {"valid", [](L&) {}, ""},
          {"bad scene", [](L& l) { l.scene_id = "scene_1"; }, kNC + "location appearance or scene ID is invalid"},
          {"70-character hash", [](L& l) { l.source_hash.pop_back(); },
           kNC + "location appearance has invalid source hash"},
          {"lyric event", [](L& l) { l.event_id = TestID("lyric_", 1); }, kScene},
          {"span splits a character",
           [](L& l) {
             // é takes the two bytes c3 a9, so the line has 5 bytes and end 4 falls inside the
             // character. The phrase equals the bytes cut out, so a plain comparison would pass
             // and only the character boundary can fail.
             l.line_text = "caf\xc3\xa9";
             l.start_byte = 0;
             l.end_byte = 4;
             l.source_phrase = "caf\xc3";
             l.continuation_spans.clear();
           },
           kNC + "location appearance phrase does not match its line and byte span"},
          {"continuation two lines below", [](L& l) { l.continuation_spans[0].line_number = 13; }, kWrap},
          {"empty candidates", [](L& l) { l.candidate_location_ids = std::vector<std::string>{}; }, ""},
          {"null candidates", [](L& l) { l.candidate_location_ids.reset(); }, sorted},
          {"descending",
           [&](L& l) {
             // l1 < l2, so the first loop in Validate stops at index 1.
             l.candidate_location_ids = std::vector<std::string>{l2, l1};
           },
           sorted},
          {"duplicate",
           [&](L& l) {
             // l1 is not less than itself, so the order loop passes and the duplicate test refuses
             // index 1.
             l.candidate_location_ids = std::vector<std::string>{l1, l1};
           },
           kNC + "location appearance has an invalid or duplicate candidate"},
          {"blank display name",
           [&](L& l) {
             // The ID is valid, so the failure comes from the name, which is empty once trimmed.
             l.proposed_location_id = l3;
             l.proposed_display_name = " \t";
           },
           proposal},
          {"display name without an id", [](L& l) { l.proposed_display_name = "Garden"; }, proposal},
          {"to on a pending record", [](L& l) { l.reclassified_to = TestID("appear_", 9); }, kLink},
          {"pending with a decision", [](L& l) { l.decision_seq = 3; },
           kNC + "pending location appearance has a verdict"},
          {"refused with a location",
           [&](L& l) {
             l.status = "refused";
             l.decision_seq = 3;
             // l1 could be bound, as the next row shows. It fails here because a refusal must not
             // carry a location.
             l.location_id = l1;
           },
           kNC + "terminal location appearance has inconsistent verdict fields"},
          {"bound to a candidate",
           [&](L& l) {
             l.status = "bound";
             l.decision_seq = 3;
             l.location_id = l1;
           },
           ""},
          {"bound to the proposal alone",
           [&](L& l) {
             // With no candidates to search, only the match with proposed_location_id can make
             // this binding valid.
             l.candidate_location_ids = std::vector<std::string>{};
             l.proposed_location_id = l3;
             l.proposed_display_name = "Garden";
             l.status = "bound";
             l.decision_seq = 3;
             l.location_id = l3;
           },
           ""},
          {"bound elsewhere",
           [&](L& l) {
             l.status = "bound";
             l.decision_seq = 3;
             // The ID is well formed and the decision positive, but l2 is neither a candidate nor
             // the proposal.
             l.location_id = l2;
           },
           bound},
          {"unknown status", [](L& l) { l.status = "Bound"; }, kNC + "unknown location appearance status \"Bound\""},
      });
}

// The valid record is an entity reference in a dialogue event, so it carries both a speaker and an
// entity kind. Rows that move it to another event or referent kind must also adjust those fields,
// unless the mismatch is what they test.
TEST(ReferenceTest, ValidateRules) {
  using R = Reference;
  const std::string c1 = TestID("character_", 1), c2 = TestID("character_", 2);
  const std::string speaker = kNC + "a dialogue reference names its speaker, and no other reference does";
  // Event and speaker have to change together. Changing only the event gives an action with a
  // speaker, and clearing only the speaker gives a dialogue without one; both are refused below.
  auto action = [](R& r) {
    r.event_id = TestID("action_", 1);
    r.speaker_character_id.clear();
  };
  CheckCases<R>(
      MakeTwoScene().she,
      {
          {"valid", [](R&) {}, ""},
          {"bad id", [](R& r) { r.id = TestID("appear_", 1); }, kNC + "invalid reference identity or source"},
          {"transition event", [](R& r) { r.event_id = TestID("transition_", 1); },
           kNC + "a reference lies in a dialogue, lyric or scene-description event (RFC 0089 §4)"},
          {"dialogue without speaker", [](R& r) { r.speaker_character_id.clear(); }, speaker},
          {"action with a speaker", [](R& r) { r.event_id = TestID("action_", 1); }, speaker},
          {"action without a speaker", action, ""},
          {"blank name", [](R& r) { r.name = ""; }, kNC + "reference phrase or name is invalid"},
          {"entity without kind", [](R& r) { r.entity_kind.clear(); },
           kNC + "an entity reference needs an entity kind"},
          {"object with a kind",
           [](R& r) {
             r.referent_kind = "object";
             // entity_kind stays set on purpose. Emptying the candidates leaves it as the only
             // fault, since they may hold character IDs, which do not suit an object.
             r.candidate_ids = std::vector<std::string>{};
           },
           kNC + "only an entity reference carries an entity kind"},
          {"unknown referent kind", [](R& r) { r.referent_kind = "place"; },
           kNC + "reference referent kind is invalid"},
          {"null candidates", [](R& r) { r.candidate_ids.reset(); },
           kNC + "reference candidates must be a sorted list"},
          {"empty candidates", [](R& r) { r.candidate_ids = std::vector<std::string>{}; }, ""},
          {"equal candidates",
           [&](R& r) {
             // The pair is in order, so the message comes from the duplicate test and quotes the
             // second ID.
             r.candidate_ids = std::vector<std::string>{c1, c1};
           },
           kNC + "invalid reference candidate \"" + c1 + "\""},
          {"object with character candidates",
           [&](R& r) {
             r.referent_kind = "object";
             // Without this the entity kind rule would answer first and the candidate would not be
             // reached.
             r.entity_kind.clear();
             r.candidate_ids = std::vector<std::string>{c2};
           },
           kNC + "invalid reference candidate \"" + c2 + "\""},
          {"proposed of another kind", [](R& r) { r.proposed_id = TestID("location_", 1); },
           kNC + "invalid proposed referent \"" + TestID("location_", 1) + "\""},
          {"link with an appearance prefix", [](R& r) { r.reclassified_from = TestID("appear_", 1); }, kLink},
          {"pending with a decision", [](R& r) { r.decision_seq = 1; }, kNC + "pending reference has terminal state"},
          {"refused with a referent",
           [&](R& r) {
             r.status = "refused";
             r.decision_seq = 2;
             // A valid character with a positive decision, so only its presence on a refused
             // record is wrong.
             r.referent_id = c2;
           },
           kNC + "terminal reference verdict needs a decision without referent"},
          {"bound non-person",
           [&](R& r) {
             r.status = "bound";
             r.decision_seq = 2;
             r.referent_id = c2;
             // Everything else matches the passing "bound" row below, which shows that a
             // non-person cannot be bound to a character.
             r.entity_kind = "non_person";
           },
           kNC + "reference binding needs a referent of its kind and a decision"},
          {"bound",
           [&](R& r) {
             r.status = "bound";
             r.decision_seq = 2;
             r.referent_id = c2;
           },
           ""},
          {"unknown status", [](R& r) { r.status = "accepted"; }, kNC + "reference status is invalid"},
      });
  // Tests the helper directly: one character ID is accepted or refused according to the referent
  // kind alone.
  EXPECT_TRUE(validReferentID("entity", c1));
  EXPECT_FALSE(validReferentID("object", c1));
  EXPECT_TRUE(validReferentID("location", TestID("location_", 1)));
  // An unknown kind is refused even when the ID is valid for some other kind.
  EXPECT_FALSE(validReferentID("place", TestID("location_", 1)));
}

}  // namespace
}  // namespace tolq
