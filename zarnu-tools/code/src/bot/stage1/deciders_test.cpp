// The classifier, the presence gate and the presence audit on a scripted
// decision client and in-memory claims.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/format.h"
#include "providercatalog/embedded.h"
#include "zarnu-tools/code/src/bot/stage1/classifier.h"
#include "zarnu-tools/code/src/bot/stage1/presence.h"
#include "zarnu-tools/code/src/bot/stage1/presenceaudit.h"
#include "zarnu-tools/code/src/decision/questions/questions.h"

namespace tools::bot::stage1 {
namespace {

constexpr char kAction[] = "action_01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr char kDialogue[] = "dialogue_01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr char kScene[] = "scene_01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr char kHash[] = "sha256:0000000000000000000000000000000000000000000000000000000000000000";

// Answers each request with the next scripted response (or error) and
// records the requests.
class scriptedClient : public decision::Client {
 public:
  // Taken from the front, one for each call, so tests push replies in the order the calls will
  // come. An entry may be an error, which stands for a failed call.
  std::deque<base::Result<decision::Response>> replies;
  std::vector<decision::Request> requests;
  base::Result<decision::Response> Choice(const base::Context&, const decision::Request& r) override {
    // Recorded before the empty check, so a call that nobody scripted still shows up in the count.
    requests.push_back(r);
    if (replies.empty()) return base::Error::New("no scripted reply");
    base::Result<decision::Response> out = replies.front();
    replies.pop_front();
    return out;
  }
};

// Option and distribution are given apart, so a test can choose an option that its own
// distribution does not hold.
decision::Choice choice(const std::string& option, std::map<std::string, double> p) { return {option, p, 0}; }

// Finds the phrase in the line and gives a half-open byte range. "the lamp" in kLine12 starts at
// byte 9 and ends at 17. The phrase must occur in the text, and the first occurrence is the one
// taken.
tolq::SourceSpan span(int64_t line, const std::string& text, const std::string& phrase) {
  size_t at = text.find(phrase);
  return {line, text, static_cast<int64_t>(at), static_cast<int64_t>(at + phrase.size()), phrase};
}

template <class R>
void place(R* r, const std::string& id, const std::string& event, const tolq::SourceSpan& s) {
  // A template because appearances, objects, places and references are separate types that share
  // these field names. Each claim starts out as pending.
  r->id = id;
  r->scene_id = kScene;
  r->event_id = event;
  r->source_hash = kHash;
  r->line_number = s.line_number;
  r->line_text = s.line_text;
  r->start_byte = s.start_byte;
  r->end_byte = s.end_byte;
  r->source_phrase = s.source_phrase;
  r->status = "pending";
}

// The parsed story to match claims against. "ANN" covers the claim "Ann" in spite of the case, so
// that claim needs no question; "The Pier" is the phrase of no claim.
tolq::Story story() {
  tolq::Story s;
  s.characters = std::vector<tolq::Character>{};
  s.characters->push_back({});
  s.characters->back().name = "ANN";
  s.locations = std::vector<tolq::Location>{};
  s.locations->push_back({});
  s.locations->back().name = "The Pier";
  return s;
}

std::vector<claimEvent> events() {
  claimEvent a;
  a.id = kAction;
  a.kind = "action_";
  a.lines.first_line = 10;
  a.lines.last_line = 12;
  claimEvent d;
  d.id = kDialogue;
  d.kind = "dialogue_";
  // Claims leave their speaker unset; a reference that is turned into an entity reference in this
  // event takes it from here.
  d.speaker = "character_01ARZ3NDEKTSV4RRFFQ69G5FAV";
  d.lines.first_line = 14;
  d.lines.last_line = 14;
  d.lines.cue_line = 13;
  return {a, d};
}

// The offsets in claims() are searched for in these two lines, so an edit here moves the spans.
// "Ann" must stay at byte 0, which the presence tests rely on.
constexpr char kLine12[] = "Ann sets the lamp on the table by the pier.";
constexpr char kLine14[] = "Bring the lamp, Skip.";

// Five claims over two lines. One of them, "Ann", is a name the story already has, which leaves
// four to classify.
PendingSceneClaims claims() {
  PendingSceneClaims c;
  c.entity_appearances.emplace_back();
  place(&c.entity_appearances.back(), "appear_01ARZ3NDEKTSV4RRFFQ69G5FA1", kAction, span(12, kLine12, "Ann"));
  c.entity_appearances.back().name = "Ann";
  c.entity_appearances.back().entity_kind = "individual";
  c.objects.emplace_back();
  place(&c.objects.back(), "appear_01ARZ3NDEKTSV4RRFFQ69G5FA2", kAction, span(12, kLine12, "the lamp"));
  c.objects.back().display_noun = "lamp";
  // Set to an empty list, which is not the same as leaving the optional unset: it says that there
  // are no candidates.
  c.objects.back().candidate_object_ids = std::vector<std::string>{};
  c.locations.emplace_back();
  place(&c.locations.back(), "appear_01ARZ3NDEKTSV4RRFFQ69G5FA3", kAction, span(12, kLine12, "the table"));
  c.locations.back().candidate_location_ids = std::vector<std::string>{};
  c.references.emplace_back();
  // Skip is added before the lamp although it comes later in the line, byte 16 against 6. The
  // questions keep this order, so items on one line follow the claim order and not the offset.
  place(&c.references.back(), "ref_01ARZ3NDEKTSV4RRFFQ69G5FA4", kDialogue, span(14, kLine14, "Skip"));
  c.references.back().referent_kind = "entity";
  c.references.back().name = "Skip";
  c.references.back().entity_kind = "individual";
  c.references.back().candidate_ids = std::vector<std::string>{};
  c.references.emplace_back();
  place(&c.references.back(), "ref_01ARZ3NDEKTSV4RRFFQ69G5FA5", kDialogue, span(14, kLine14, "the lamp"));
  c.references.back().referent_kind = "object";
  c.references.back().name = "lamp";
  c.references.back().candidate_ids = std::vector<std::string>{};
  return c;
}

// Keys each choice by its position: index 0 answers item1, index 1 item2. The choices must
// therefore be in the order in which the claims are sent, and a short list leaves the last items
// unanswered.
decision::Response answers(std::vector<decision::Choice> cs, double cost = 0.002) {
  decision::Response r;
  for (size_t i = 0; i < cs.size(); ++i) r.answers[decision::questions::ClassifyKey(i)] = cs[i];
  r.cost = cost;
  r.model = "typesafe/jev-1.13-20260917";
  r.provider = "TypeSafe";
  return r;
}

TEST(Classifier, RetypesDropsAndKeeps) {
  auto client = std::make_shared<scriptedClient>();
  // Sent in line order, entity appearances, objects, places, references on a
  // line; "Ann" names a parsed character and is not sent.
  client->replies.push_back(answers({choice("character", {{"character", 0.6}, {"object", 0.4}}),
                                     choice("none", {{"none", 0.83}, {"place", 0.17}}),
                                     choice("object", {{"object", 1}}), choice("character", {{"character", 1}})}));
  // The name passed here is reported as spend.provider. The name in the reply is kept apart, as
  // reported_provider.
  DecisionClassifier c(client, "openrouter");
  PendingSceneClaims got = claims();
  claimIdentities ids;
  // An error converts to true when something failed, so ASSERT_FALSE means that the call
  // succeeded.
  ASSERT_FALSE(classifyClaims(base::Background(), c, kScene, kHash, story(), events(), ids, &got));
  // All four items travel in one request, so the scene costs one call.
  ASSERT_EQ(client->requests.size(), 1u);
  std::vector<std::string> asked;
  for (const auto& [id, q] : client->requests[0].questions) asked.push_back(id + " " + q.prompt);
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "item1 What kind of thing do the words \"the lamp\" (item1) name, as used in their line?",
                       "item2 What kind of thing do the words \"the table\" (item2) name, as used in their line?",
                       "item3 What kind of thing do the words \"Skip\" (item3) name, as used in their line?",
                       "item4 What kind of thing do the words \"the lamp\" (item4) name, as used in their line?"}));
  // The object became a person appearance; the place dropped; the entity
  // reference in dialogue became an object reference; the object reference
  // became an entity reference.
  ASSERT_EQ(got.entity_appearances.size(), 2u);
  // Index 0 is still the untouched "Ann". The retyped claim takes its source phrase as its name,
  // "the lamp", and not the display noun "lamp".
  EXPECT_EQ(got.entity_appearances[1].name, "the lamp");
  EXPECT_EQ(got.entity_appearances[1].entity_kind, "individual");
  EXPECT_TRUE(got.objects.empty());
  EXPECT_TRUE(got.locations.empty());
  ASSERT_EQ(got.dropped_claims.size(), 1u);
  // The record uses the claim's own word for its kind, "location", while the question and its
  // answers say "place".
  EXPECT_EQ(got.dropped_claims[0].kind, "location");
  // The probability is the one given to the chosen option: none had 0.83 and place 0.17.
  EXPECT_EQ(got.dropped_claims[0].reason, "classified as none (p=0.83) at line 12");
  ASSERT_EQ(got.references.size(), 2u);
  EXPECT_EQ(got.references[0].referent_kind, "object");
  EXPECT_EQ(got.references[0].name, "Skip");
  EXPECT_EQ(got.references[1].referent_kind, "entity");
  EXPECT_EQ(got.references[1].name, "the lamp");
  // The claim had no speaker while it was an object reference; becoming an entity reference gave
  // it the speaker of its dialogue event.
  EXPECT_EQ(got.references[1].speaker_character_id, "character_01ARZ3NDEKTSV4RRFFQ69G5FAV");
  ClassificationSpend spend = c.Spend();
  EXPECT_EQ(spend.calls, 1);
  EXPECT_DOUBLE_EQ(spend.cost_usd, 0.002);
  EXPECT_EQ(spend.reported_provider, "TypeSafe");
  EXPECT_EQ(spend.provider, "openrouter");
  ASSERT_EQ(spend.answers.size(), 4u);
  // Keeps the kind from before the answer, so the spend shows what was changed: this item went in
  // as an object and was answered "character".
  EXPECT_EQ(spend.answers[0].extracted_kind, "object");
  // Taking the difference from an empty spend gives back everything.
  EXPECT_EQ(spend.since(ClassificationSpend{}).answers.size(), 4u);
}

TEST(Classifier, EdgeCases) {
  claimIdentities ids;
  // Nothing to ask: no call, claims untouched.
  {
    auto client = std::make_shared<scriptedClient>();
    DecisionClassifier c(client, "p");
    PendingSceneClaims only;
    // Ann alone, a name from the story. The client has no reply ready, so a question sent by
    // mistake would also fail the assertion on the error.
    only.entity_appearances = claims().entity_appearances;
    ASSERT_FALSE(classifyClaims(base::Background(), c, kScene, kHash, story(), events(), ids, &only));
    EXPECT_TRUE(client->requests.empty());
    EXPECT_EQ(c.Spend().calls, 0);
  }
  // keepExtractedKinds changes nothing and counts nothing.
  {
    // Stands in where no model is to be asked: both the claims and the spend stay as they were.
    keepExtractedKinds keep;
    PendingSceneClaims got = claims();
    ASSERT_FALSE(classifyClaims(base::Background(), keep, kScene, kHash, story(), events(), ids, &got));
    EXPECT_EQ(got.objects.size(), 1u);
    EXPECT_EQ(got.references.size(), 2u);
    EXPECT_EQ(keep.Spend().calls, 0);
  }
  // A failed call and a bad answer.
  struct Case {
    base::Result<decision::Response> reply;
    std::string error;
  };
  // Answers item1 and nothing else. The first item passes, so the error names the second one, "the
  // table", and its key item2.
  decision::Response missing = answers({choice("object", {{"object", 1}})});
  // Item1 chooses "object" while its distribution holds just "none", so there is no probability to
  // record and the answer is refused.
  decision::Response absent = answers({choice("object", {{"none", 1}}), choice("place", {{"place", 1}}),
                                       choice("character", {{"character", 1}}), choice("object", {{"object", 1}})});
  // Each message goes from the scene down to the cause. A failed call names the number of items, a
  // bad answer the phrase and line it belongs to.
  const std::vector<Case> cases = {
      {base::Error::New("decision: down"),
       "classify scene " + std::string(kScene) + ": classify 4 extracted items: decision: down"},
      {missing,
       "classify scene " + std::string(kScene) + ": classify \"the table\" at line 12: decision: no item2 answer"},
      {absent, "classify scene " + std::string(kScene) +
                   ": classify \"the lamp\" at line 12: decision: answer \"object\" is absent from its distribution"},
  };
  for (const Case& c : cases) {
    auto client = std::make_shared<scriptedClient>();
    client->replies.push_back(c.reply);
    DecisionClassifier k(client, "p");
    PendingSceneClaims got = claims();
    base::Error err = classifyClaims(base::Background(), k, kScene, kHash, story(), events(), ids, &got);
    EXPECT_EQ(err.message(), c.error);
    // A call is counted even when it fails or its answer cannot be used.
    EXPECT_EQ(k.Spend().calls, 1);
  }
}

// A classifier answering with fewer choices than items.
class shortClassifier : public StageOneClassifier {
 public:
  base::Result<std::vector<decision::Choice>> Classify(const base::Context&, std::string_view,
                                                       const std::vector<ClassificationItem>&) override {
    // Succeeds with an empty list, so the mismatch has to be caught by classifyClaims and not by
    // the classifier.
    return std::vector<decision::Choice>{};
  }
  ClassificationSpend Spend() const override { return {}; }
};

// Choices are matched to items by position, so a list of another length must stop the scene before
// a claim is retyped from the wrong answer.
TEST(Classifier, ChoicesMustNumberTheItems) {
  shortClassifier c;
  PendingSceneClaims got = claims();
  claimIdentities ids;
  base::Error err = classifyClaims(base::Background(), c, kScene, kHash, story(), events(), ids, &got);
  EXPECT_EQ(err.message(), "classify scene " + std::string(kScene) + ": 0 choices for 4 items");
}

::providercatalog::MeasuredModel record() {
  ::providercatalog::MeasuredModel m;
  // A record that fits the shipped question. The versions come from the code and not from
  // literals, so it goes on fitting when they change; tests alter one field to make it unfit.
  m.policy_version = "policy-1";
  m.provider = "openrouter";
  m.reported_provider = "TypeSafe";
  m.model = "typesafe/jev-1.13";
  m.build = "typesafe/jev-1.13-20260917";
  m.predicate_version = decision::questions::PresencePredicateVersion();
  m.evidence_version = std::string(kPresenceEvidenceVersion);
  m.cutoff = 0.9;
  m.report_sha256 = "a";
  m.holdout_report_sha256 = "b";
  return m;
}

decision::Response presence(const std::string& option, double present, const std::string& model) {
  decision::Response r;
  // The two probabilities add up to 1, but the option is given apart: "mentioned" at 0.05 present
  // means 0.95 mentioned.
  r.answers["presence"] = choice(option, {{"present", present}, {"mentioned", 1 - present}});
  r.model = model;
  r.provider = "TypeSafe";
  r.cost = 0.001;
  return r;
}

// An appearance is kept when three things hold together: the option is "present", its probability
// reaches the cutoff, and the reply comes from the measured build. Each refused case breaks one or
// two of them.
TEST(Presence, GateKeepsOnlyMeasuredPresentAnswers) {
  const std::string build = record().build;
  struct Case {
    std::string name;
    decision::Response reply;
    bool kept;
  };
  // The cutoff itself counts as enough: 0.9 passes and 0.89 does not. The other build is refused
  // at 0.95, since the cutoff was measured for one build alone.
  const std::vector<Case> cases = {
      {"exactly the cutoff", presence("present", 0.9, build), true},
      {"below the cutoff", presence("present", 0.89, build), false},
      {"another build", presence("present", 0.95, "typesafe/jev-1.12"), false},
      {"mentioned", presence("mentioned", 0.05, build), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<scriptedClient>();
    client->replies.push_back(c.reply);
    auto gate = NewMeasuredPresence(client, record());
    ASSERT_TRUE(gate.ok()) << gate.error().message();
    PendingSceneClaims got = claims();
    ASSERT_FALSE(gatePresence(base::Background(), **gate, "scene text\n", &got));
    // A refused appearance is moved and not lost: 1 appearance and 2 references become 0 and 3.
    EXPECT_EQ(got.entity_appearances.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(got.references.size(), c.kept ? 2u : 3u);
    if (!c.kept) {
      // The new reference goes at the end of the list and takes over the name, kind and position
      // of the appearance.
      const tolq::Reference& r = got.references.back();
      EXPECT_EQ(r.referent_kind, "entity");
      EXPECT_EQ(r.name, "Ann");
      EXPECT_EQ(r.entity_kind, "individual");
      EXPECT_EQ(r.start_byte, 0);
      EXPECT_EQ(r.status, "pending");
      EXPECT_TRUE(r.candidate_ids && r.candidate_ids->empty());
      EXPECT_EQ(r.speaker_character_id, "");
    }
    PresenceSpend spend = (*gate)->Spend();
    EXPECT_EQ(spend.calls, 1);
    ASSERT_EQ(spend.answers.size(), 1u);
    // This is the gate's verdict and not the model's word: the reply "present" at 0.89 is stored
    // as false.
    EXPECT_EQ(spend.answers[0].present, c.kept);
    // The model that answered is recorded even when it is not the measured build, so the spend
    // shows why the answer was refused.
    EXPECT_EQ(spend.answers[0].model, c.reply.model);
    ASSERT_TRUE(spend.policy);
    EXPECT_EQ(spend.policy->cutoff, 0.9);
    // The scene text reaches the model unchanged, as the whole state of the request.
    EXPECT_EQ(client->requests[0].state.String(), "scene text\n");
    EXPECT_EQ(client->requests[0].questions.at("presence").capability, "decision.presence");
  }
}

// Ties the embedded catalogue to the code: changing the predicate or evidence version without a
// matching record makes this test fail.
TEST(Presence, TheShippedCatalogueHoldsOneRecord) {
  base::Result<::providercatalog::Catalog> catalog = ::providercatalog::Load();
  ASSERT_TRUE(catalog.ok()) << catalog.error().message();
  base::Result<::providercatalog::MeasuredModel> r = PresenceRecord(*catalog);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->predicate_version, decision::questions::PresencePredicateVersion());
  EXPECT_EQ(r->evidence_version, kPresenceEvidenceVersion);
  EXPECT_EQ(r->cutoff, 0.9);
}

TEST(Presence, RecordsGatesAndErrors) {
  ::providercatalog::Catalog catalog;
  // An empty catalogue gives a sentinel error, so a caller can tell a missing measurement from
  // other trouble.
  EXPECT_TRUE(base::Is(PresenceRecord(catalog).error(), ErrNoPresenceRecord()));
  catalog.measured_models = {record()};
  catalog.measured_models.push_back(record());
  // A record for other evidence is passed over, so one match is left and the lookup succeeds.
  catalog.measured_models.back().evidence_version = "other-v2";
  ASSERT_TRUE(PresenceRecord(catalog).ok());
  // Three records now, two of them matching. The lookup reports this instead of taking the first.
  catalog.measured_models.push_back(record());
  EXPECT_EQ(PresenceRecord(catalog).error().message(),
            "2 measured records name the shipped presence question; one must be chosen");
  ::providercatalog::MeasuredModel other = record();
  // The gate checks the versions itself, so a record that did not come through PresenceRecord is
  // held to the same rule.
  other.evidence_version = "other-v2";
  EXPECT_EQ(
      NewMeasuredPresence(std::make_shared<scriptedClient>(), other).error().message(),
      base::Sprintf("presence record policy-1 measured %s/other-v2, the shipped question is %s/presence-scene-text-v1",
                    decision::questions::PresencePredicateVersion(), decision::questions::PresencePredicateVersion()));
  // The unmeasured gate turns every appearance into a reference.
  unmeasuredPresence none;
  // With no measurement there is nothing to ask: the gate refuses without a call, so the count
  // stays 0.
  PendingSceneClaims got = claims();
  ASSERT_FALSE(gatePresence(base::Background(), none, "t\n", &got));
  EXPECT_TRUE(got.entity_appearances.empty());
  EXPECT_EQ(none.Spend().calls, 0);
  // A failed call stops the scene; the call stays counted.
  auto client = std::make_shared<scriptedClient>();
  client->replies.push_back(base::Error::New("decision: down"));
  auto gate = NewMeasuredPresence(client, record());
  ASSERT_TRUE(gate.ok());
  // Claims are rebuilt before each run because gatePresence edits them in place.
  got = claims();
  EXPECT_EQ(gatePresence(base::Background(), **gate, "t\n", &got).message(),
            "presence at line 12: decide presence of \"Ann\": decision: down");
  EXPECT_EQ((*gate)->Spend().calls, 1);
  // The failed call adds to the count but leaves no answer behind.
  EXPECT_TRUE((*gate)->Spend().answers.empty());
  // A reply that arrives without a "presence" entry is an error, not a refusal, so the appearance
  // is not turned into a reference.
  client->replies.push_back(decision::Response{});
  got = claims();
  EXPECT_EQ(gatePresence(base::Background(), **gate, "t\n", &got).message(),
            "presence at line 12: decide presence of \"Ann\": no answer");
}

tolq::LedgerRun presenceRun(const std::string& id, double cutoff, std::vector<tolq::PresenceAnswer> answers) {
  tolq::LedgerRun run;
  run.id = id;
  run.presence = tolq::PresenceRun{};
  // Policy name and cutoff move together: 0.9 gives policy-1, as in record(), and another value
  // gives policy-0. The remaining fields match the record, so these are the differences the audit
  // can see.
  run.presence->policy_version = cutoff == 0.9 ? "policy-1" : "policy-0";
  run.presence->reported_provider = "TypeSafe";
  run.presence->build = record().build;
  run.presence->predicate_version = record().predicate_version;
  run.presence->evidence_assembly_version = record().evidence_version;
  run.presence->cutoff = cutoff;
  run.presence->primary_report_digest = "a";
  run.presence->holdout_report_digest = "b";
  run.presence->answers = std::move(answers);
  return run;
}

// The end is the start plus the name's length in bytes: "Bob" at 4 ends at 7, which is the span of
// the Bob reference below.
tolq::PresenceAnswer asked(const std::string& name, int64_t line, int64_t start, bool present) {
  tolq::PresenceAnswer a;
  a.scene_id = kScene;
  a.name = name;
  a.subject.line_number = line;
  a.subject.start_byte = start;
  a.subject.end_byte = start + static_cast<int64_t>(name.size());
  a.present = present;
  return a;
}

TEST(PresenceAudit, Findings) {
  PendingSceneClaims c = claims();  // the appearance Ann at line 12, bytes 0-3
  std::vector<tolq::Reference> refs = c.references;
  // Starts from the Skip reference and replaces name and position, so it stays an entity
  // reference.
  tolq::Reference bob = refs[0];
  bob.name = "Bob";
  bob.line_number = 11;
  bob.start_byte = 4;
  bob.end_byte = 7;
  // Already settled on purpose: a bound reference accounts for a refused answer just as a pending
  // one does.
  bob.status = "bound";
  refs.push_back(bob);
  // Everything accounts: no findings.
  std::vector<tolq::LedgerRun> runs = {
      presenceRun("run_a", 0.9, {asked("Ann", 12, 0, false), asked("Bob", 11, 4, false)}),
      presenceRun("run_b", 0.9, {asked("Ann", 12, 0, true)})};
  // Ann was refused in run_a and kept in run_b. She has an appearance and no reference, and still
  // nothing is reported, so the refusal does not count against her once the later run has kept
  // her. The Skip reference was never asked about and raises no finding either.
  EXPECT_TRUE(auditPresence(runs, c.entity_appearances, refs, record()).empty());
  // An older policy, an appearance never asked, answers without records.
  runs[0] =
      presenceRun("run_old", 0.8, {asked("Zed", 9, 2, true), asked("Amy", 3, 0, false), asked("Bob", 11, 4, false)});
  // Drops run_b and with it Ann's kept answer, which leaves her appearance without support.
  runs.pop_back();
  std::vector<std::string> got = auditPresence(runs, c.entity_appearances, refs, record());
  // Findings come by kind and not in the order of the answers: run policy, appearances, refused
  // answers, kept answers. Amy is therefore listed before Zed, who was asked first, and Bob is
  // absent because his reference matches.
  EXPECT_EQ(got,
            (std::vector<std::string>{
                "run run_old answered under policy policy-0 at cutoff 0.8, not the measured record policy-1 at 0.9",
                "appearance appear_01ARZ3NDEKTSV4RRFFQ69G5FA1 `Ann` on line 12 has no kept presence answer",
                "refused presence answer for `Amy` on line 3 has no reference",
                "kept presence answer for `Zed` on line 9 has no appearance"}));
}

}  // namespace
}  // namespace tools::bot::stage1
