// The threads to close, the schema by position and both answer guards.
#include "zarnu-tools/code/src/bot/analyzers/closure.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/stage1/stage1_testing.h"

namespace tools::bot::analyzers {
namespace {

using Threads = std::vector<std::shared_ptr<const PromptThread>>;

// Folds label and wording into one string, so a single vector comparison checks numbering, order
// and text together.
std::vector<std::string> texts(const Threads& threads) {
  std::vector<std::string> out;
  for (const auto& t : threads) out.push_back(t->label + " " + t->text);
  return out;
}

// Reviews are compared in order as "field|written|outcome|reason". A review of one entry carries
// its index in the field, such as "closure[1]", while a review of an unanswered thread has no
// entry to point at and says just "closure".
std::vector<std::string> shown(const std::vector<ResponseReview>& reviews) {
  std::vector<std::string> out;
  for (const ResponseReview& r : reviews) out.push_back(r.field + "|" + r.written + "|" + r.outcome + "|" + r.reason);
  return out;
}

// Labels are taken as given rather than counted, so the guard tests choose which H labels exist
// without going through closureThreads.
Threads offered(std::initializer_list<std::pair<const char*, const char*>> threads) {
  Threads out;
  for (const auto& [label, text] : threads) out.push_back(std::make_shared<const PromptThread>(PromptThread{label, text}));
  return out;
}

// A closing scene's context with the events ev_1 (E1) and ev_2 (E2); E9
// names an event of another scene.
SceneStage1Context closingContext() {
  SceneStage1Context c;
  c.scene_id = "scene_3";
  // The index counts from 0, so the third scene has index 2.
  c.scene_index = 2;
  c.scene_events["ev_1"] = stage1::testing::Event("ev_1", "action", "", "Anna leaves.");
  c.scene_events["ev_2"] = stage1::testing::Event("ev_2", "dialogue", "", "Goodbye.");
  // A cited label has to pass two lookups: label to id here, then id in scene_events. E1 reaches
  // ev_1 and passes both, E9 reaches ev_other and T1 reaches char_anna, and neither of those ids
  // is among this scene's events.
  c.labels = {{"E1", "ev_1"}, {"E2", "ev_2"}, {"E9", "ev_other"}, {"T1", "char_anna"}};
  return c;
}

// Three records run through the three merge rules at once: a later want replaces an earlier one, a
// later interaction replaces the pair's earlier one, and a repeated change keeps its first
// mention.
TEST(ClosureThreads, LatestWantsAndPairsFirstChanges) {
  // The spellings differ in case on purpose of the rule under test: ANNA and Anna are one
  // character, and scene 2's change equals scene 1's once case is ignored. ANNA to BOB and Bob to
  // Anna are also one pair, whichever way round it is recorded.
  const std::vector<earlierRecord> records = {
      {1, R"({"speaking_characters":[{"name":"ANNA","goal":"To leave town","emotional_state":"restless"}],)"
          R"("character_interactions":[{"from":"ANNA","to":"BOB","interaction_type":"confrontation",)"
          R"("description":"she shoves him"}],)"
          R"("arc_moments":[{"character":"ANNA","arc_type":"decision","description":"she decides",)"
          R"("emotional_shift":"doubt to resolve"}],"_provenance":{"fingerprint":"x"}})"},
      {2, R"({"speaking_characters":[{"name":"BOB","goal":"stay","emotional_state":"calm"}],)"
          R"("arc_moments":[{"character":"anna","arc_type":"DECISION","description":"She decides",)"
          R"("emotional_shift":"Doubt to resolve"}]})"},
      {3, R"({"speaking_characters":[{"name":"Anna","goal":"To find Bob","emotional_state":"afraid"}],)"
          R"("character_interactions":[{"from":"Bob","to":"Anna","interaction_type":"support",)"
          R"("description":"he helps her"}]})"},
  };
  base::Result<Threads> threads = closureThreads(records);
  ASSERT_TRUE(threads.ok()) << threads.error().message();
  // Scene 1's want and interaction are gone because scene 3 records newer ones, shown in scene 3's
  // spelling. The repeated change stays at scene 1, which puts it first. Within scene 3 the want
  // comes before the interaction. "To find Bob" loses its capital, while "stay" is left as
  // written.
  EXPECT_EQ(texts(*threads), (std::vector<std::string>{
                                 "H1 ANNA changes, decision: she decides; doubt to resolve (scene 1)",
                                 "H2 BOB wants stay; calm (scene 2)",
                                 "H3 Anna wants to find Bob; afraid (scene 3)",
                                 "H4 Bob to Anna, support: he helps her (scene 3)",
                             }));
  // The first line is 67 characters long, so 70 characters take in its newline and the "H2" that
  // starts the second line.
  EXPECT_EQ(renderClosureThreads(*threads).substr(0, 70),
            "H1. ANNA changes, decision: she decides; doubt to resolve (scene 1)\nH2");
  EXPECT_EQ(renderClosureThreads({}), "");
  // An array is valid JSON but not a scene document. The message uses the record's own number, 4,
  // and not its place in the list.
  base::Result<Threads> bad = closureThreads({{4, "[1]"}});
  ASSERT_FALSE(bad.ok());
  // Finding the text at position 0 makes this a prefix check, which leaves the wording of the JSON
  // cause open.
  EXPECT_EQ(bad.error().message().rfind("scene 4's analysis does not read as a scene analysis: ", 0), 0u);
}

TEST(SceneSchemaFor, ClosureOnlyForTheClosingScene) {
  const std::string schema = R"({"properties":{"closure":{"type":"array"},"title":{}},"required":["title"]})";
  struct Case {
    bool first, last;
    std::string want;
  };
  // Being first outweighs being last: a story of one scene has no earlier scene to take threads
  // from, so its schema loses "closure" like any other scene's.
  const Case cases[] = {
      {true, false, R"({"properties":{"title":{}},"required":["title"]})"},
      {false, false, R"({"properties":{"title":{}},"required":["title"]})"},
      {true, true, R"({"properties":{"title":{}},"required":["title"]})"},
      {false, true, R"({"properties":{"closure":{"type":"array"},"title":{}},"required":["title","closure"]})"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = sceneSchemaFor(schema, c.first, c.last);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want) << c.first << c.last;
  }
  // The spaces show whether the schema was re-encoded: with no closure to remove it comes back
  // byte for byte. The closing scene cannot do without the declaration, so there the same schema
  // is an error.
  const std::string without = R"({ "properties": {"title": {}} })";
  EXPECT_EQ(*sceneSchemaFor(without, false, false), without);
  EXPECT_EQ(sceneSchemaFor(without, false, true).error().message(),
            "the scene schema declares no closure list for the closing scene");
  // A "required" that is not a list is replaced by a new list holding just "closure", where a
  // proper list keeps its names and gets "closure" at the end.
  EXPECT_EQ(*sceneSchemaFor(R"({"properties":{"closure":{}},"required":"x"})", false, true),
            R"({"properties":{"closure":{}},"required":["closure"]})");
  EXPECT_EQ(sceneSchemaFor("[", true, false).error().message().rfind("read the scene schema: ", 0), 0u);
}

TEST(GuardClosure, OtherScenesLoseTheirClosure) {
  // The double space would vanish in a re-encoding, so equality proves that an answer without
  // closure passes through untouched.
  const std::string plain = R"({"title": "t",  "arc_moments": []})";
  base::Result<guardedAnswer> untouched = guardClosure(plain, nullptr, false, false, {});
  ASSERT_TRUE(untouched.ok());
  EXPECT_EQ(untouched->answer, plain);
  EXPECT_TRUE(untouched->reviews.empty());
  // Removal needs neither threads nor Stage 1 events, hence the null context. The second entry
  // lacks a status and evidence and still gets its own review.
  base::Result<guardedAnswer> g = guardClosure(
      R"({"title":"t","closure":[{"thread":"H1","status":"resolved","evidence_event_ids":[]},{"thread":"H2"}]})",
      nullptr, true, true, {});
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->answer, R"({"title":"t"})");
  EXPECT_EQ(shown(g->reviews), (std::vector<std::string>{
                                   "closure[0]|H1|removed|only the closing scene reports closure",
                                   "closure[1]|H2|removed|only the closing scene reports closure",
                               }));
}

TEST(GuardClosure, TheClosingScenesClosureIsSettled) {
  const SceneStage1Context c = closingContext();
  const Threads threads = offered({{"H1", "ANNA wants to leave; restless (scene 1)"}, {"H2", "BOB wants stay; calm (scene 2)"}});
  // The first answer to H1 wins, so the second is removed although its status and event are valid.
  // H7 was never offered, and H2 gets no answer at all.
  base::Result<guardedAnswer> g = guardClosure(
      R"({"closure":[{"thread":"H1","status":"resolved","evidence_event_ids":["E2"]},)"
      R"({"thread":"H1","status":"left_open","evidence_event_ids":["E1"]},)"
      R"({"thread":"H7","status":"resolved","evidence_event_ids":["E1"]}],"title":"t"})",
      &c, false, true, threads);
  ASSERT_TRUE(g.ok()) << g.error().message();
  // The kept entry trades its label H1 for the thread's text and E2 for ev_2, so the stored answer
  // no longer depends on prompt labels. The literal needs the j delimiter because "(scene 1)"
  // followed by a quote would end a plain raw string.
  EXPECT_EQ(g->answer,
            R"({"closure":[{"evidence_event_ids":["ev_2"],"status":"resolved",)"
            R"j("thread":"ANNA wants to leave; restless (scene 1)"}],"title":"t"})j");
  // Indexes refer to the entries as the model wrote them, not to the kept list. Reviews of
  // unanswered threads follow those of removed entries.
  EXPECT_EQ(shown(g->reviews), (std::vector<std::string>{
                                   "closure[1]|H1|removed|the thread is already answered",
                                   "closure[2]|H7|removed|not an H label of a thread this scene was offered",
                                   "closure|H2 BOB wants stay; calm (scene 2)|missing|a thread this scene was offered "
                                   "has no answer",
                               }));
  EXPECT_EQ(guardClosure(R"({"title":"t"})", &c, false, true, threads).error().message(),
            "the closing scene's answer carries no closure list");
  // The missing context is an error even for an empty list, where no entry would need its events.
  EXPECT_EQ(guardClosure(R"({"closure":[]})", nullptr, false, true, threads).error().message(),
            "the closing scene's closure cannot be checked without its Stage 1 events");
  // The two prefixes tell the failing step: an array is no response object at all, while a string
  // under "closure" fails only when that member is read.
  EXPECT_EQ(guardClosure("[]", &c, false, true, threads).error().message().rfind("read the scene response: ", 0), 0u);
  EXPECT_EQ(guardClosure(R"({"closure":"x"})", &c, false, true, threads).error().message().rfind("read closure: ", 0),
            0u);
}

TEST(SettleThread, Table) {
  const SceneStage1Context c = closingContext();
  struct Case {
    ClosureThread entry;
    std::vector<std::string> evidence;
    std::string reason;
  };
  // The status decides what evidence is allowed: resolved and left_open need at least one event of
  // this scene, not_addressed must cite none. One bad label rejects the whole entry, so E1 with E5
  // yields no ids even though E1 is known. Accepted ids keep the order they were cited in, as E2,
  // E1 gives ev_2, ev_1.
  const Case cases[] = {
      {{"H1", "done", {"E1"}}, {}, "the status is not resolved, left_open or not_addressed"},
      {{"H1", "left_open", {"E1", "E5"}}, {}, "\"E5\" is not an event of this scene"},
      {{"H1", "left_open", {"E9"}}, {}, "\"E9\" is not an event of this scene"},
      {{"H1", "left_open", {"T1"}}, {}, "\"T1\" is not an event of this scene"},
      {{"H1", "not_addressed", {"E1"}}, {}, "a thread this scene does not address cites no event"},
      {{"H1", "not_addressed", {}}, {}, ""},
      {{"H1", "resolved", {}}, {}, "a thread resolved or left open here cites no event of this scene"},
      {{"H1", "left_open", {"E2", "E1"}}, {"ev_2", "ev_1"}, ""},
  };
  for (const Case& k : cases) {
    settledThread s = settleThread(k.entry, c);
    EXPECT_EQ(s.reason, k.reason) << k.entry.status;
    EXPECT_EQ(s.evidence, k.evidence) << k.entry.status;
  }
  // A removed answer still counts as answered: no "missing" review follows.
  std::vector<ResponseReview> reviews;
  // H1 is offered and answered once, so the removal can come only from the evidence rule that
  // settleThread applies.
  std::vector<ClosureThread> kept =
      settleClosure({{"H1", "not_addressed", {"E1"}}}, c, offered({{"H1", "a thread"}}), &reviews);
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(shown(reviews),
            (std::vector<std::string>{"closure[0]|H1|removed|a thread this scene does not address cites no event"}));
}

TEST(GuardArcMilestones, ByPosition) {
  const std::string middle_reason =
      "a middle scene carries no story-position milestone; where a change sits in the story is settled in character "
      "analysis, after every scene";
  struct Case {
    bool first, last;
    std::string milestone;
    std::string reason;  // empty: kept
  };
  // A middle scene loses every milestone tried here, and an empty one needs no review. In a
  // one-scene story both position rules apply: "inciting" stays because the scene opens the story,
  // "midpoint" goes because it also closes it.
  const Case cases[] = {
      {false, false, "climax", middle_reason},
      {false, false, "inciting", middle_reason},
      {false, false, "", ""},
      {false, true, "inciting", "only the opening scene may mark \"inciting\""},
      {false, true, "midpoint", "the closing scene is not the story's midpoint"},
      {false, true, "resolution", ""},
      {true, false, "inciting", ""},
      {true, false, "midpoint", ""},
      {true, false, "climax", ""},
      {true, true, "inciting", ""},
      {true, true, "midpoint", "the closing scene is not the story's midpoint"},
  };
  for (const Case& c : cases) {
    // Rows share the same assertions, so the trace names the milestone and position of a failing
    // one.
    SCOPED_TRACE(c.milestone + (c.first ? " first" : "") + (c.last ? " last" : ""));
    // The string "x" is not an arc moment: it has to survive unchanged and still count, which
    // makes the reviewed entry arc_moments[1].
    const std::string answer = R"({"arc_moments":["x",{"character":"A","milestone_type":")" + c.milestone + R"("}]})";
    base::Result<guardedAnswer> g = guardArcMilestones(answer, c.first, c.last);
    ASSERT_TRUE(g.ok());
    if (c.reason.empty()) {
      // Equality holds despite re-encoding because this input is already compact with its keys in
      // sorted order.
      EXPECT_EQ(g->answer, answer);
      EXPECT_TRUE(g->reviews.empty());
    } else {
      // The milestone is emptied and its member kept, so the rest of the arc moment stays as it
      // was.
      EXPECT_EQ(g->answer, R"({"arc_moments":["x",{"character":"A","milestone_type":""}]})");
      EXPECT_EQ(shown(g->reviews),
                (std::vector<std::string>{"arc_moments[1].milestone_type|" + c.milestone + "|removed|" + c.reason}));
    }
  }
  // Re-encoded also when nothing changed.
  EXPECT_EQ(guardArcMilestones(R"({ "b": 1, "a": 2 })", false, false)->answer, R"({"a":2,"b":1})");
  // A bare number parses as JSON but is no response object, so the error comes from reading the
  // answer.
  EXPECT_EQ(guardArcMilestones("1", true, false).error().message().rfind("read the scene response: ", 0), 0u);
}

}  // namespace
}  // namespace tools::bot::analyzers
