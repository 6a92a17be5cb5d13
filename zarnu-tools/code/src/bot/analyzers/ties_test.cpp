// The ties of a character: the word rules, the slots gathered from relation
// candidates, the evidence text, the decision check against a fake decision
// client, and the merge with the ties call's answer.
#include "zarnu-tools/code/src/bot/analyzers/ties.h"

#include <gtest/gtest.h>

#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/src/bot/analyzers/characterguards.h"

namespace tools::bot::analyzers {
namespace {

// Answers with the probabilities it was given, keyed by question id, and
// remembers the request.
class FakeDecider : public decision::Client {
 public:
  // Keyed by question id, as "p1_l1_c1", then by option name, as "same_person". An id left out
  // still gets an answer, with an empty probability map.
  std::map<std::string, std::map<std::string, double>> probabilities;
  std::map<std::string, std::string> options;
  int calls = 0;
  decision::Request last;
  // When set, Choice returns it in place of a response, but the call is already counted and the
  // request already kept.
  base::Error fail;

  base::Result<decision::Response> Choice(const base::Context&, const decision::Request& request) override {
    ++calls;
    last = request;
    if (fail) return fail;
    decision::Response r;
    r.model = "fake-decider";
    r.cost = 0.25;
    // Walks the request's own questions, so the response has an entry under each id that was
    // asked, whatever the test has filled in.
    for (const auto& [id, q] : request.questions) {
      decision::Choice c;
      if (auto p = probabilities.find(id); p != probabilities.end()) c.probabilities = p->second;
      if (auto o = options.find(id); o != options.end()) c.option = o->second;
      r.answers[id] = c;
    }
    return r;
  }
};

// Each reading moves the time on by 7: 1007, then 1014. A call timed by one reading before and one
// after thus lasts 7 ms. The counter sits behind a shared_ptr because a std::function copies its
// closure, and copies of the clock must go on counting from the same value.
millisClock fixedClock() {
  auto t = std::make_shared<int64_t>(1000);
  return [t] { return *t += 7; };
}

// from_id is left unset, so a test's character has to be recognised by its phrase. to_id matters
// for accepted candidates, whose other end is already known. The line text goes into one source
// span, while the scene is held on the candidate itself.
tolq::RelationCandidate candidate(const std::string& scene, const std::string& from, const std::string& to,
                                  const std::string& label, const std::string& line,
                                  const std::string& status = "pending", const std::string& to_id = "") {
  tolq::RelationCandidate c;
  c.scene_id = scene;
  c.from_phrase = from;
  c.to_phrase = to;
  c.label = label;
  c.status = status;
  c.to_id = to_id;
  tolq::SourceSpan span;
  span.line_text = line;
  c.source_spans = {span};
  return c;
}

// The parts of the record must agree with each other: the scene keys are taken in the order of the
// S labels, and "C1" in shared is the label that BOB gets as the first name in others.
characterRecord annaRecord() {
  characterRecord rec;
  rec.id = "character_anna";
  rec.name = "Anna";
  rec.aliases = {"Annie"};
  rec.total = 3;
  rec.scene_keys.of("scene_1");
  rec.scene_keys.of("scene_2");
  // The evidence takes the last "What happens: " text of a scene without its prefix, so S1 reads
  // "last". S2 has no text with that prefix and reads "(no analysis)".
  rec.scenes = {{"scene_1", "S1", "INT. ROOM", "speaking", 0, {"What happens: first", "What happens: last"}},
                {"scene_2", "S2", "EXT. YARD", "on screen", 1, {"Other line"}}};
  rec.counts = {{"speaking", 1}, {"on screen", 1}};
  rec.others.of("BOB");
  rec.shared["C1"] = {"S1"};
  return rec;
}

// Entries are keyed by normalized name, and several names may share one id. The origin decides
// what a name is good for: speakersOf reads "parsed" names, so character_mum, who has none, can
// never be given as a speaker here.
tolq::CharacterRegistry castRegistry() {
  tolq::CharacterRegistry reg;
  auto add = [&](const std::string& name, const std::string& id, const std::string& origin) {
    reg.names[tolq::NormalizeName(name)] = {id, name, origin};
  };
  add("Anna", "character_anna", "parsed");
  add("Bob", "character_bob", "parsed");
  add("Robert", "character_bob", "authored");
  add("Mother", "character_mum", "introduced");
  add("Mum", "character_mum", "authored");
  add("Ma", "character_mum", "authored");
  return reg;
}

TEST(TieWordsTest, Tables) {
  struct Noun {
    std::string text, noun;
  };
  // Words are matched whole, so "brotherly" holds no tie, while the hyphen in "ex-wife" splits it
  // and leaves "wife". "mom and dad" holds "and", so its first tie word counts: "mom" gives
  // "mother", where the last word would have given "father".
  for (const Noun& c : std::vector<Noun>{{"my mom", "mother"},
                                         {"my mother", "mother"},
                                         {"mom and dad", "mother"},
                                         {"his ex-wife", "wife"},
                                         {"her kid", "child"},
                                         {"Dad", "father"},
                                         {"brotherly", ""},
                                         {"the neighbour", ""}}) {
    auto [noun, found] = tieNoun(c.text);
    EXPECT_EQ(noun, c.noun) << c.text;
    EXPECT_EQ(found, !c.noun.empty()) << c.text;
  }
  EXPECT_EQ(tieWord("like a brother to him").first, "brother");
  EXPECT_FALSE(tieWord("brotherly").second);
  EXPECT_EQ(tieWord("O'Brien's boss").first, "boss");

  struct Own {
    std::string wording, speaker;
    bool own;
  };
  // The first word sets the rule. "her" needs the script's own line, with no speaker; "your",
  // "you're", "he's" and "she's" need somebody else to speak; "my" needs the character or the
  // script. The speaker is compared without regard to case, so "anna" is Anna, but just with the
  // name passed in: the alias ANNIE does not make "my father" hers.
  for (const Own& c : std::vector<Own>{{"her father", "", true},
                                       {"her father", "BOB", false},
                                       {"her father", "ANNA", false},
                                       {"your father", "BOB", true},
                                       {"your father", "anna", false},
                                       {"your father", "", false},
                                       {"you're my brother", "BOB", true},
                                       {"he's her husband", "BOB", true},
                                       {"  She's  a friend", "BOB", true},
                                       {"she's a friend", "", false},
                                       {"my father", "ANNA", true},
                                       {"my father", "", true},
                                       {"my father", "BOB", false},
                                       {"my father", "ANNIE", false}}) {
    EXPECT_EQ(tieIsOwn(c.wording, c.speaker, "Anna"), c.own) << c.wording << " / " << c.speaker;
  }

  auto is_anna = [](const std::string& p) { return sameName(p, "Anna"); };
  // The other end's phrase wins over the label when it names a tie, whichever end the character
  // stands on.
  EXPECT_EQ(tieWording("her mother", "x", "Anna", "character_anna", is_anna, "rel"),
            (std::pair<std::string, std::string>{"her mother", "x"}));
  // "the woman" holds no tie word, so the label "mother" stands in as the wording. The identifier
  // is still that of the other end.
  EXPECT_EQ(tieWording("Anna", "character_anna", "the woman", "y", is_anna, "mother"),
            (std::pair<std::string, std::string>{"mother", "y"}));
  // The label is handed back even when it names no tie either, so a caller still has to test the
  // result for a tie word.
  EXPECT_EQ(tieWording("Anna", "character_anna", "the woman", "y", is_anna, "knows"),
            (std::pair<std::string, std::string>{"knows", "y"}));
}

TEST(TieSlotsTest, AddAndLabels) {
  tieSlot slot{"mother", {}};
  for (int i = 0; i < 10; ++i) slot.add({"", "S1", "", "my mother", "line " + std::to_string(i % 9), ""});
  ASSERT_EQ(slot.lines.size(), 8u);
  EXPECT_EQ(slot.lines.front().label, "L1");
  EXPECT_EQ(slot.lines.back().label, "L8");
  EXPECT_EQ(slot.lines.back().text, "line 7");

  characterRecord rec = annaRecord();
  tolq::CharacterRegistry reg = castRegistry();
  EXPECT_EQ(labelOf(&rec, reg, ""), "");
  // Bob is also registered as "Robert", yet he keeps the label given under BOB. A second label for
  // the same person would split him in two in the evidence.
  EXPECT_EQ(labelOf(&rec, reg, "character_bob"), "C1");
  // Not yet labelled: its "authored" names rank above "introduced", and of
  // equal ranks the first in byte order wins.
  EXPECT_EQ(labelOf(&rec, reg, "character_mum"), "C2");
  // The new label is filed in the record itself, under the upper-case name, so a later
  // tiesEvidence over the same record sees it.
  EXPECT_EQ(rec.others.order.back(), "MA");
  // An identifier without a registered name gets no label, and nothing is added for it.
  EXPECT_EQ(labelOf(&rec, reg, "character_nobody"), "");

  // An accepted candidate is settled by the identifier of its other end, whatever the wording
  // says. One that is not accepted counts just when its whole wording is a registered name: "Mum"
  // is, "my mum" is not. The character is never held as her own tie.
  EXPECT_EQ(heldCharacter(reg, true, "anything", "character_bob", "character_anna"), "character_bob");
  EXPECT_EQ(heldCharacter(reg, false, "Mum", "character_bob", "character_anna"), "character_mum");
  EXPECT_EQ(heldCharacter(reg, true, "Anna", "character_anna", "character_anna"), "");
  EXPECT_EQ(heldCharacter(reg, false, "my mum", "", "character_anna"), "");
}

TEST(TieSlotsTest, SpeakersAreDeterministic) {
  tolqpkg::Model model;
  tolq::ModelScene scene;
  scene.id = "scene_1";
  auto line = [](const std::string& who, const std::string& text) {
    tolq::ModelEvent e;
    e.kind = "dialogue";
    e.character_id = who;
    e.text = text;
    return e;
  };
  // Bob's line comes first and contains Anna's, so the exact lookup must run before the containing
  // one; otherwise her line would go to BOB. character_ghost is not in the registry, so "Boo." has
  // no speaker.
  scene.events = {line("character_bob", "Well, Don't go, Sam! Now."), line("character_anna", "Don't go, Sam!"),
                  line("character_ghost", "Boo.")};
  model.scenes = {scene};
  tolq::CharacterRegistry reg = castRegistry();
  // Two "parsed" names for Bob: the first by key wins.
  reg.names["bobby"] = {"character_bob", "Bobby", "parsed"};
  lineSpeakers speakers = speakersOf(model, reg);
  EXPECT_EQ(speakers.speakerOf("scene_1", "Don't go, Sam!"), "ANNA");
  // Not filed exactly: the first line of the scene that holds it.
  EXPECT_EQ(speakers.speakerOf("scene_1", "don't GO sam"), "BOB");
  EXPECT_EQ(speakers.speakerOf("scene_1", "Boo."), "");
  EXPECT_EQ(speakers.speakerOf("scene_2", "Don't go, Sam!"), "");
  // Squashing leaves nothing of "!!!". An empty text is contained in any line, so it has to be
  // turned away, or it would match the scene's first dialogue.
  EXPECT_EQ(speakers.speakerOf("scene_1", "!!!"), "");
}

// Anna's ties: "my mom" and "my mother" said by Anna, "her father" in an
// action line of a scene outside the record, an accepted tie to Bob, and
// candidates that are not hers.
struct TiesFixture {
  // buildTieSlots may add labels to this record, and the slots refer to its S and C labels.
  // Evidence, decisions and merge therefore have to be given this same record together with the
  // slots.
  characterRecord rec = annaRecord();
  tolq::CharacterRegistry reg = castRegistry();
  std::vector<tieSlot> slots;

  TiesFixture() {
    tolq::Extraction x;
    x.relations = {
        candidate("scene_1", "Anna", "my mom", "mother of", "ANNA: my mom"),
        candidate("scene_1", "my mother", "Anna", "mother of", "ANNA: my mother said"),
        candidate("scene_1", "my mother", "Anna", "mother of", "ANNA: my mother said"),  // same line
        candidate("scene_9", "Anna", "her father", "father", "Anna hugs her father."),
        candidate("scene_2", "Anna", "her friend Bob", "friend", "Anna waves to her friend Bob.", "accepted",
                  "character_bob"),
        candidate("scene_1", "Anna", "your boss", "boss", "ANNA: your boss"),               // her own line: not own
        candidate("scene_1", "Carl", "his wife", "wife", "Carl and his wife."),             // not about Anna
        candidate("scene_1", "Anna", "the gate", "opens", "Anna opens the gate."),          // no tie word
        candidate("scene_1", "Anna", "her sister", "sister", "x", "refused"),               // refused
    };
    x.relations.back().source_spans.clear();
    tolqpkg::Model model;
    tolq::ModelScene scene;
    scene.id = "scene_1";
    // These texts equal the candidates' line texts exactly, which is how the speaker ANNA is
    // found. The action lines are not filed as dialogue, so their speaker stays empty, and that is
    // what lets "her father" count as Anna's own tie.
    for (const char* text : {"ANNA: my mom", "ANNA: my mother said", "ANNA: your boss"}) {
      tolq::ModelEvent e;
      e.kind = "dialogue";
      e.character_id = "character_anna";
      e.text = text;
      scene.events.push_back(e);
    }
    model.scenes = {scene};
    slots = buildTieSlots("character_anna", &rec, x, reg, speakersOf(model, reg));
  }
};

TEST(TieSlotsTest, GatheredFromCandidates) {
  TiesFixture f;
  // "my mom" and "my mother" both come to the noun "mother" and share a slot. The third candidate
  // repeats the scene and text of the second, so that slot holds two lines.
  ASSERT_EQ(f.slots.size(), 3u);
  EXPECT_EQ(f.slots[0].noun, "mother");
  ASSERT_EQ(f.slots[0].lines.size(), 2u);
  EXPECT_EQ(f.slots[0].lines[0].phrase, "my mom");
  EXPECT_EQ(f.slots[0].lines[0].speaker, "ANNA");
  EXPECT_EQ(f.slots[0].lines[1].phrase, "my mother");
  EXPECT_EQ(f.slots[1].noun, "father");
  // scene_9 has no S label in the record; the empty label is written as "another scene" in the
  // evidence.
  EXPECT_EQ(f.slots[1].lines[0].scene, "");
  EXPECT_EQ(f.slots[1].lines[0].speaker, "");
  EXPECT_EQ(f.slots[2].noun, "friend");
  EXPECT_EQ(f.slots[2].lines[0].known, "C1");

  EXPECT_EQ(tiesEvidence(f.rec, f.slots),
            "THE STORY, a line per scene this character is in\n"
            "S1  last\n"
            "S2  (no analysis)\n"
            "\nOTHER CHARACTERS\nRecurring:\nMet in one scene only:\nC1  BOB \u00b7 one scene \u00b7 S1\n"
            "\nPEOPLE THE SCRIPT TIES TO ANNA\nEach record is one kind of tie, with every line that uses it and who "
            "says it.\n"
            "P1  ANNA's mother\n"
            "      L1  S1 \u00b7 ANNA says \u00b7 wording \"my mom\": \"ANNA: my mom\"\n"
            "      L2  S1 \u00b7 ANNA says \u00b7 wording \"my mother\": \"ANNA: my mother said\"\n"
            "P2  ANNA's father\n"
            "      L1  another scene \u00b7 the script, describing \u00b7 wording \"her father\": \"Anna hugs her "
            "father.\"\n"
            "P3  ANNA's friend\n"
            "      L1  S2 \u00b7 the script, describing \u00b7 wording \"her friend Bob\": \"Anna waves to her friend "
            "Bob.\" \u00b7 the story already holds this wording as C1\n");
}

TEST(TieDecisionTest, ThresholdsTiesAndZeros) {
  TiesFixture f;
  f.rec.others.of("CAROL");  // C2
  FakeDecider d;
  // 0.6 is just enough to keep a decision and 0.59 is not, so P1/L2 drops out. For P1/L1 the
  // higher of 0.6 and 0.2 wins.
  d.probabilities = {
      {"p1_l1_c1", {{"same_person", 0.6}}},   {"p1_l1_c2", {{"same_person", 0.2}}},
      {"p1_l2_c1", {{"same_person", 0.59}}},  {"p2_l1_c1", {{"same_person", 0.7}}},
      {"p2_l1_c2", {{"same_person", 0.7}}},   // equal: the first label wins
  };
  base::Result<tieDecisions> r = decideTies(base::Background(), d, f.rec, f.slots, fixedClock());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(d.calls, 1);
  // Known lines ask nothing: 3 unknown lines x 2 cast members.
  EXPECT_EQ(d.last.questions.size(), 6u);
  // Question ids are lower-case and end in the cast label, as "p1_l2_c2", while kept decisions are
  // keyed per line, as "P1/L2", since the candidates for a line are reduced to at most one.
  ASSERT_EQ(d.last.questions.count("p1_l2_c2"), 1u);
  const decision::Question& q = d.last.questions.at("p1_l2_c2");
  EXPECT_EQ(q.capability, "decision.classify");
  EXPECT_EQ(q.prompt,
            "Record P1, line L2: the wording \"my mother\" is used for ANNA's mother. Is the cast member CAROL (C2) "
            "the person it means?");
  EXPECT_EQ(q.options.size(), 3u);
  EXPECT_EQ(d.last.state.String(), f.rec.header() + tiesEvidence(f.rec, f.slots));
  ASSERT_EQ(r->kept.size(), 2u);
  EXPECT_EQ(r->kept.at("P1/L1").label, "C1");
  EXPECT_EQ(r->kept.at("P1/L1").probability, 0.6);
  EXPECT_EQ(r->kept.at("P2/L1").label, "C1");
  ASSERT_TRUE(r->call);
  EXPECT_EQ(r->call->model, "fake-decider");
  EXPECT_EQ(r->call->questions, 6);
  EXPECT_EQ(r->call->milliseconds, 7);
  EXPECT_EQ(r->call->cost, 0.25);

  FakeDecider zeros;  // every probability 0: nobody is chosen
  base::Result<tieDecisions> none = decideTies(base::Background(), zeros, f.rec, f.slots);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->kept.empty());

  // Nothing to ask: no call and no record.
  characterRecord alone = annaRecord();
  // With no labelled cast member there is no one to ask about, although the slots still have lines
  // without a known label.
  alone.others = labeller{"C", {}, {}};
  FakeDecider unused;
  base::Result<tieDecisions> nothing = decideTies(base::Background(), unused, alone, f.slots);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(unused.calls, 0);
  EXPECT_FALSE(nothing->call);

  FakeDecider failing;
  failing.fail = base::Error::New("down");
  base::Result<tieDecisions> err = decideTies(base::Background(), failing, f.rec, f.slots);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(), "ask the decision model about ties: down");
}

// MarshalJSON returns an error, so false means success. Object keys come out in sorted order,
// which is what makes whole strings comparable.
std::string json(const tolq::JsonValue& v) {
  std::string out;
  EXPECT_FALSE(v.MarshalJSON(&out));
  return out;
}

TEST(TieMergeTest, DecisionsAnswersAndNotes) {
  TiesFixture f;
  f.rec.others.of("CAROL");  // C2
  f.rec.others.of("DORA");   // C3
  // The two P1 entries are merged: the people of both are used, and the later "why" replaces the
  // first. "  carol " is trimmed and matched without regard to case, so an offscreen reading
  // becomes the character C2. P9 has no slot and is passed over.
  base::Result<characterAnswer> answer = decodeCharacterAnswer(R"({"pending":[
    {"record":"P1","why":"first","people":[{"lines":["L1"],"reading":"character","who":"C2"}]},
    {"record":"P1","why":"later","people":[{"lines":["L2"],"reading":"offscreen","who":"  carol "}]},
    {"record":"P2","why":"w","people":[{"lines":["L1"],"reading":"offscreen","who":"Grandpa"}]},
    {"record":"P9","why":"ignored","people":[]}]})");
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  std::map<std::string, tieDecision> decisions = {{"P1/L1", {"C3", 0.8}}, {"P2/L1", {"C1", 0.9}}};
  mergedTies m = mergeTies(f.rec, f.slots, &decisions, *answer);
  // P1/L1 gets a note because two different cast labels compete. P2/L1 also goes to the decision
  // model, but the answer had "Grandpa" there, not a cast member, and no note is made.
  EXPECT_EQ(m.notes, (std::vector<std::string>{"P1 L1: the decision model names C3 (0.80) and the ties call names "
                                               "C2; the decision model's reading is kept"}));
  ASSERT_EQ(m.ties.size(), 3u);
  EXPECT_EQ(json(m.ties[0]),
            R"({"lines":[{"label":"L1","scene":"S1","speaker":"ANNA","text":"ANNA: my mom","wording":"my mom"},)"
            R"({"label":"L2","scene":"S1","speaker":"ANNA","text":"ANNA: my mother said","wording":"my mother"}],)"
            R"("people":[{"decided_by":"decision","lines":["L1"],"name":"DORA","probability":0.8,"reading":"character","who":"C3"},)"
            R"({"decided_by":"analysis","lines":["L2"],"name":"CAROL","reading":"character","who":"C2"}],)"
            R"("record":"P1","tie":"mother","why":"later"})");
  // Empty fields are left out of a stored line: this one has neither "scene" nor "speaker".
  EXPECT_EQ(json(m.ties[1]),
            R"({"lines":[{"label":"L1","text":"Anna hugs her father.","wording":"her father"}],)"
            R"("people":[{"decided_by":"decision","lines":["L1"],"name":"BOB","probability":0.9,"reading":"character","who":"C1"}],)"
            R"("record":"P2","tie":"father","why":"w"})");
  // P3 has neither a decision nor an entry in the answer. Its known label settles it as decided by
  // "review", with no probability.
  EXPECT_EQ(json(m.ties[2].object.at("people")),
            R"([{"decided_by":"review","lines":["L1"],"name":"BOB","reading":"character","who":"C1"}])");

  // Without decisions: unread lines cannot be told; lines read alike join.
  tieSlot two{"friend", {}};
  two.add({"", "S1", "", "her friend", "a", ""});
  two.add({"", "S1", "", "her friend", "b", ""});
  two.add({"", "S1", "", "her friend", "c", ""});
  std::vector<tieSlot> slots = {two};
  base::Result<characterAnswer> alike = decodeCharacterAnswer(
      R"({"pending":[{"record":"P1","why":"","people":[{"lines":["L1","L3"],"reading":"offscreen","who":"Gus"}]}]})");
  // A null map stands for no decisions at all. Records are numbered by position in the list passed
  // in, so this friend slot is P1 here.
  mergedTies plain = mergeTies(f.rec, slots, nullptr, *alike);
  EXPECT_TRUE(plain.notes.empty());
  EXPECT_EQ(json(plain.ties[0].object.at("people")),
            R"([{"decided_by":"analysis","lines":["L1","L3"],"reading":"offscreen","who":"Gus"},)"
            R"({"decided_by":"analysis","lines":["L2"],"reading":"cannot_tell","who":""}])");

  // Two lines the decision model reads alike keep the smaller probability.
  std::map<std::string, tieDecision> same = {{"P1/L1", {"C2", 0.9}}, {"P1/L2", {"C2", 0.7}}};
  // The answer gives L1 and L3 to Gus, but the decision takes L1 away line by line. L1 and L2 join
  // under CAROL with 0.7, the smaller of 0.9 and 0.7, and Gus keeps L3.
  mergedTies joined = mergeTies(f.rec, slots, &same, *alike);
  EXPECT_EQ(json(joined.ties[0].object.at("people")),
            R"([{"decided_by":"decision","lines":["L1","L2"],"name":"CAROL","probability":0.7,"reading":"character","who":"C2"},)"
            R"({"decided_by":"analysis","lines":["L3"],"reading":"offscreen","who":"Gus"}])");
}

TEST(TieAnswerTest, DecodeFailures) {
  EXPECT_FALSE(decodeCharacterAnswer("[]").ok());
  EXPECT_FALSE(decodeCharacterAnswer("{").ok());
  // A member of the wrong type fails the whole decode, and the message gives its path in the
  // answer. A null member, as below, counts as absent instead.
  base::Result<characterAnswer> bad = decodeCharacterAnswer(R"({"arc":{"turns":"S1"}})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "arc.turns is not a list");
  base::Result<characterAnswer> nulls = decodeCharacterAnswer(R"({"voice_profile":null,"arc":null})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->has_voice_profile);
}

}  // namespace
}  // namespace tools::bot::analyzers
