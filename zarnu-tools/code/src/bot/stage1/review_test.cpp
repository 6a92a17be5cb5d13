/*
 * Runs the three operations on one hand-built scene that fixture creates anew for each test. The
 * fixture holds labels, offers, events and characters chosen so that neighbouring rules give
 * different results, and the answers are written against those ids. Rewritten answers are compared
 * byte for byte, which checks member order and kept values along with the intended change. Reviews
 * are compared by position, so their order is part of what is tested.
 */
#include "zarnu-tools/code/src/bot/stage1/review.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zarnu-tools/code/src/bot/stage1/stage1_testing.h"

namespace tools::bot::stage1 {
namespace {

using testing::Event;

// All characters are placed in scene s1, the only scene of the model.
tolq::ModelCharacter character(const std::string& id, const std::string& name, std::vector<std::string> aliases) {
  tolq::ModelCharacter c;
  c.id = id;
  c.name = name;
  c.aliases = std::move(aliases);
  c.scene_ids = {"s1"};
  return c;
}

// One scene with Ann (who the text has called "Annie"), Bob and two
// characters named Sam; its events are two lines of Ann's, an action, a
// transition, and the labels and offers of its block.
SceneStage1Context fixture() {
  auto model = std::make_shared<tolq::Model>();
  tolq::ModelScene scene;
  scene.id = "s1";
  model->scenes = {scene};
  // The alias "ann" repeats Ann's own name apart from case, which checks that one character found
  // twice is not taken for two. The two Sams have different ids, so their shared name stays
  // ambiguous.
  model->characters = {character("c_ann", "Ann", {"ann", "annie"}), character("c_bob", "Bob", {}),
                       character("c_sam1", "Sam", {}), character("c_sam2", "Sam", {})};
  auto x = std::make_shared<tolq::Extraction>();
  // An appearance bound to c_ann under the name Annie, so that the extraction too ties that name
  // to her.
  tolq::EntityAppearance annie;
  annie.id = "appear_0";
  annie.scene_id = "s1";
  annie.entity_kind = "individual";
  annie.status = "bound";
  annie.character_id = "c_ann";
  annie.name = "Annie";
  annie.source_phrase = "Annie";
  x->entity_appearances = {annie};
  auto snapshot = std::make_shared<SceneStage1Snapshot>();
  snapshot->model = model;
  snapshot->extraction = x;

  SceneStage1Context c;
  c.scene_id = "s1";
  c.scene_index = 0;
  c.snapshot = snapshot;
  // The transition text carries spaces at both ends, so a beat matches it only if both sides are
  // trimmed.
  c.scene_events = {{"ev_1", Event("ev_1", "dialogue", "c_ann", "Hello.")},
                    {"ev_2", Event("ev_2", "dialogue", "c_ann", "Again.")},
                    {"ev_3", Event("ev_3", "action", "", "Ann sits.")},
                    {"ev_4", Event("ev_4", "transition", "", " CUT TO: ")}};
  // Fills both tables together: the label leads to the id, and the id leads to the offered record.
  // The entries added by hand further down fill only the label table.
  auto offer = [&](const std::string& label, const std::string& id, const std::string& kind,
                   std::vector<std::string> options) {
    c.labels[label] = id;
    c.offered[id] = OfferedRecord{id, kind, std::move(options)};
  };
  offer("P1", "appear_1", "character appearance", {"c_ann", "c_bob"});
  // No options are needed, since a relation candidate does not admit a bind.
  offer("P2", "rel_1", "relation candidate", {});
  offer("P3", "ref_1", "reference", {"c_ann"});
  offer("P4", "place_1", "place appearance", {"l_house"});
  offer("P5", "appear_5", "object appearance", {"o_cup"});
  offer("P6", "appear_6", "group appearance", {});
  offer("P7", "appear_7", "non-person appearance", {});
  offer("P8", "rel_2", "relation candidate", {});
  offer("P10", "appear_10", "character appearance", {"c_ann"});
  c.labels["P9"] = "appear_9";  // a label whose record is not offered
  c.labels["T1"] = "c_ann";
  c.labels["T2"] = "c_bob";
  // Gives E1 to E4 for ev_1 to ev_4. E7 and P0 are left without a label on purpose of the tests
  // that use them as unknown labels.
  for (int i = 1; i <= 4; ++i) c.labels["E" + std::to_string(i)] = "ev_" + std::to_string(i);
  c.labels["E9"] = "ev_9";  // an event of another scene
  return c;
}

TEST(ReviewPendingSuggestions, EveryRuleInOrder) {
  const SceneStage1Context c = fixture();
  // Each entry is aimed at one branch of review and lines up with the row of want at the same
  // position. P0 has no label at all, P9 has a label but no offer, and P10 cites E9, whose label
  // resolves to an event outside the scene, so the three fail with three different reasons.
  const std::string answer = R"({"title":"x","pending_suggestions":[
    {"record_id":"P1","suggestion":"bind","bind_to":"T1","evidence_event_ids":["E3"]},
    {"record_id":"P1","suggestion":"new","bind_to":"","evidence_event_ids":["E3"]},
    {"record_id":"P0","suggestion":"bind","bind_to":"T1","evidence_event_ids":["E1"]},
    {"record_id":"P9","suggestion":"new","bind_to":"","evidence_event_ids":["E1"]},
    {"record_id":"P3","suggestion":"not_present","bind_to":"","evidence_event_ids":["E1"]},
    {"record_id":"P4","suggestion":"bind","bind_to":"","evidence_event_ids":["E1"]},
    {"record_id":"P4","suggestion":"new","bind_to":"","evidence_event_ids":["E1"]},
    {"record_id":"P5","suggestion":"new","bind_to":"T1","evidence_event_ids":["E1"]},
    {"record_id":"P6","suggestion":"cannot_tell","bind_to":"","evidence_event_ids":[]},
    {"record_id":"P7","suggestion":"not_present","bind_to":"","evidence_event_ids":[]},
    {"record_id":"P2","suggestion":"supported","bind_to":"","evidence_event_ids":["E1","E2"]},
    {"record_id":"P8","suggestion":"supported","bind_to":"","evidence_event_ids":["E1","E3"]},
    {"record_id":"P10","suggestion":"bind","bind_to":"T1","evidence_event_ids":["E9"]}]})";
  base::Result<std::vector<SuggestionReview>> got = ReviewPendingSuggestions(c, answer);
  ASSERT_TRUE(got.ok()) << got.error().message();
  struct Want {
    std::string record_id, bind_to, kind, outcome, reason;
    std::vector<std::string> speakers;
  };
  // P5 names a target although it is "new", and T1 is still resolved to c_ann in the review. P6
  // and P7 both cite nothing, but only cannot_tell may do so. P2 cites two lines of Ann's and
  // becomes a statement with her listed once; P8 swaps one line for an action and stays accepted.
  const std::vector<Want> want = {
      {"appear_1", "c_ann", "character appearance", "accepted", "", {}},
      {"appear_1", "", "character appearance", "rejected", "the record already has a suggestion", {}},
      {"P0", "c_ann", "", "rejected", "\"P0\" is not a label this scene's prompt gave", {}},
      {"appear_9", "", "", "rejected", "the record was not offered for this scene", {}},
      {"ref_1", "", "reference", "rejected", "\"not_present\" is not a suggestion a reference admits", {}},
      {"place_1", "", "place appearance", "rejected", "\"\" is not among the targets offered for this record", {}},
      // A second suggestion is refused even when the first was.
      {"place_1", "", "place appearance", "rejected", "the record already has a suggestion", {}},
      {"appear_5", "c_ann", "object appearance", "rejected", "only a bind names an id", {}},
      {"appear_6", "", "group appearance", "accepted", "", {}},
      {"appear_7", "", "non-person appearance", "rejected", "the suggestion cites no event of this scene", {}},
      {"rel_1", "", "relation candidate", "statement", "", {"c_ann"}},
      {"rel_2", "", "relation candidate", "accepted", "", {}},
      {"appear_10", "c_ann", "character appearance", "rejected", "event ev_9 is not in this scene", {}},
  };
  // Stops the test on a length mismatch, since the loop below indexes got by the positions of
  // want.
  ASSERT_EQ(got->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const SuggestionReview& r = (*got)[i];
    EXPECT_EQ(r.record_id, want[i].record_id) << i;
    EXPECT_EQ(r.bind_to, want[i].bind_to) << i;
    EXPECT_EQ(r.kind, want[i].kind) << i;
    EXPECT_EQ(r.outcome, want[i].outcome) << i;
    EXPECT_EQ(r.reason, want[i].reason) << i;
    EXPECT_EQ(r.speaker_ids, want[i].speakers) << i;
  }
  // Position 10 is the P2 entry; its evidence is reported as event ids, not as the labels of the
  // answer.
  EXPECT_EQ((*got)[10].evidence_event_ids, (std::vector<std::string>{"ev_1", "ev_2"}));

  // An answer without the member is valid and has nothing to review, whereas a member of the wrong
  // type is an error.
  base::Result<std::vector<SuggestionReview>> none = ReviewPendingSuggestions(c, R"({"title":"x"})");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the message begins with the prefix.
  EXPECT_EQ(ReviewPendingSuggestions(c, R"({"pending_suggestions":"x"})")
                .error()
                .message()
                .rfind("read pending_suggestions: ", 0),
            0u);
}

TEST(ResolveResponse, LabelsResolvedTransitionsDroppedMembersOrdered) {
  const SceneStage1Context c = fixture();
  // The first beat matches the transition after trimming; the second differs in case and the
  // number is not text, so both stay. The first suggestion lists its members in reverse order and
  // cites E7, which has no label. The second leaves out two members.
  const std::string answer =
      R"({"title":"T","narrative":{"plot_beats":["CUT TO:","cut to:",5,"Ann sits."],"arc":"up"},)"
      R"("pending_suggestions":[{"evidence_event_ids":["E1","E7"],"bind_to":"T2","suggestion":"bind","record_id":"P1"},)"
      R"({"record_id":"P6","suggestion":"cannot_tell"}],"a":1.5})";
  base::Result<std::string> got = ResolveResponse(c, answer);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // Objects come out in name order at both levels, while each suggestion starts with record_id. E7
  // is kept as written, and the members left out of the second suggestion appear as an empty
  // string and an empty array.
  EXPECT_EQ(*got, R"({"a":1.5,"narrative":{"arc":"up","plot_beats":["cut to:",5,"Ann sits."]},)"
                  R"("pending_suggestions":[{"record_id":"appear_1","suggestion":"bind","bind_to":"c_bob",)"
                  R"("evidence_event_ids":["ev_1","E7"]},{"record_id":"appear_6","suggestion":"cannot_tell",)"
                  R"("bind_to":"","evidence_event_ids":[]}],"title":"T"})");

  struct Case {
    std::string answer, want, error_prefix;
  };
  // An empty error_prefix marks a case that must succeed. The first case shows that array order is
  // kept and that no suggestions member is added; the second that null becomes an empty array. The
  // last two fail in different readers, as their prefixes show.
  const std::vector<Case> cases = {
      {R"({"title":"T","b":[2,1]})", R"({"b":[2,1],"title":"T"})", ""},
      {R"({"pending_suggestions":null})", R"({"pending_suggestions":[]})", ""},
      {"[1]", "", "read the scene response: "},
      {R"({"pending_suggestions":[{"record_id":3}]})", "", "read pending_suggestions: "},
  };
  for (const Case& k : cases) {
    base::Result<std::string> r = ResolveResponse(c, k.answer);
    if (k.error_prefix.empty()) {
      ASSERT_TRUE(r.ok()) << k.answer << ": " << r.error().message();
      EXPECT_EQ(*r, k.want);
    } else {
      ASSERT_FALSE(r.ok()) << k.answer;
      EXPECT_EQ(r.error().message().rfind(k.error_prefix, 0), 0u) << r.error().message();
    }
  }
}

TEST(CanonicalCharacterNames, NamesSettledInteractionsRemovedAndMerged) {
  const SceneStage1Context c = fixture();
  // Covers a name found through an alias, an unknown one and an ambiguous one, then two elements
  // of the wrong shape that must pass untouched. The first two interactions differ only in the
  // case of their names; the last two have one and two unknown ends.
  const std::string answer =
      R"({"speaking_characters":[{"name":"annie"},{"name":"Zed"},{"name":"Sam"},"x",{"name":3}],)"
      R"("character_interactions":[{"from":"ANN","to":"Bob","description":"talk"},)"
      R"({"from":"Ann","to":"bob","description":"talk"},)"
      R"({"from":"Ann","to":"Nobody","description":"x"},)"
      R"({"from":"Ghost","to":"Nobody","description":"y"}],)"
      R"("arc_moments":[{"character":"Zed","z":1}],"title":"T"})";
  base::Result<CanonicalNames> got = CanonicalCharacterNames(c, answer);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // One of the four interactions is left: positions 2 and 3 are removed, and position 1 equals
  // position 0 once the names are settled. Zed stays in the other two lists, where an unknown name
  // does not remove its element.
  EXPECT_EQ(got->answer,
            R"({"arc_moments":[{"character":"Zed","z":1}],)"
            R"("character_interactions":[{"description":"talk","from":"Ann","to":"Bob"}],)"
            R"("speaking_characters":[{"name":"Ann"},{"name":"Zed"},{"name":"Sam"},"x",{"name":3}],"title":"T"})");
  struct Want {
    std::string field, written, outcome, reason;
  };
  const std::string none = "names no character in this scene's story data";
  // The rows follow the order of work: speakers, then "from" ends, then "to" ends, then arc
  // moments, and merges last. That is why position 3 appears before position 2. For a merge,
  // written holds the description of the dropped interaction, not a name.
  const std::vector<Want> want = {
      {"speaking_characters[1].name", "Zed", "kept as written", none},
      {"speaking_characters[2].name", "Sam", "kept as written",
       "names more than one character in this scene's story data"},
      {"character_interactions[3].from", "Ghost", "removed", none},
      {"character_interactions[2].to", "Nobody", "removed", none},
      {"character_interactions[3].to", "Nobody", "removed", none},
      {"arc_moments[0].character", "Zed", "kept as written", none},
      {"character_interactions[1]", "talk", "merged", "repeats character_interactions[0] exactly"},
  };
  ASSERT_EQ(got->reviews.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got->reviews[i].field, want[i].field) << i;
    EXPECT_EQ(got->reviews[i].written, want[i].written) << i;
    EXPECT_EQ(got->reviews[i].outcome, want[i].outcome) << i;
    EXPECT_EQ(got->reviews[i].reason, want[i].reason) << i;
  }

  // With none of the three lists present, only the member order changes and there is nothing to
  // report.
  base::Result<CanonicalNames> plain = CanonicalCharacterNames(c, R"({"title":"T","b":1})");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->answer, R"({"b":1,"title":"T"})");
  EXPECT_TRUE(plain->reviews.empty());
  // A JSON string decodes without error but is not an object, so it is refused under the reader's
  // prefix.
  EXPECT_EQ(CanonicalCharacterNames(c, "\"x\"").error().message().rfind("read the scene response: ", 0), 0u);
}

}  // namespace
}  // namespace tools::bot::stage1
