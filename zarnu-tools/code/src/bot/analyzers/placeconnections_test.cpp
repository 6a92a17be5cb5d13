// Place mentions and connections against a fake decision client: the
// record references, other places, review differences, the kept decisions
// and their merge, the connection questions and what their answers make,
// and the connections that settled wordings make; the location guards.
#include "zarnu-tools/code/src/bot/analyzers/placeconnections.h"

#include <gtest/gtest.h>

#include "zarnu-tools/code/src/bot/analyzers/locationguards.h"

namespace tools::bot::analyzers {
namespace {

// Stands in for the decision model with scripted answers keyed by question id. A scripted id that
// the request did not ask is left out of the response, and an asked id without a script gets no
// answer, so a test can also cover questions the model leaves open.
class FakeDecider : public decision::Client {
 public:
  std::map<std::string, decision::Choice> answers;
  int calls = 0;
  // A copy of the latest request, so that a test can check the prompts, the question count and the
  // state text after the call has returned.
  decision::Request last;

  base::Result<decision::Response> Choice(const base::Context&, const decision::Request& request) override {
    ++calls;
    last = request;
    decision::Response r;
    r.model = "fake";
    for (const auto& [id, c] : answers) {
      if (request.questions.count(id)) r.answers[id] = c;
    }
    return r;
  }
  // The probability goes into the probabilities map under the chosen option as well as into the
  // choice itself. The map entry is the one decidePlaceMentions reads: without it the answer would
  // count as probability 0 and be dropped.
  void answer(const std::string& id, const std::string& option, double p) {
    answers[id] = decision::Choice{option, {{option, p}}, p};
  }
};

// HOUSE with two scenes, other places O1 DEN, O2 KITCHEN, O3 MAYA'S
// APARTMENT, O4 THE BAR, and two wordings.
placeRecord house() {
  placeRecord rec;
  rec.id = "location_house";
  rec.name = "HOUSE";
  rec.total = 4;
  rec.scenes.resize(2);
  rec.scenes[0].label = "S1";
  rec.scenes[1].label = "S2";
  // The order of the names fixes their labels, DEN becoming O1 and THE BAR O4. The tests spell
  // these labels out, so a new name belongs at the end.
  for (const char* n : {"DEN", "KITCHEN", "MAYA'S APARTMENT", "THE BAR"}) rec.others.of(n);
  // O2 is left out on purpose: DecidedConnections needs one pair with both places interior (THIS
  // and O3) and one without (THIS and O2).
  rec.interior = {"THIS", "O3"};
  // The last field of a line is the place that review bound the wording to. The three kitchen
  // lines cover no binding, a binding to this place and a binding to another place.
  rec.mentions = {{"the kitchen", {{"L1", "S1", "Into the kitchen.", ""}, {"L2", "S2", "The kitchen again.", "HOUSE"},
                                   {"L3", "S2", "Kitchen three.", "THE BAR"}}},
                  {"the roof", {{"L1", "S1", "Up on the roof.", ""}}}};
  return rec;
}

TEST(PlaceMentionsTest, RecordsPlacesAndDifferences) {
  EXPECT_TRUE(isRecord("w2", "W2", "x"));
  // "record" is passed over because it is not a W followed by digits; the first word that is one,
  // W2, settles the match.
  EXPECT_TRUE(isRecord("record W2: the roof", "W2", "x"));
  EXPECT_FALSE(isRecord("W1", "W2", "the roof"));
  // With no record number in the reference, the quotes are trimmed and the wording itself is
  // compared, without regard to case.
  EXPECT_TRUE(isRecord("\u201cThe Kitchen\u201d", "W1", "the kitchen"));
  EXPECT_TRUE(isRecord(" 'the roof' ", "W2", "the roof"));
  EXPECT_FALSE(isRecord("the cellar", "W1", "the kitchen"));

  placeRecord rec = house();
  EXPECT_EQ(otherPlace(rec, "O2"), (std::pair<std::string, std::string>{"O2", "KITCHEN"}));
  // Only the text before the first space is compared with the labels, so words after "O4" do no
  // harm.
  EXPECT_EQ(otherPlace(rec, "O4 the pub"), (std::pair<std::string, std::string>{"O4", "THE BAR"}));
  EXPECT_EQ(otherPlace(rec, "the bar"), (std::pair<std::string, std::string>{"O4", "THE BAR"}));
  // Labels are compared case by case, so "o2" matches neither a label nor a name. It comes back as
  // given, with an empty name that marks it as not listed.
  EXPECT_EQ(otherPlace(rec, "o2"), (std::pair<std::string, std::string>{"o2", ""}));

  struct Case {
    std::string bound, reading, name, note;
  };
  // The first five cases yield no note: no binding, a reading that cannot tell, two readings that
  // stay within the bound place, and another place that is the bound one. The last two contradict
  // the binding, once from this place outwards and once the other way round.
  std::vector<Case> cases = {
      {"", "other_place", "THE BAR", ""},
      {"THE BAR", "cannot_tell", "", ""},
      {"HOUSE", "part_of_this_place", "", ""},
      {"HOUSE", "this_place", "", ""},
      {"THE BAR", "other_place", "THE BAR", ""},
      {"HOUSE", "other_place", "THE BAR",
       "Review bound this wording to HOUSE; in this scene, set at HOUSE, it reads as other place (THE BAR)"},
      {"THE BAR", "this_place", "", "Review bound this wording to THE BAR; in this scene, set at HOUSE, it reads as this place"},
  };
  for (const Case& c : cases) {
    wordingReading r;
    r.reading = c.reading;
    r.name = c.name;
    EXPECT_EQ(reviewDifference(rec, c.bound, r), c.note) << c.bound << " " << c.reading;
  }
  placeRecord kitchen = rec;
  // A binding to HOUSE also covers HOUSE - KITCHEN, since that place is a part of the house, so a
  // reading within this place agrees with it.
  kitchen.name = "HOUSE - KITCHEN";
  wordingReading part;
  part.reading = "part_of_this_place";
  EXPECT_EQ(reviewDifference(kitchen, "HOUSE", part), "");
}

TEST(PlaceMentionsTest, DecisionsAndMerge) {
  placeRecord rec = house();
  FakeDecider d;
  d.answer("w1_l1", "part_of_this_place", 0.7);
  d.answer("w1_l2", "this_place", 0.9);
  d.answer("w1_l3", "this_place", 0.8);
  // A confident "neither" is still no reading: of the four lines asked, only the three of W1 are
  // kept.
  d.answer("w2_l1", "neither", 0.99);
  base::Result<placeDecisions> decided = decidePlaceMentions(base::Background(), d, rec);
  ASSERT_TRUE(decided.ok());
  EXPECT_EQ(d.last.questions.size(), 4u);
  EXPECT_EQ(d.last.questions.at("w1_l2").prompt,
            "Record W1, line L2: in a scene set at HOUSE, what does the wording \"the kitchen\" mean?");
  EXPECT_EQ(d.last.state.String(), rec.mentionsRecord());
  EXPECT_EQ(decided->kept.size(), 3u);
  EXPECT_EQ(decided->kept.count("W2/L1"), 0u);
  EXPECT_EQ(decided->call->questions, 4);

  FakeDecider low;
  // The bar of 0.6 is inclusive: 0.59 is dropped and 0.6 is kept.
  low.answer("w1_l1", "this_place", 0.59);
  low.answer("w1_l2", "this_place", 0.6);
  base::Result<placeDecisions> thresholds = decidePlaceMentions(base::Background(), low, rec);
  EXPECT_EQ(thresholds->kept.size(), 1u);
  EXPECT_EQ(thresholds->kept.count("W1/L2"), 1u);

  // Each line takes another path through the merge. L1 cannot tell, so the decision fills it; L2
  // agrees with the decision; L3 contradicts it. The second record is named by its wording instead
  // of its number and has no readings, so its line falls back to cannot_tell. The spaces around O4
  // must be trimmed before the label is looked up.
  base::Result<locationAnswer> answer = decodeLocationAnswer(R"({"wordings":[
    {"record":"W1","why":"kitchen","readings":[{"lines":["L1"],"reading":"cannot_tell","which":""},
      {"lines":["L2"],"reading":"this_place","which":""},{"lines":["L3"],"reading":"other_place","which":" O4 "}]},
    {"record":"the roof","why":"roof","readings":[]}]})");
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  auto [wordings, notes] = mergePlaceMentions(rec, &decided->kept, *answer);
  // L3 gives the only note. Its kept reading, THE BAR, is also the place review bound it to, so no
  // review difference is added to the disagreement between the two readers.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "W1 L3: the mentions call reads \"the kitchen\" as other_place and the decision model as "
                       "this_place (0.80); the mentions call's reading is kept",
                   }));
  ASSERT_EQ(wordings.size(), 2u);
  std::string json;
  ASSERT_FALSE(wordings[0].ToJSON().MarshalJSON(&json));
  // Keys come out in sorted order. The optional ones appear only where they have a value:
  // review_bound is absent on L1, name is present only for THE BAR, and probability is absent
  // where the analysis alone decided.
  EXPECT_EQ(json,
            R"({"lines":[{"label":"L1","scene":"S1","text":"Into the kitchen."},)"
            R"({"label":"L2","review_bound":"HOUSE","scene":"S2","text":"The kitchen again."},)"
            R"({"label":"L3","review_bound":"THE BAR","scene":"S2","text":"Kitchen three."}],)"
            R"("readings":[{"decided_by":"decision","lines":["L1"],"probability":0.7,"reading":"part_of_this_place","which":""},)"
            R"({"decided_by":"both","lines":["L2"],"probability":0.9,"reading":"this_place","which":""},)"
            R"({"decided_by":"analysis","lines":["L3"],"name":"THE BAR","reading":"other_place","which":"O4"}],)"
            R"("record":"W1","why":"kitchen","wording":"the kitchen"})");
  json.clear();
  ASSERT_FALSE(wordings[1].ToJSON().MarshalJSON(&json));
  EXPECT_EQ(json,
            R"({"lines":[{"label":"L1","scene":"S1","text":"Up on the roof."}],)"
            R"("readings":[{"decided_by":"analysis","lines":["L1"],"reading":"cannot_tell","which":""}],)"
            R"("record":"W2","why":"roof","wording":"the roof"})");

  // Two lines of one result join, keeping the smaller probability; a
  // review difference is noted.
  std::map<std::string, placeDecision> both = {{"W1/L1", {"this_place", 0.95}}, {"W1/L2", {"this_place", 0.9}}};
  base::Result<locationAnswer> alike = decodeLocationAnswer(
      R"({"wordings":[{"record":"w1","why":"","readings":[{"lines":["L1","L2","L3"],"reading":"this_place","which":""}]}]})");
  // L3 has the same reading as L1 and L2 but no decision, so it is decided by "analysis" while
  // they are decided by "both". That keeps it out of their group, and min(0.95, 0.9) gives the
  // group 0.9.
  auto [joined, joined_notes] = mergePlaceMentions(rec, &both, *alike);
  EXPECT_EQ(joined[0].readings[0].lines, (std::vector<std::string>{"L1", "L2"}));
  EXPECT_EQ(joined[0].readings[0].probability, 0.9);
  EXPECT_EQ(joined_notes, (std::vector<std::string>{"W1 L3: Review bound this wording to THE BAR; in this scene, set "
                                                    "at HOUSE, it reads as this place"}));
}

TEST(PlaceConnectionsTest, WordsSubjectsAndNames) {
  struct Means {
    std::string text, label, name;
    bool named;
  };
  // THIS is named by any text. For other places a shared start of a word is enough ("Mayan" for
  // MAYA'S, "kitchens" for KITCHEN), but a shorter beginning such as "May" or "kit" is not, and
  // three-letter names such as DEN and CAR do not count. APARTMENT alone names nothing, and BIG
  // OFFICE is not recognised although both its words are in the line, while GREEN OFFICE is.
  for (const Means& c : std::vector<Means>{{"anything", "THIS", "HOUSE", true},
                                           {"Maya's flat is upstairs", "O3", "MAYA'S APARTMENT", true},
                                           {"Mayan art upstairs", "O3", "MAYA'S APARTMENT", true},
                                           {"May we go upstairs", "O3", "MAYA'S APARTMENT", false},
                                           {"the kitchens downstairs", "O2", "KITCHEN", true},
                                           {"the kit downstairs", "O2", "KITCHEN", false},
                                           {"the den downstairs", "O1", "DEN", false},
                                           {"the apartment upstairs", "O5", "APARTMENT", false},
                                           {"the big office upstairs", "O6", "BIG OFFICE", false},
                                           {"the green office upstairs", "O6", "GREEN OFFICE", true},
                                           {"the car upstairs", "O7", "CAR", false}}) {
    EXPECT_EQ(lineMeans(c.text, c.label, c.name), c.named) << c.text << " / " << c.name;
  }
  // A three-letter name cannot match, even when the wording holds it exactly.
  EXPECT_FALSE(namesWhole("the den", "DEN"));
  EXPECT_TRUE(namesWhole("the kitchen", "KITCHEN"));
  EXPECT_TRUE(namesWhole("the back kitchens", "BACK KITCHEN"));
  // The wording must cover all the words of the name: "kitchen" alone could be some kitchen other
  // than the back one.
  EXPECT_FALSE(namesWhole("kitchen", "BACK KITCHEN"));
  EXPECT_FALSE(namesWhole("the kitchen", ""));

  placeRecord rec = house();
  // MAYA'S APARTMENT begins with the speaker's name and "'S ", so it takes the place of THIS as A
  // instead of being added to it. TOM owns no listed place, so his line is about this one.
  std::vector<connectionSubject> maya = lineSubjects(rec, {"S1", "MAYA", "I live upstairs."});
  ASSERT_EQ(maya.size(), 1u);
  EXPECT_EQ(maya[0].label, "O3");
  std::vector<connectionSubject> tom = lineSubjects(rec, {"S1", "TOM", "Upstairs."});
  ASSERT_EQ(tom.size(), 1u);
  EXPECT_EQ(tom[0].label, "THIS");
}

TEST(PlaceConnectionsTest, DecidedConnections) {
  placeRecord rec = house();
  // Each entry is a scene, a speaker and the words, and its position gives the N number. DEN is
  // too short to be recognised, so the six script lines each ask about O2 only, while Maya's line
  // asks about THIS and O2 from her apartment: 6 + 2 = 8 questions. N4 repeats N2 in the same
  // scene, and N7 repeats it in another.
  rec.connecting = {{"S1", "", "The den is downstairs, the kitchen upstairs."},
                    {"S1", "", "The kitchens are next door."},
                    {"S2", "MAYA", "My flat is above the kitchen and the den."},
                    {"S1", "", "The kitchens are next door."},
                    {"S2", "", "Across the street is the kitchen."},
                    {"S2", "", "The kitchen, next door."},
                    {"S2", "", "The kitchens are next door."}};
  FakeDecider d;
  d.answer("n1_this_o2", "above", 0.95);     // same building, but O2 has no interior scene: dropped
  d.answer("n2_this_o2", "contains", 0.9);   // stored as O2 inside THIS
  d.answer("n3_o3_this", "below", 0.95);     // stored as THIS above O3, both interior
  d.answer("n3_o3_o2", "next_to", 0.84);     // under the bar
  d.answer("n4_this_o2", "contains", 0.95);  // the same scene and words: no new evidence
  d.answer("n5_this_o2", "next_to", 0.85);   // at the bar: kept
  d.answer("n6_this_o2", "none", 0.99);
  d.answer("n7_this_o2", "contains", 0.86);  // another scene: new evidence, the smaller probability
  d.answer("n9_this_o2", "inside", 0.99);    // never asked
  base::Result<decidedConnections> r = decideConnections(base::Background(), d, rec);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(d.calls, 1);
  EXPECT_EQ(d.last.questions.size(), 8u);
  EXPECT_EQ(d.last.questions.at("n3_o3_this").prompt,
            "Line N3: A is MAYA'S APARTMENT. B is HOUSE. What does the line say of where A is from B?");
  // A line without a speaker is shown as said by the script, and one with a speaker carries that
  // name, as N3 does.
  EXPECT_NE(d.last.state.String().find("LINES, each from a scene set at this place\n"
                                       "N1  the script: \"The den is downstairs, the kitchen upstairs.\"\n"),
            std::string::npos);
  EXPECT_NE(d.last.state.String().find("N3  MAYA says: \"My flat"), std::string::npos);
  EXPECT_EQ(r->call->questions, 8);
  std::vector<std::string> got;
  for (const locationConnection& c : r->connections) {
    std::string json;
    ASSERT_FALSE(c.ToJSON().MarshalJSON(&json));
    got.push_back(json);
  }
  // Connections keep the order in which they first arose: N2, N3, N5. N7 joins the one from N2
  // instead of adding a fourth, and brings the probability down to min(0.9, 0.86) = 0.86. The
  // next_to answer of N5 stands beside "inside" for the same two places, because only equal
  // relations are merged.
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"a":"O2","a_name":"KITCHEN","b":"THIS","b_name":"HOUSE","decided_by":"decision","evidence":[{"scene":"S1","words":"The kitchens are next door."},{"scene":"S2","words":"The kitchens are next door."}],"probability":0.86,"relation":"inside"})",
                     R"({"a":"THIS","a_name":"HOUSE","b":"O3","b_name":"MAYA'S APARTMENT","decided_by":"decision","evidence":[{"scene":"S2","words":"My flat is above the kitchen and the den."}],"probability":0.95,"relation":"above"})",
                     R"({"a":"THIS","a_name":"HOUSE","b":"O2","b_name":"KITCHEN","decided_by":"decision","evidence":[{"scene":"S2","words":"Across the street is the kitchen."}],"probability":0.85,"relation":"next_to"})",
                 }));

  // Lines that name no place: one call with no question, no connection.
  placeRecord plain = house();
  plain.connecting = {{"S1", "", "Noise upstairs."}};
  FakeDecider none;
  base::Result<decidedConnections> empty = decideConnections(base::Background(), none, plain);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(none.calls, 1);
  EXPECT_EQ(empty->call->questions, 0);
  EXPECT_TRUE(empty->connections.empty());
  // This house has no connecting lines, so the client is not asked and call stays unset. That
  // differs from the case above, where a call with 0 questions is made and recorded.
  placeRecord silent = house();
  FakeDecider unused;
  base::Result<decidedConnections> nothing = decideConnections(base::Background(), unused, silent);
  EXPECT_EQ(unused.calls, 0);
  EXPECT_FALSE(nothing->call);
}

TEST(PlaceConnectionsTest, ConnectionsFromMentions) {
  placeRecord rec = house();
  locationWording w;
  w.wording = "the kitchen";
  w.lines = rec.mentions[0].lines;
  // The reading covers L1 and L3 only, so the words of L2 must not turn up among the evidence
  // below, although the wording holds that line too.
  w.readings = {{{"L1", "L3"}, "part_of_this_place", "", "", "both", 0.9}};
  std::vector<locationConnection> made = mentionConnections(rec, {w}, {});
  ASSERT_EQ(made.size(), 1u);
  std::string json;
  ASSERT_FALSE(made[0].ToJSON().MarshalJSON(&json));
  EXPECT_EQ(json,
            R"({"a":"O2","a_name":"KITCHEN","b":"THIS","b_name":"HOUSE","decided_by":"mention","evidence":[)"
            R"({"scene":"S1","words":"Into the kitchen."},{"scene":"S2","words":"Kitchen three."}],"probability":0.9,"relation":"inside"})");
  // A connection already decided between the same two places suppresses the derived one, even with
  // the sides swapped and another relation: THIS next_to O2 blocks O2 inside THIS.
  locationConnection already{"THIS", "HOUSE", "O2", "KITCHEN", "next_to", {}, "decision", 0.9};
  EXPECT_TRUE(mentionConnections(rec, {w}, {already}).empty());
  // Each case breaks one condition. The first two have enough probability but only one reader; the
  // last has both readers but 0.8, under the 0.85 needed.
  for (auto [by, p] : std::vector<std::pair<std::string, double>>{{"analysis", 0.9}, {"decision", 0.9}, {"both", 0.8}}) {
    locationWording other = w;
    other.readings[0].decided_by = by;
    other.readings[0].probability = p;
    EXPECT_TRUE(mentionConnections(rec, {other}, {}).empty()) << by;
  }
}

TEST(LocationGuardsTest, Notes) {
  placeRecord rec = house();
  // The request lists only S1 and S2 as scene labels, so S9 and S3 in the answers below are
  // unknown. O1 and THIS in the first answer draw no note.
  const std::string request = "PLACE\nHOUSE\nS1  scene 1\nS2  scene 2\n";
  struct Case {
    std::string part, answer;
    std::vector<std::string> notes;
  };
  // The counts differ in what they treat as a repeat. S1 listed twice within phase a counts once,
  // so with phase b it is in 2 phases; L3 listed twice in one reading counts as read 2 times. In
  // the last case "[]" is valid JSON, but decodeLocationAnswer accepts only an object.
  std::vector<Case> cases = {
      {"story",
       R"({"events":[{"scene":"S1"},{"scene":"S1"},{"scene":"S1"},{"scene":"S1"},{"scene":"S1"},{"scene":"S9"}],)"
       R"("change":{"kind":"none","what":"It burns.","phases":[{"state":"a","scenes":["S1"]}]},"x":"O1","y":"THIS"})",
       {"a label the request never gave: S9", "6 events; at most five were asked for",
        "the change is none but one is described: It burns.", "phases are given but the change is none"}},
      {"story", R"({"change":{"kind":"state","phases":[{"state":"a","scenes":["S1"]}]}})",
       {"the place's state changes but 1 phases are given"}},
      {"story", R"({"change":{"kind":"state","phases":[{"state":"a","scenes":["S1","S1"]},{"state":"b","scenes":["S1"]}]}})",
       {"S1 is in 2 phases; every scene set here belongs to one", "S2 is in 0 phases; every scene set here belongs to one"}},
      {"setting", R"({"stated":[{"detail":"d","scenes":["S3"]}]})", {"a label the request never gave: S3"}},
      {"mentions",
       R"({"wordings":[{"record":"W1","readings":[{"lines":["L1","L3","L3"],"reading":"other_place","which":"the moon"}]},)"
       R"({"record":"W7","readings":[]}]})",
       {"the answer reads a record the request did not give: \"W7\"",
        "W1: read as another place but names \"the moon\", which the request did not list", "W1 L2: read 0 times",
        "W1 L3: read 2 times", "W2 L1: read 0 times"}},
      {"mentions", "[]", {"the answer is not the expected JSON: the answer is not a JSON object"}},
  };
  // The notes are compared as whole lists, so their order and the absence of further notes are
  // checked along with their text.
  for (const Case& c : cases) EXPECT_EQ(locationGuards(c.part, request, c.answer, rec), c.notes) << c.answer;
}

}  // namespace
}  // namespace tools::bot::analyzers
