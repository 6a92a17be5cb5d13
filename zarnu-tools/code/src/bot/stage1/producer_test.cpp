// The stage-one producer over the imported sample: one publish end to end
// through an "ollama"-type chat client and the decision client on stand-ins,
// its refusals, its failure codes and re-runs, the accounting failure, the
// kept answer, the preview, the mock over every scene and the re-import
// mend.
#include "zarnu-tools/code/src/bot/stage1/producer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "providercatalog/embedded.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/relation/pending_extraction.h"
#include "tolqprotocol/stageone/completion.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "tolqprotocol/transaction/durable_file.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/stage1/casecoverage.h"
#include "zarnu-tools/code/src/bot/stage1/presenceaudit.h"
#include "zarnu-tools/code/src/bot/stage1/stage1_extract_testing.h"
#include "zarnu-tools/code/src/decision/questions/questions.h"

namespace tools::bot::stage1 {
namespace {

using providers::StandIn;
using testing::ChatReply;
using testing::ExtractFixture;

// Both values go into every publish() call and come back in the attempt's producer record, and the
// version also comes back in the inference run. The commit must not be blank:
// RefusesScenesThatNeedNoAttempt passes two spaces and is refused before the chat is asked.
constexpr char kVersion[] = "1.4.0";
constexpr char kCommit[] = "0123abcd";

// The radio-room scene (the sample's second): lines 34 to 72.
constexpr char kReply[] = R"({
  "entities": [
    {"name": "Erin", "entity_kind": "individual", "presence": "present"},
    {"name": "Grandad", "entity_kind": "individual", "presence": "present"},
    {"name": "THOMAS OKAFOR", "entity_kind": "individual", "presence": "absent"}
  ],
  "objects": [
    {"name": "the folder", "evidence_span_ids": ["L40C2"]},
    {"name": "THE MARCONI", "evidence_span_ids": ["L36C3"]}
  ],
  "locations": [{"name": "the house"}, {"name": "the shelf"}],
  "relations": [{"from": "Erin", "to": "the folder", "relation": "with", "evidence_span_ids": ["L40C2"]}]
})";

StandIn::DecisionAnswer answer(const std::string& choice, std::map<std::string, double> p) {
  return {choice, std::move(p), ""};
}

class ProducerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scenes_ = fx_.SceneIDs();
    // Tests index scenes_ directly, so a shorter sample has to stop them here. A fatal failure in
    // SetUp keeps the test body from running.
    ASSERT_GE(scenes_.size(), 26u);
  }

  // Rules for the radio-room reply.
  StandIn::DecisionRules roomRules() {
    // Starts from the fixture's own rules and overrides by name. Erin's 0.9 sits exactly on the
    // measured record's cutoff of 0.9 and still counts as present, so the cutoff is inclusive.
    StandIn::DecisionRules r = fx_.Rules();
    r.presence["Erin"] = answer("present", {{"present", 0.9}, {"mentioned", 0.1}});
    r.presence["THE MARCONI"] = answer("present", {{"present", 0.95}, {"mentioned", 0.05}});
    // At 0.95 this answer would clear the 0.9 cutoff, but it reports another model than the
    // measured one, so the gate keeps it as not present. That is why the ledger check below
    // expects "THE MARCONI-".
    r.presence["THE MARCONI"].model = "typesafe/jev-1.12-20250101";
    r.classify["the folder"] = answer("object", {{"object", 0.97}, {"none", 0.03}});
    // The reply lists THE MARCONI under objects. This answer moves it to the entities, where the
    // presence gate is then asked about it.
    r.classify["THE MARCONI"] = answer("character", {{"character", 0.7}, {"object", 0.3}});
    r.classify["the house"] = answer("place", {{"place", 0.9}, {"object", 0.1}});
    // A choice of none drops the claim, which leaves the locations facet partial and puts the 0.83
    // into the drop reason.
    r.classify["the shelf"] = answer("none", {{"none", 0.83}, {"object", 0.17}});
    r.classify["Grandad"] = answer("character", {{"character", 1}});
    r.classify["THOMAS OKAFOR"] = answer("character", {{"character", 1}});
    return r;
  }

  // The gate and the classifier come in by reference because they keep running totals that a
  // caller can read afterwards through Spend().
  base::Result<StageOneScenePublication> publish(const std::string& scene, StageOnePresence& gate,
                                                 StageOneClassifier& kinds, std::shared_ptr<providers::Provider> p) {
    return PublishStageOneSceneClaims(base::Background(), gate, kinds, fx_.root(), scene, p, fx_.registry(), kVersion,
                                      kCommit);
  }

  ExtractFixture fx_;
  std::vector<std::string> scenes_;
};

// Scene, line and phrase must all match exactly, and the first match wins. The result points into
// the caller's vector, so it holds only while that vector lives unchanged; no match gives nullptr.
template <class R>
const R* byPhrase(const std::vector<R>& records, const std::string& scene, int64_t line, const std::string& phrase) {
  for (const R& r : records) {
    if (r.scene_id == scene && r.line_number == line && r.source_phrase == phrase) return &r;
  }
  return nullptr;
}

TEST_F(ProducerTest, PublishesOneSceneEndToEnd) {
  fx_.decide().SetDecisionRules(roomRules());
  fx_.chat().Push(ChatReply(kReply));
  auto gate = NewMeasuredPresence(fx_.Client(), fx_.record());
  ASSERT_TRUE(gate.ok()) << gate.error().message();
  auto kinds = NewDecisionClassifier(fx_.Client(), fx_.record().provider);
  const std::string scene = scenes_[1];
  // Counted before publishing, so the run checks below are relative and hold whatever number of
  // runs the sample's ledger starts with.
  const size_t runs_before = fx_.Ledger().runs.size();
  base::Result<StageOneScenePublication> pub = publish(scene, **gate, *kinds, fx_.Provider());
  ASSERT_TRUE(pub.ok()) << pub.error().message();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(pub->change.id.rfind("change_", 0), 0u);
  // The field is optional and is set only when the producer ran the scene a second time.
  EXPECT_FALSE(pub->retried);
  ASSERT_EQ(pub->calls.size(), 1u);
  EXPECT_EQ(pub->calls[0].outcome.usage.prompt_tokens, 120);

  // The attempt.
  std::vector<tolq::StageOneSceneAttempt> attempts = fx_.Attempts(scene);
  ASSERT_EQ(attempts.size(), 1u);
  const tolq::StageOneSceneAttempt& a = attempts[0];
  EXPECT_EQ(a.retry_of, "");
  EXPECT_EQ(a.facets.entities, "complete");
  EXPECT_EQ(a.facets.objects, "complete");  // a retype drops nothing
  // One of the two locations, the shelf, was dropped. A dropped claim makes its facet partial even
  // though the house was recorded.
  EXPECT_EQ(a.facets.locations, "partial");
  EXPECT_EQ(a.facets.relations, "complete");
  EXPECT_EQ(a.facets.references, "complete");
  EXPECT_FALSE(a.failure);
  EXPECT_EQ(a.producer.tool, "zarnu-tools");
  EXPECT_EQ(a.producer.version, kVersion);
  EXPECT_EQ(a.producer.commit, kCommit);
  EXPECT_EQ(a.producer.provider, "ollama");
  EXPECT_EQ(a.producer.model, "llama3.1:8b");
  ASSERT_TRUE(a.producer.prompt);
  EXPECT_EQ(a.producer.prompt->id, "scene-stage1-claims");
  EXPECT_EQ(a.producer.prompt->version, "v9");
  ASSERT_TRUE(a.response);
  EXPECT_EQ(a.response->text, kReply);
  EXPECT_FALSE(a.response->truncated);
  // Each list is optional, so it is asserted present before it is read. The ids are stored in
  // sorted order, and ReimportMendTest later compares one such list element by element.
  for (const auto* ids : {&a.entity_appearance_ids, &a.object_appearance_ids, &a.location_appearance_ids,
                          &a.relation_candidate_ids, &a.reference_ids}) {
    ASSERT_TRUE(*ids);
    EXPECT_TRUE(std::is_sorted((*ids)->begin(), (*ids)->end()));
  }

  // The records.
  base::Result<tolq::Extraction> x = tolq::ReadExtraction(base::Background(), fx_.root());
  // The pointers that byPhrase returns below point into this result, so it has to stay in scope
  // for the remaining record checks.
  ASSERT_TRUE(x.ok()) << x.error().message();
  const tolq::EntityAppearance* erin = byPhrase(x->entity_appearances, scene, 40, "Erin");
  ASSERT_NE(erin, nullptr);
  EXPECT_FALSE(erin->character_id.empty()) << "bound to the parsed character";
  EXPECT_EQ(erin->entity_kind, "individual");
  // The reply calls Grandad present, yet he is recorded as a reference with a speaker and not as
  // an appearance. None of the gate's three answers below is about him, so this was settled
  // without a presence question.
  const tolq::Reference* grandad = byPhrase(x->references, scene, 50, "Grandad");
  ASSERT_NE(grandad, nullptr);
  EXPECT_EQ(grandad->referent_kind, "entity");
  EXPECT_FALSE(grandad->speaker_character_id.empty());
  const tolq::Reference* thomas = byPhrase(x->references, scene, 68, "THOMAS OKAFOR");
  ASSERT_NE(thomas, nullptr);
  EXPECT_EQ(thomas->speaker_character_id, "");
  const tolq::Reference* marconi = byPhrase(x->references, scene, 36, "THE MARCONI");
  ASSERT_NE(marconi, nullptr) << "a retyped object the other build called present stays a reference";
  EXPECT_EQ(marconi->referent_kind, "entity");
  const tolq::ObjectAppearance* folder = byPhrase(x->object_appearances, scene, 40, "the folder");
  ASSERT_NE(folder, nullptr);
  // The display noun loses the article, "the folder" becoming "folder", while the proposed name of
  // a location further down keeps it.
  EXPECT_EQ(folder->display_noun, "folder");
  const tolq::LocationAppearance* house = byPhrase(x->location_appearances, scene, 36, "the house");
  ASSERT_NE(house, nullptr);
  ASSERT_TRUE(house->candidate_location_ids);
  EXPECT_EQ(house->candidate_location_ids->size(), 1u) << "the heading's place";
  EXPECT_EQ(house->proposed_display_name, "the house");
  // Exactly one relation for the scene is required first; without that, the loop below would pass
  // on an empty set.
  ASSERT_EQ(std::count_if(x->relations.begin(), x->relations.end(),
                          [&](const tolq::RelationCandidate& c) { return c.scene_id == scene; }),
            1);
  for (const auto& c : x->relations) {
    if (c.scene_id != scene) continue;
    EXPECT_EQ(c.label, "with");
    // Spaces and newlines are stripped so the check does not depend on how the provenance JSON is
    // laid out. None of the values searched for contains a space, so the stripping cannot hide a
    // mismatch in them.
    std::string compact = c.provenance.text;
    compact.erase(std::remove_if(compact.begin(), compact.end(), [](char ch) { return ch == ' ' || ch == '\n'; }),
                  compact.end());
    EXPECT_NE(compact.find("\"input\":{\"prompt\":{\"id\":\"scene-stage1-claims\",\"version\":\"v9\"},"
                           "\"scene_text_sha256\":\"sha256:"),
              std::string::npos)
        << compact;
  }
  ASSERT_EQ(pub->dropped_claims.size(), 1u);
  EXPECT_EQ(pub->dropped_claims[0].kind, "location");
  EXPECT_EQ(pub->dropped_claims[0].name, "the shelf");
  EXPECT_EQ(pub->dropped_claims[0].reason, "classified as none (p=0.83) at line 60");

  // The three runs.
  tolq::Ledger ledger = fx_.Ledger();
  // Validate returns an error that tests as false when the ledger is consistent.
  EXPECT_FALSE(ledger.Validate()) << ledger.Validate().message();
  ASSERT_EQ(ledger.runs.size(), runs_before + 3);
  // The runs are appended in the order presence, classification, inference. The indices here
  // depend on it, and so does AccountingFailureRecordsTheAttemptFailed, which makes the third
  // append fail.
  const tolq::LedgerRun& presence = ledger.runs[runs_before];
  const tolq::LedgerRun& classification = ledger.runs[runs_before + 1];
  const tolq::LedgerRun& inference = ledger.runs[runs_before + 2];
  ASSERT_TRUE(presence.presence);
  EXPECT_EQ(presence.provider, fx_.record().provider);
  // Presence costs one call per appearance: two for Erin and one for THE MARCONI. Classification
  // below covers all the names in a single call.
  EXPECT_EQ(presence.calls, 3);
  EXPECT_FALSE(presence.cost_micros) << "a decision cost of 0 records none";
  ASSERT_EQ(presence.presence->answers.size(), 3u);
  // Each answer is folded into a key of its name plus "+" or "-", so the map checks both the
  // verdict and how often it was given.
  std::map<std::string, int> kept;
  for (const auto& ans : presence.presence->answers) kept[ans.name + (ans.present ? "+" : "-")]++;
  EXPECT_EQ(kept, (std::map<std::string, int>{{"Erin+", 2}, {"THE MARCONI-", 1}}));
  ASSERT_TRUE(classification.classification);
  EXPECT_EQ(classification.classification->question_version, decision::questions::ClassifyPredicateVersion());
  EXPECT_EQ(classification.classification->reported_provider, "TypeSafe");
  EXPECT_EQ(classification.calls, 1);
  EXPECT_EQ(inference.provider, "ollama");
  EXPECT_EQ(inference.model, "llama3.1:8b");
  EXPECT_EQ(inference.producer_version, kVersion);
  EXPECT_EQ(inference.prompt_tokens, 120);
  EXPECT_EQ(inference.completion_tokens, 40);
  EXPECT_EQ(inference.cost_micros, std::optional<int64_t>(13));
  EXPECT_EQ(inference.calls, 1);
  // This id is the link from the scene attempt to the run that paid for it. When the run cannot be
  // written, the attempt's field stays empty.
  EXPECT_EQ(inference.id, a.producer.ledger_run_id);

  // The request.
  std::vector<StandIn::Recorded> reqs = fx_.ChatRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].body.find("\"temperature\":0"), std::string::npos);
  // The pattern limits evidence ids to a line and a part that both count from 1: L40C2 matches,
  // L0C1 does not.
  EXPECT_NE(reqs[0].body.find("^L[1-9][0-9]*C[1-9][0-9]*$"), std::string::npos) << "the v5 schema";
  // The body is raw JSON, so the newline after the sentence appears in it as a backslash and an n,
  // which is what the doubled backslash matches.
  EXPECT_NE(reqs[0].body.find("L40C2 [line 40]: Erin stands there with the folder under her arm.\\n"),
            std::string::npos);

  // The bindings.
  std::map<std::string, int> notes;
  for (const auto& act : ledger.actions) notes[act.note]++;
  // The three bindings are the two Erin appearances plus the one reference to THOMAS OKAFOR, as
  // the notes below break down.
  EXPECT_EQ(pub->bound, 3);
  EXPECT_EQ(notes["names a parsed character"], 2) << "the two Erin appearances";
  EXPECT_EQ(notes["matches introduced name \"THOMAS OKAFOR\""], 1) << "the absent grandfather's reference";
}

// All four arrays are present, so this satisfies the reply contract and counts as a complete
// extraction that found nothing. Leaving out a key, as in the "contract" case further down, is a
// violation instead.
constexpr char kEmptyReply[] = R"({"entities":[],"objects":[],"locations":[],"relations":[]})";

TEST_F(ProducerTest, RefusesScenesThatNeedNoAttempt) {
  unmeasuredPresence gate;
  keepExtractedKinds kinds;
  auto provider = fx_.Provider();
  // A complete attempt without records settles the scene.
  fx_.chat().Push(ChatReply(kEmptyReply));
  ASSERT_TRUE(publish(scenes_[0], gate, kinds, provider).ok());
  // No second reply is queued, because the refusal has to come before the model is asked. The
  // request count below stays at 1.
  base::Result<StageOneScenePublication> again = publish(scenes_[0], gate, kinds, provider);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), ErrSceneAlreadyExtracted())) << again.error().message();
  EXPECT_EQ(again.error().message(),
            "scene " + scenes_[0] + ": already has a complete or nonempty extraction for unchanged source");
  EXPECT_EQ(fx_.ChatRequests().size(), 1u);

  // A partial one without records is attempted again, naming it.
  fx_.chat().Push(ChatReply(
      R"({"entities":[{"name":"Nobody Here","entity_kind":"individual","presence":"present"}],"objects":[],"locations":[],"relations":[]})"));
  // The name does not occur in the scene, so its only claim is dropped. The publish succeeds with
  // no records and a partial entities facet, which leaves the scene open for another attempt.
  base::Result<StageOneScenePublication> partial = publish(scenes_[2], gate, kinds, provider);
  ASSERT_TRUE(partial.ok()) << partial.error().message();
  ASSERT_EQ(partial->dropped_claims.size(), 1u);
  EXPECT_EQ(partial->dropped_claims[0].reason, "entity phrase \"Nobody Here\" lacks exact scene source");
  fx_.chat().Push(ChatReply(kEmptyReply));
  ASSERT_TRUE(publish(scenes_[2], gate, kinds, provider).ok());
  std::vector<tolq::StageOneSceneAttempt> attempts = fx_.Attempts(scenes_[2]);
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].facets.entities, "partial");
  EXPECT_EQ(attempts[1].retry_of, attempts[0].id);

  // The count: scene 0 and 2 are done; unknown and repeated ids count.
  base::Result<int64_t> n =
      StageOneScenesToExtract(base::Background(), fx_.root(),
                              {scenes_[0], scenes_[1], scenes_[1], scenes_[2], "scene_01ARZ3NDEKTSV4RRFFQ69G5FAV"});
  ASSERT_TRUE(n.ok()) << n.error().message();
  // Five ids go in and the two settled scenes fall out, leaving scenes_[1] twice and the unknown
  // id.
  EXPECT_EQ(*n, 3);

  // A blank commit is refused before the model.
  base::Result<StageOneScenePublication> blank = PublishStageOneSceneClaims(
      base::Background(), gate, kinds, fx_.root(), scenes_[3], provider, fx_.registry(), kVersion, "  ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "stage 1 scene producer needs provider, model, version, and commit identity");
  base::Result<StageOneScenePublication> absent = publish("scene_01ARZ3NDEKTSV4RRFFQ69G5FAV", gate, kinds, provider);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message(),
            "scene scene_01ARZ3NDEKTSV4RRFFQ69G5FAV is absent from committed Stage 1 story data");
  // One request for scenes_[0] and two for scenes_[2]. The blank commit and the absent scene were
  // both turned away before any chat call.
  EXPECT_EQ(fx_.ChatRequests().size(), 3u);
}

TEST(ProducerFailures, CodesAndReRuns) {
  struct Case {
    std::string name;
    // Replies are served in queue order, one for each expected call. A case with two attempts
    // therefore needs two of them.
    std::vector<StandIn::Reply> chat;
    // Used only by the last two rows. A 401 on the first decision is recorded as
    // inference_accounting_failed, a 500 on the second, after one good answer, as
    // processing_failed.
    std::vector<StandIn::Reply> decide;
    std::string code;
    // This is the flag stored with the failure, and it does not by itself cause a second run. The
    // 500 row is retryable yet has one attempt; the rows that run twice are the unusable replies
    // and the timeout.
    bool retryable;
    std::string message;  // a prefix of the recorded message
    // The same number is expected of the stored attempts, the chat requests and the calls reported
    // in the publication, since every run leaves one of each.
    size_t attempts;
  };
  StandIn::Reply stall = ChatReply(kEmptyReply);
  // Held for 1500 ms against the 300 ms given to the provider in the loop below, so the call runs
  // out of time well before a reply arrives.
  stall.hold = std::chrono::milliseconds(1500);
  stall.steps.clear();
  const std::string erin =
      R"({"entities":[{"name":"Erin","entity_kind":"individual","presence":"present"}],"objects":[],"locations":[],"relations":[]})";
  // The model name is filled in from the embedded catalog's record so the answer counts as coming
  // from the measured build. With a fixed name it could be judged not present, as THE MARCONI is
  // in roomRules.
  const std::string answered =
      R"({"provider":"TypeSafe","model":")" + PresenceRecord(*::providercatalog::Load())->build +
      R"(","usage":{"cost":0},"answers":{"presence":{"choice":"present","probabilities":{"present":0.95,"mentioned":0.05}}}})";
  // Classification of a reply has an order. JSON null parses but counts as empty, and the
  // content_filter finish reason wins over the fact that "plain words" is not JSON, giving refusal
  // and no second run.
  const std::vector<Case> cases = {
      {"not JSON",
       {ChatReply("plain words"), ChatReply("more words")},
       {},
       "unparseable_response",
       true,
       "unparseable response",
       2},
      {"null", {ChatReply("null"), ChatReply(" null ")}, {}, "empty_response", true, "empty response", 2},
      {"blank", {ChatReply("   "), ChatReply("")}, {}, "empty_response", true, "empty response", 2},
      {"contract",
       {ChatReply(R"({"entities":[]})"), ChatReply(R"({"entities":[]})")},
       {},
       "contract_violation",
       true,
       "contract violation, missing fields `objects` `locations` `relations`",
       2},
      {"content filter",
       {ChatReply("plain words", 0, "content_filter")},
       {},
       "refusal",
       false,
       "refusal: finish reason content_filter",
       1},
      {"stall", {stall, stall}, {}, "timeout", true, "timeout: ", 2},
      {"401",
       {StandIn::JSON(401, R"({"error":{"message":"bad key"}})")},
       {},
       "provider_auth",
       false,
       "provider auth: ",
       1},
      {"500",
       {StandIn::JSON(500, R"({"error":{"message":"down"}})")},
       {},
       "provider_error",
       true,
       "provider error: ",
       1},
      {"second decision fails",
       {ChatReply(erin)},
       {StandIn::JSON(200, answered), StandIn::JSON(500, "down")},
       "processing_failed",
       true,
       "processing failed: ",
       1},
      {"first decision fails",
       {ChatReply(erin)},
       {StandIn::JSON(401, "no key")},
       "inference_accounting_failed",
       true,
       "inference accounting failed: the provider call ran but its inference run could not be recorded",
       1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Names the row in failure output. An ASSERT leaves the whole test, so a fatal failure in one
    // row also skips the rows after it.
    SCOPED_TRACE(c.name);
    // A new fixture for each row keeps queued replies, request counts and stored attempts from
    // carrying over into the next.
    ExtractFixture fx;
    for (const StandIn::Reply& r : c.chat) fx.chat().Push(r);
    for (const StandIn::Reply& r : c.decide) fx.decide().Push(r);
    auto gate = NewMeasuredPresence(fx.Client(), fx.record());
    ASSERT_TRUE(gate.ok());
    keepExtractedKinds kinds;
    // The radio-room scene has two Erin appearances and so asks two presence questions, which the
    // "second decision fails" row relies on.
    const std::string scene = fx.SceneIDs()[1];
    base::Result<StageOneScenePublication> pub =
        PublishStageOneSceneClaims(base::Background(), **gate, kinds, fx.root(), scene,
                                   fx.Provider(std::chrono::milliseconds(300)), fx.registry(), kVersion, kCommit);
    ASSERT_FALSE(pub.ok());
    const StageOneFailure* f = AsStageOneFailure(pub.error());
    ASSERT_NE(f, nullptr) << pub.error().message();
    EXPECT_EQ(f->code, c.code) << pub.error().message();
    EXPECT_EQ(pub.error().message().rfind("scene extraction failed and was recorded: ", 0), 0u);
    std::vector<tolq::StageOneSceneAttempt> attempts = fx.Attempts(scene);
    ASSERT_EQ(attempts.size(), c.attempts);
    EXPECT_EQ(fx.ChatRequests().size(), c.attempts);
    // A failed publish still carries its publication inside the error, so the calls already made
    // can be accounted for. The pointer depends on pub staying alive.
    const StageOneScenePublication* p = PublicationOf(pub.error());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->calls.size(), c.attempts);
    EXPECT_EQ(p->retried.has_value(), c.attempts == 2);
    for (const auto& a : attempts) {
      ASSERT_TRUE(a.failure);
      EXPECT_EQ(a.failure->code, c.code);
      EXPECT_EQ(a.failure->retryable, c.retryable);
      EXPECT_EQ(a.failure->message.rfind(c.message, 0), 0u) << a.failure->message;
      EXPECT_EQ(a.facets.entities, "failed");
      // A failed attempt stores its id list as present and empty, not as absent.
      EXPECT_TRUE(a.entity_appearance_ids && a.entity_appearance_ids->empty());
    }
    if (c.attempts == 2) {
      EXPECT_EQ(attempts[1].retry_of, attempts[0].id);
    }
    // Matched by the row's name, so renaming that row in the table would silently skip these
    // checks.
    if (c.name == "first decision fails") {
      EXPECT_NE(attempts[0].failure->message.find("decide presence of \"Erin\""), std::string::npos)
          << attempts[0].failure->message;
      EXPECT_NE(attempts[0].failure->message.find("401"), std::string::npos);
    }
  }
}

TEST(RetryStageOneScene, NoReRunUnderACancelledContext) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the first run. The work itself still happens once; the context is what stops
  // the second run.
  cancel();
  int runs = 0;
  base::Result<StageOneScenePublication> r = retryStageOneScene(ctx, [&]() -> base::Result<StageOneScenePublication> {
    ++runs;
    // A timeout is one of the codes that earn a second run, so the count of 1 below can only come
    // from the cancelled context.
    return StageOneFailure{"timeout", std::nullopt, "", base::Error::New("slow")}.ToError();
  });
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(runs, 1);
  runs = 0;
  r = retryStageOneScene(base::Background(), [&]() -> base::Result<StageOneScenePublication> {
    ++runs;
    return StageOneFailure{"timeout", std::nullopt, "", base::Error::New("slow")}.ToError();
  });
  // The second run fails with the same retryable code and there is no third: one extra run is the
  // limit.
  EXPECT_EQ(runs, 2);
}

TEST_F(ProducerTest, AccountingFailureRecordsTheAttemptFailed) {
  fx_.decide().SetDecisionRules(roomRules());
  int appends = 0;
  producerSeams().publish = [&](const std::string& root, const std::string& target, std::string_view bytes) {
    // Appends 1 and 2 are the presence and classification runs; the third is the inference run.
    // Only that one fails, and other calls go on to the real writer.
    if (++appends == 3) return base::Error::New("disk full");
    return tolq::publishStoryTransactionFile(root, target, bytes);
  };
  fx_.chat().Push(ChatReply(kReply));
  auto gate = NewMeasuredPresence(fx_.Client(), fx_.record());
  ASSERT_TRUE(gate.ok());
  auto kinds = NewDecisionClassifier(fx_.Client(), fx_.record().provider);
  const size_t runs_before = fx_.Ledger().runs.size();
  base::Result<StageOneScenePublication> pub = publish(scenes_[1], **gate, *kinds, fx_.Provider());
  // Cleared ahead of the assertions below, which may return early. The hook captures the local
  // counter by reference and must not be called once this test has ended.
  producerSeams().publish = nullptr;
  ASSERT_FALSE(pub.ok());
  const StageOneFailure* f = AsStageOneFailure(pub.error());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->code, "inference_accounting_failed");
  EXPECT_NE(pub.error().message().find("record Stage 1 inference: "), std::string::npos) << pub.error().message();
  std::vector<tolq::StageOneSceneAttempt> attempts = fx_.Attempts(scenes_[1]);
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_TRUE(attempts[0].failure->retryable);
  EXPECT_TRUE(attempts[0].entity_appearance_ids->empty());
  // No inference run was written, so the attempt has no run to point to.
  EXPECT_EQ(attempts[0].producer.ledger_run_id, "");
  tolq::Ledger ledger = fx_.Ledger();
  ASSERT_EQ(ledger.runs.size(), runs_before + 2) << "the presence and classification runs stay";
  EXPECT_TRUE(ledger.runs[runs_before].presence);
  base::Result<tolq::Extraction> x = tolq::ReadExtraction(base::Background(), fx_.root());
  ASSERT_TRUE(x.ok());
  EXPECT_TRUE(x->entity_appearances.empty());
  // The failure is marked retryable, but the producer does not ask the chat again within the same
  // publish.
  EXPECT_EQ(fx_.ChatRequests().size(), 1u);
}

TEST_F(ProducerTest, KeepsTheAnswerUpTo65536Bytes) {
  unmeasuredPresence gate;
  keepExtractedKinds kinds;
  const std::string whole(65536, 'x');
  // The last character takes two bytes, so the text is 65537 bytes long. Cutting at 65536 would
  // split that character, so the kept text ends at 65535 instead.
  const std::string cut = std::string(65535, 'x') + "\xC3\xA9";
  // Text of this kind is not JSON, so each scene is run twice and uses two replies. The queue
  // order gives the first pair to scenes_[0] and the second to scenes_[1].
  for (int i = 0; i < 2; ++i) fx_.chat().Push(ChatReply(whole));
  for (int i = 0; i < 2; ++i) fx_.chat().Push(ChatReply(cut));
  ASSERT_FALSE(publish(scenes_[0], gate, kinds, fx_.Provider()).ok());
  ASSERT_FALSE(publish(scenes_[1], gate, kinds, fx_.Provider()).ok());
  std::vector<tolq::StageOneSceneAttempt> a = fx_.Attempts(scenes_[0]);
  std::vector<tolq::StageOneSceneAttempt> b = fx_.Attempts(scenes_[1]);
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0].response->text, whole);
  EXPECT_FALSE(a[0].response->truncated);
  EXPECT_EQ(b[0].response->text, std::string(65535, 'x'));
  EXPECT_TRUE(b[0].response->truncated);
}

// Every file under root with its bytes.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // Keyed by full path, so two snapshots compare equal only for the same root, the same set of
  // files and the same bytes. Directories themselves are not recorded.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // Binary mode keeps the bytes as stored, with no newline translation.
    std::ifstream in(e.path(), std::ios::binary);
    out[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

TEST_F(ProducerTest, PreviewWritesNothingYetAsksAndReports) {
  fx_.decide().SetDecisionRules(roomRules());
  fx_.chat().Push(ChatReply(kReply));
  auto gate = NewMeasuredPresence(fx_.Client(), fx_.record());
  ASSERT_TRUE(gate.ok());
  auto kinds = NewDecisionClassifier(fx_.Client(), fx_.record().provider);
  // Taken once, before the first preview, and compared after both, so a write by either one would
  // show.
  std::map<std::string, std::string> before = snapshot(fx_.root());
  base::Result<StageOneScenePublication> pub = PreviewStageOneSceneClaims(
      base::Background(), **gate, *kinds, fx_.root(), scenes_[1], fx_.Provider(), fx_.registry());
  ASSERT_TRUE(pub.ok()) << pub.error().message();
  EXPECT_EQ(snapshot(fx_.root()), before);
  EXPECT_EQ(pub->calls.size(), 1u);
  // With nothing committed there is no change id and nothing is bound, yet the dropped claim is
  // still reported.
  EXPECT_TRUE(pub->change.id.empty());
  EXPECT_EQ(pub->bound, 0);
  ASSERT_EQ(pub->dropped_claims.size(), 1u);
  EXPECT_EQ(fx_.decide().Requests().size(), 4u) << "one classification and three presence questions";
  EXPECT_EQ((*gate)->Spend().calls, 3);
  EXPECT_EQ(kinds->Spend().calls, 1);
  // A failed preview is not saved either.
  fx_.chat().Push(ChatReply("words"));
  fx_.chat().Push(ChatReply("words"));
  pub = PreviewStageOneSceneClaims(base::Background(), **gate, *kinds, fx_.root(), scenes_[1], fx_.Provider(),
                                   fx_.registry());
  ASSERT_FALSE(pub.ok());
  EXPECT_EQ(pub.error().message().rfind("scene extraction failed and was not saved: unparseable response", 0), 0u);
  EXPECT_EQ(PublicationOf(pub.error())->calls.size(), 2u);
  EXPECT_EQ(snapshot(fx_.root()), before);
}

TEST_F(ProducerTest, MockOnEveryScene) {
  keepExtractedKinds kinds;
  unmeasuredPresence gate;
  auto mock = std::make_shared<mock::MockProvider>();
  const size_t runs_before = fx_.Ledger().runs.size();
  for (const std::string& scene : scenes_) {
    base::Result<StageOneScenePublication> pub = publish(scene, gate, kinds, mock);
    ASSERT_TRUE(pub.ok()) << scene << ": " << pub.error().message();
    std::vector<tolq::StageOneSceneAttempt> a = fx_.Attempts(scene);
    // Exactly one attempt means the mock's reply was accepted at the first try in every scene.
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].facets.entities, "complete");
    EXPECT_EQ(a[0].facets.relations, "complete");
    EXPECT_TRUE(a[0].entity_appearance_ids->empty() && a[0].reference_ids->empty());
  }
  tolq::Ledger ledger = fx_.Ledger();
  ASSERT_EQ(ledger.runs.size(), runs_before + scenes_.size()) << "inference runs only";
  for (size_t i = runs_before; i < ledger.runs.size(); ++i) {
    EXPECT_EQ(ledger.runs[i].calls, 1);
    EXPECT_EQ(ledger.runs[i].provider, "mock");
  }
  for (const std::string& scene : scenes_) {
    base::Result<StageOneScenePublication> again = publish(scene, gate, kinds, mock);
    EXPECT_TRUE(!again.ok() && base::Is(again.error(), ErrSceneAlreadyExtracted())) << scene;
  }
  base::Result<int64_t> left = StageOneScenesToExtract(base::Background(), fx_.root(), scenes_);
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, 0);
  base::Result<std::vector<std::string>> findings = AuditStage1Presence(base::Background(), fx_.root(), fx_.record());
  ASSERT_TRUE(findings.ok()) << findings.error().message();
  // This test adds only inference runs, so it gives the audit no presence answers to object to.
  EXPECT_TRUE(findings->empty());
  // The mock's extraction completes none of the sample's cases.
  CaseSet set = SampleScreenplayCases();
  base::Result<Stage1CaseCoverage> cov =
      CheckStage1CaseCoverage(base::Background(), fx_.root(), set.name, set.sha256, set.cases);
  ASSERT_TRUE(cov.ok()) << cov.error().message();
  EXPECT_TRUE(cov->complete.empty());
  std::string report = FormatCaseCoverage(*cov);
  // The heading is left out altogether when no case is complete.
  EXPECT_EQ(report.find("Complete:"), std::string::npos);
  EXPECT_NE(report.find("DEFECT OM01: missing: object `handset` on line 245"), std::string::npos) << report;
  EXPECT_NE(report.find("DEFECT OM01: missing relation candidate: Martin keys the handset"), std::string::npos);
}

// The radio-room scene with Erin bound, then the sample re-imported with
// another of its lines changed: the bound claim survives the re-import.
class ReimportMendTest : public ProducerTest {
 protected:
  void SetUp() override {
    // The base SetUp has to come first, since it fills scenes_, which is used below.
    ProducerTest::SetUp();
    StandIn::DecisionRules rules = fx_.Rules();
    // Well above the 0.9 cutoff, so both Erin appearances are recorded and bound.
    rules.presence["Erin"] = answer("present", {{"present", 0.99}, {"mentioned", 0.01}});
    fx_.decide().SetDecisionRules(rules);
    auto gate = NewMeasuredPresence(fx_.Client(), fx_.record());
    ASSERT_TRUE(gate.ok());
    gate_ = *gate;
    fx_.chat().Push(ChatReply(
        R"({"entities":[{"name":"Erin","entity_kind":"individual","presence":"present"}],"objects":[],"locations":[],"relations":[]})"));
    base::Result<StageOneScenePublication> first = publish(scenes_[1], *gate_, kinds_, fx_.Provider());
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_EQ(first->bound, 2);
    fx_.Reimport(55, "He finally looks at her. A long, long beat. Then he pats the stool beside him.");
    // Read again because the tests must use the scene ids of the re-imported sample, and claimsOf
    // filters by them.
    scenes_ = fx_.SceneIDs();
    survivors_ = claimsOf(scenes_[1]);
    ASSERT_FALSE(survivors_.empty()) << "the re-import keeps the bound claims";
  }

  std::vector<std::string> claimsOf(const std::string& scene) {
    base::Result<tolq::Extraction> x = tolq::ReadExtraction(base::Background(), fx_.root());
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_TRUE(x.ok());
    std::vector<std::string> ids;
    for (const auto& a : x->entity_appearances) {
      if (a.scene_id == scene) ids.push_back(a.id);
    }
    return ids;
  }

  std::shared_ptr<MeasuredPresence> gate_;
  keepExtractedKinds kinds_;
  std::vector<std::string> survivors_;
};

TEST_F(ReimportMendTest, AnEditedSceneWithABoundClaimCommitsAgain) {
  // The new reply names no entity at all, so any entity id in the resulting attempt must have come
  // from the surviving claims.
  fx_.chat().Push(ChatReply(
      R"({"entities":[],"objects":[{"name":"the folder","evidence_span_ids":["L40C2"]}],"locations":[],"relations":[]})"));
  base::Result<StageOneScenePublication> pub = publish(scenes_[1], *gate_, kinds_, fx_.Provider());
  ASSERT_TRUE(pub.ok()) << pub.error().message();
  std::vector<tolq::StageOneSceneAttempt> a = fx_.Attempts(scenes_[1]);
  ASSERT_EQ(a.size(), 2u);
  // The new attempt takes over the ids of the claims that outlived the re-import. Completion
  // compares an attempt's ids with the scene's records, and a missing survivor would show up as
  // claimSetMismatch.
  EXPECT_EQ(*a[1].entity_appearance_ids, survivors_);
  ASSERT_EQ(a[1].object_appearance_ids->size(), 1u);
  base::Result<tolq::StageOneCompletion> report = tolq::ReadStageOneCompletion(base::Background(), fx_.root());
  ASSERT_TRUE(report.ok()) << report.error().message();
  for (const auto& r : report->scenes) {
    if (r.scene_id != scenes_[1]) continue;
    EXPECT_EQ(std::count(r.reasons.begin(), r.reasons.end(), "claimSetMismatch"), 0);
  }
}

TEST_F(ReimportMendTest, AFailedAttemptKeepingEarlierClaimsIsNotRetriedOnTheSameSource) {
  // A single reply is enough. A contract violation normally leads to a second run, but here that
  // run is refused before it reaches the chat.
  fx_.chat().Push(ChatReply(R"({"entities":[]})"));
  base::Result<StageOneScenePublication> pub = publish(scenes_[1], *gate_, kinds_, fx_.Provider());
  ASSERT_FALSE(pub.ok());
  const std::string plain =
      "scene " + scenes_[1] + ": its failed attempt keeps earlier claims; retry after the source changes";
  EXPECT_EQ(pub.error().message(), plain) << "the in-run re-run meets the refusal";
  ASSERT_NE(PublicationOf(pub.error()), nullptr);
  // Set even though the second run was refused, because it was started.
  EXPECT_TRUE(PublicationOf(pub.error())->retried);
  std::vector<tolq::StageOneSceneAttempt> a = fx_.Attempts(scenes_[1]);
  // One attempt from SetUp and the failed one from this publish; the refused second run stores
  // none.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].failure->code, "contract_violation");
  EXPECT_EQ(*a[1].entity_appearance_ids, survivors_);
  EXPECT_EQ(fx_.ChatRequests().size(), 2u);
  base::Result<StageOneScenePublication> later = publish(scenes_[1], *gate_, kinds_, fx_.Provider());
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error().message(), plain);
  // The two refusals stay distinct: this scene is blocked until its source changes, not settled,
  // and callers can tell the difference by the error's identity.
  EXPECT_FALSE(base::Is(later.error(), ErrSceneAlreadyExtracted()));
  EXPECT_EQ(fx_.ChatRequests().size(), 2u);
}

TEST_F(ProducerTest, AuditFindsARunUnderAnOlderPolicy) {
  // A gate on a changed record: the older policy kept at 0.8.
  ::providercatalog::MeasuredModel older = fx_.record();
  older.policy_version = "z4e-brickfixture-presence-v0";
  older.cutoff = 0.8;
  StandIn::DecisionRules rules = fx_.Rules();
  // 0.85 passes the older cutoff of 0.8 but would fail the measured 0.9, so the answer is kept
  // only under the changed record.
  rules.presence["Erin"] = answer("present", {{"present", 0.85}, {"mentioned", 0.15}});
  fx_.decide().SetDecisionRules(rules);
  auto gate = NewMeasuredPresence(fx_.Client(), older);
  ASSERT_TRUE(gate.ok());
  keepExtractedKinds kinds;
  fx_.chat().Push(ChatReply(
      R"({"entities":[{"name":"Erin","entity_kind":"individual","presence":"present"}],"objects":[],"locations":[],"relations":[]})",
      0.0));
  ASSERT_TRUE(publish(scenes_[1], **gate, kinds, fx_.Provider()).ok());
  // The inference run is appended last, so it is the one at the back.
  EXPECT_EQ(fx_.Ledger().runs.back().cost_micros, std::optional<int64_t>(0)) << "a chat cost of 0 is recorded";
  base::Result<std::vector<std::string>> findings = AuditStage1Presence(base::Background(), fx_.root(), fx_.record());
  ASSERT_TRUE(findings.ok()) << findings.error().message();
  // Held in a local because run points into its vector and is read after the loop.
  const tolq::Ledger ledger = fx_.Ledger();
  const tolq::LedgerRun* run = nullptr;
  for (const auto& r : ledger.runs) {
    if (r.presence) run = &r;
  }
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(*findings,
            std::vector<std::string>{"run " + run->id +
                                     " answered under policy z4e-brickfixture-presence-v0 at cutoff 0.8, not "
                                     "the measured record z4e-brickfixture-presence-v1 at 0.9"});
}

}  // namespace
}  // namespace tools::bot::stage1
