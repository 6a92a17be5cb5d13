// The ledger's JSON form (byte for byte, both omission rules, strict
// decoding) and its base validation.
#include "tolqprotocol/ledger/ledger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/fileio.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

using ::testing::HasSubstr;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function that returns void.
// After a failed read the empty text goes on to the caller, with the failure already recorded.
std::string RichFixture() {
  auto path = std::filesystem::path(ZARNU_TESTDATA_DIR) / "ledger_rich.json";
  base::Result<std::string> bytes = base::ReadFile(path.string());
  EXPECT_TRUE(bytes.ok()) << bytes.error().message();
  return bytes.ok() ? *bytes : "";
}

// A base::Error is true when something failed. On failure this still returns whatever was decoded,
// so tests check list sizes before they index.
Ledger DecodeRich() {
  Ledger ledger;
  base::Error err = jsonx::Unmarshal(RichFixture(), &ledger);
  EXPECT_FALSE(err) << err.message();
  return ledger;
}

// Encodes without added white space. A failed encoding is recorded and gives "", which then also
// fails to match the expected JSON.
template <class T>
std::string Compact(const T& value) {
  base::Result<std::string> r = jsonx::Marshal(value);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : "";
}

// Follows one document through two trips: fixture to records to indented text, then compact text
// to new records and back to both forms. The field checks after that catch what a round trip
// cannot, such as two members bound to each other's names.
TEST(LedgerJsonTest, RichLedgerRoundTripsByteForByte) {
  const std::string fixture = RichFixture();
  Ledger ledger = DecodeRich();

  base::Result<std::string> indented = jsonx::MarshalIndent(ledger, "  ");
  ASSERT_TRUE(indented.ok()) << indented.error().message();
  // The encoder ends without a line break but the fixture file ends with one, so it is added
  // before comparing.
  EXPECT_EQ(*indented + "\n", fixture);

  // The compact form reads back to the same document (extension values keep
  // the text they were read from, so compare encodings).
  const std::string compact = Compact(ledger);
  // A new object, so that nothing from the first decoding can hide a member lost in the compact
  // form.
  Ledger again;
  ASSERT_FALSE(jsonx::Unmarshal(compact, &again));
  EXPECT_EQ(Compact(again), compact);
  EXPECT_EQ(*jsonx::MarshalIndent(again, "  ") + "\n", fixture);

  // Members land in the fields they name.
  ASSERT_EQ(ledger.runs.size(), 3u);
  // Run 0 holds a written 0 and run 1 has no cost at all. A plain integer would read both as 0 and
  // lose the difference on writing.
  EXPECT_EQ(ledger.runs[0].cost_micros, std::optional<int64_t>(0));
  EXPECT_EQ(ledger.runs[1].cost_micros, std::nullopt);
  EXPECT_EQ(ledger.runs[0].prompt_tokens, 1200);
  EXPECT_EQ(ledger.runs[0].completion_tokens, 34);
  ASSERT_TRUE(ledger.runs[0].presence.has_value());
  const PresenceAnswer& answer = ledger.runs[0].presence->answers.at(0);
  EXPECT_EQ(answer.subject.line_number, 12);
  EXPECT_EQ(answer.subject.start_byte, 0);
  // Offsets count bytes, not characters: "MARÍA" has five letters, but Í takes two bytes in UTF-8,
  // so the phrase covers bytes 0 to 6 with the end excluded.
  EXPECT_EQ(answer.subject.end_byte, 6);
  EXPECT_EQ(answer.subject.source_phrase, "MARÍA");
  EXPECT_EQ(ledger.runs[0].presence->cutoff, 0.85);
  EXPECT_TRUE(ledger.runs[2].classification.has_value());
  ASSERT_EQ(ledger.actions.size(), 4u);
  // value() throws when the decision is missing, which gtest reports as a failure of this test.
  const LedgerModelDecision& md = ledger.actions[0].model_decision.value();
  EXPECT_EQ(md.same_threshold, 0.8);
  EXPECT_EQ(md.same_probability, 0.88);
  EXPECT_EQ(md.candidate_evidence.size(), 2u);
  EXPECT_EQ(md.context.size(), 1u);
  EXPECT_EQ(ledger.actions[1].model_decision->question, "kind");
  EXPECT_FALSE(ledger.actions[3].proposal.has_value());
  ASSERT_EQ(ledger.changes.size(), 3u);
  // The three references hold different numbers (8, 10 and 6), so a mix-up between any two of
  // these members would show.
  EXPECT_EQ(ledger.changes[2].parent_seq, 8);
  EXPECT_EQ(ledger.changes[2].action_seq, 10);
  EXPECT_EQ(ledger.changes[2].restored_from_seq, 6);
  EXPECT_EQ(ledger.outcomes.at(0).change_seq, 8);
  EXPECT_EQ(ledger.outcomes.at(1).attempt_id, "change_01J0ABCDEFGHJKMNPQRSTVWXK9");
}

// Every record with nothing set shows which members are always written (as
// "", 0, false, {}, [] or a nested record) and which are left out.
TEST(LedgerJsonTest, EmptyRecordsWriteOnlyTheAlwaysWrittenMembers) {
  // The empty source span nested in three of the records below. It is a std::string because +
  // cannot join two raw literals; neighbouring literals are merged before + is applied.
  const std::string span = R"({"lineNumber":0,"lineText":"","startByte":0,"endByte":0,"sourcePhrase":""})";
  // The rows hold finished text because every record has its own type; Compact has already run for
  // all of them when the loop starts.
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // Empty lists differ by record: Ledger drops its own, while PresenceRun and ClassificationRun
  // keep "answers":[]. A zero threshold or cutoff is written as 0, without a fraction. A new
  // always-written member has to be added to its row here.
  const Case cases[] = {
      {"Ledger", Compact(Ledger{}), R"({"schemaVersion":""})"},
      {"LedgerEntity", Compact(LedgerEntity{}), R"({"id":"","type":"","sourceKey":""})"},
      {"LedgerAdjudication", Compact(LedgerAdjudication{}), R"({"at":""})"},
      {"LedgerRun", Compact(LedgerRun{}), R"({"seq":0,"id":"","at":"","producer":"","provider":"","model":""})"},
      {"LedgerAction", Compact(LedgerAction{}),
       R"({"seq":0,"at":"","actor":"","kind":"","target":{"kind":"","id":""}})"},
      {"LedgerProposal", Compact(LedgerProposal{}), R"({"kind":"","id":"","sourceDigest":""})"},
      {"LedgerModelDecision", Compact(LedgerModelDecision{}),
       R"({"runId":"","candidateId":"","choice":"","probabilities":{},"provider":"","requestedModel":"",)"
       R"("predicateVersion":"","policyVersion":"","sameThreshold":0,"sameProbability":0,)"
       R"("evidenceAssemblyVersion":"","primaryReportDigest":"","holdoutReportDigest":"","sourceHash":"",)"
       R"("subject":)" +
           span + R"(,"candidateEvidence":[],"proposalDigest":""})"},
      {"LedgerChange", Compact(LedgerChange{}),
       R"({"seq":0,"id":"","at":"","kind":"","actor":"","snapshot":{"path":"","digest":""}})"},
      {"LedgerOutcome", Compact(LedgerOutcome{}), R"({"seq":0,"at":"","actionSeq":0,"status":""})"},
      {"PresenceRun", Compact(PresenceRun{}),
       R"({"policyVersion":"","reportedProvider":"","build":"","predicateVersion":"",)"
       R"("evidenceAssemblyVersion":"","cutoff":0,"primaryReportDigest":"","holdoutReportDigest":"",)"
       R"("answers":[]})"},
      {"PresenceAnswer", Compact(PresenceAnswer{}),
       R"({"sceneId":"","name":"","subject":)" + span + R"(,"choice":"","probabilities":{},"present":false})"},
      {"ClassificationRun", Compact(ClassificationRun{}), R"({"questionVersion":"","answers":[]})"},
      {"ClassificationAnswer", Compact(ClassificationAnswer{}),
       R"({"sceneId":"","subject":)" + span + R"(,"extractedKind":"","choice":"","probabilities":{}})"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all differing records by name.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(LedgerJsonTest, PresentZeroCostIsWrittenAndAbsentNestedRecordsAreLeftOut) {
  LedgerRun run;
  run.cost_micros = 0;
  run.presence = PresenceRun{};
  // "calls" stands between these two members in the table, so finding them side by side also shows
  // that its 0 was left out.
  EXPECT_THAT(Compact(run), HasSubstr(R"("costMicros":0,"presence":{"policyVersion":"")"));
  LedgerAction action;
  // Assigning a default record makes the optional present. Presence alone decides whether it is
  // written, even with nothing set inside.
  action.proposal = LedgerProposal{};
  EXPECT_THAT(Compact(action), HasSubstr(R"("proposal":{"kind":"","id":"","sourceDigest":""})"));
}

TEST(LedgerJsonTest, ExtensionsAreWrittenInNameOrderWithValuesKeptAsRead) {
  LedgerEntity entity;
  ASSERT_FALSE(jsonx::Unmarshal(
      R"({"id":"x","type":"scene","sourceKey":"k","extensions":{"b":{"y":1.50,"x":[ ]},"a":null}})", &entity));
  // The map puts "a" before "b", but inside the value of "b" the member y stays ahead of x and
  // 1.50 keeps its last zero. Only the space in [ ] goes, since the compact form drops white
  // space. A null value is kept, not treated as absent.
  EXPECT_EQ(Compact(entity),
            R"({"id":"x","type":"scene","sourceKey":"k","extensions":{"a":null,"b":{"y":1.50,"x":[]}}})");
}

// Covers malformed input at several depths. Duplicate names are refused even inside extensions,
// whose values are otherwise free.
TEST(LedgerJsonTest, StrictDecodingRefusals) {
  struct Case {
    const char* name;
    std::string json;
    std::string want;  // a part of the decoder's message
  };
  // Integers are judged by how they are written, not by value: 2.0 is refused although it equals
  // 2. An optional integer follows the same rule.
  const Case cases[] = {
      {"repeated top-level member", R"({"schemaVersion":"tolq.ledger.v3","schemaVersion":"x"})",
       R"(duplicate member name "schemaVersion")"},
      {"repeated member deep in a run", R"({"runs":[{"seq":1,"presence":{"answers":[{"name":"a","name":"b"}]}}]})",
       R"(duplicate member name "name")"},
      {"repeated key in extensions", R"({"actions":[{"extensions":{"k":1,"k":2}}]})", R"(duplicate member name "k")"},
      {"fraction in a sequence number", R"({"changes":[{"seq":1.5}]})", "number 1.5 is not an integer"},
      {"integral fraction in a count", R"({"runs":[{"calls":2.0}]})", "number 2.0 is not an integer"},
      {"fraction in an optional cost", R"({"runs":[{"costMicros":0.5}]})", "number 0.5 is not an integer"},
      {"text where a record belongs", R"({"actions":[{"target":"change_1"}]})", "cannot decode JSON string"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that members decoded before one row's error cannot reach the
    // next.
    Ledger ledger;
    base::Error err = jsonx::Unmarshal(c.json, &ledger);
    // ASSERT stops here if decoding succeeds, as there would be no message to compare.
    ASSERT_TRUE(err) << c.name;
    EXPECT_THAT(err.message(), HasSubstr(c.want)) << c.name;
  }
}

// Unknown members are skipped without an error, both at the top ("future") and inside a change
// ("later"). Reading and rewriting therefore loses them, unlike names under "extensions". The
// empty "runs" list also vanishes, by the omission rule.
TEST(LedgerJsonTest, UnknownMembersAreDroppedOnDecoding) {
  Ledger ledger;
  ASSERT_FALSE(jsonx::Unmarshal(
      R"({"future":{"a":1},"schemaVersion":"tolq.ledger.v3","runs":[],"changes":[{"seq":1,"later":true}]})", &ledger));
  EXPECT_EQ(Compact(ledger),
            R"({"schemaVersion":"tolq.ledger.v3","changes":[{"seq":1,"id":"","at":"","kind":"","actor":"",)"
            R"("snapshot":{"path":"","digest":""}}]})");
}

// A small ledger that passes every rule, for the table of base checks (the
// v3 rules have their own table in ledger_v3_test.cpp).
Ledger BaseLedger() {
  Ledger l;
  l.schema_version = "tolq.ledger.v3";
  l.entities.resize(2);
  l.entities[0].id = "scene_1";
  l.entities[0].type = "scene";
  l.entities[0].source_key = "k1";
  l.entities[1].id = "character_1";
  l.entities[1].type = "character";
  l.entities[1].source_key = "k2";
  l.entities[1].adjudications.resize(2);
  l.entities[1].adjudications[0].at = "2024-01-01T00:00:00Z";
  l.entities[1].adjudications[1].at = "2024-01-02T00:00:00Z";
  // Runs take 1 and 2 and actions take 3 and 4, so no sequence number occurs twice in the ledger.
  for (int64_t seq : {1, 2}) {
    // The reference is good only until the next emplace_back, which may move the elements, so each
    // pass takes a new one.
    LedgerRun& r = l.runs.emplace_back();
    r.seq = seq;
    // The fixed part after "run_" has 25 characters and the digit makes 26, the length of a ULID.
    // A two-digit number would make it too long.
    r.id = "run_01J0ABCDEFGHJKMNPQRSTVWXR" + std::to_string(seq);
    r.at = "2024-01-03T00:00:00Z";
    r.producer = "stage1";
    r.provider = "local";
    r.model = "judge";
  }
  for (int64_t seq : {3, 4}) {
    LedgerAction& a = l.actions.emplace_back();
    a.seq = seq;
    a.at = "2024-01-04T00:00:00Z";
    a.actor = "kim";
    a.actor_type = "person";
    a.kind = "refuse";
    a.target.kind = "entity";
    a.target.id = "entapp_1";
    // Repeats the kind and id of the target above. Designated initializers must follow the order
    // in which the struct declares its members.
    a.proposal = LedgerProposal{.kind = "entity",
                                .id = "entapp_1",
                                .source_digest = "sha256:" + std::string(64, 'a'),
                                .equivalence_digest = "sha256:" + std::string(64, 'b')};
  }
  return l;
}

// Each edit starts from a ledger that passes, so the expected sentence can only come from that
// edit. Rows that break two rules fix which one is reported first.
TEST(LedgerValidateTest, BaseRulesInCheckOrder) {
  struct Case {
    const char* name;
    std::function<void(Ledger&)> edit;
    std::string want;  // the sentence after the sentinel; empty for no error
  };
  // The base check for a sequence number refuses only 0, as unset. That is why -3 gets past it and
  // is reported by the later sequence rule instead.
  const Case cases[] = {
      {"valid", [](Ledger&) {}, ""},
      {"schema version only",
       [](Ledger& l) {
         // Replaces the whole ledger, showing that empty lists pass and the schema version alone
         // is enough.
         l = Ledger();
         l.schema_version = "tolq.ledger.v3";
       },
       ""},
      {"missing schema version", [](Ledger& l) { l.schema_version.clear(); }, "ledger.schemaVersion is required"},
      {"earlier schema version", [](Ledger& l) { l.schema_version = "tolq.ledger.v2"; },
       R"(unsupported ledger schema version "tolq.ledger.v2")"},
      {"schema version in other case", [](Ledger& l) { l.schema_version = "TOLQ.ledger.v3"; },
       R"(unsupported ledger schema version "TOLQ.ledger.v3")"},
      {"schema checked before entities",
       [](Ledger& l) {
         l.schema_version = "v3";
         l.entities[0].id.clear();
       },
       R"(unsupported ledger schema version "v3")"},
      {"entity without id", [](Ledger& l) { l.entities[1].id.clear(); }, "entities[1].id is required"},
      {"entity without type", [](Ledger& l) { l.entities[0].type.clear(); }, "entities[0].type is required"},
      {"entity type checked before source key",
       [](Ledger& l) {
         // Type names are case-sensitive, so "Scene" is refused, and it is reported ahead of the
         // empty source key.
         l.entities[1].type = "Scene";
         l.entities[1].source_key.clear();
       },
       R"(entities[1].type "Scene" is not one of the four RFC 0015 §3 values)"},
      {"entity type of another record", [](Ledger& l) { l.entities[0].type = "object"; },
       R"(entities[0].type "object" is not one of the four RFC 0015 §3 values)"},
      {"entity without source key", [](Ledger& l) { l.entities[0].source_key.clear(); },
       "entities[0].sourceKey is required"},
      {"adjudication without time", [](Ledger& l) { l.entities[1].adjudications[1].at.clear(); },
       "entities[1].adjudications[1].at is required"},
      {"run without seq", [](Ledger& l) { l.runs[1].seq = 0; }, "runs[1].seq is required"},
      {"negative run seq passes the base checks and fails the v3 sequence rule", [](Ledger& l) { l.runs[0].seq = -3; },
       "ledger v3 has an invalid or duplicate sequence -3"},
      {"run without id", [](Ledger& l) { l.runs[0].id.clear(); }, "runs[0].id is required"},
      {"run without time", [](Ledger& l) { l.runs[0].at.clear(); }, "runs[0].at is required"},
      {"run without producer", [](Ledger& l) { l.runs[0].producer.clear(); }, "runs[0].producer is required"},
      {"run without provider", [](Ledger& l) { l.runs[1].provider.clear(); }, "runs[1].provider is required"},
      {"run without model", [](Ledger& l) { l.runs[0].model.clear(); }, "runs[0].model is required"},
      {"run id checked before its model",
       [](Ledger& l) {
         l.runs[0].model.clear();
         l.runs[0].id.clear();
       },
       "runs[0].id is required"},
      {"action without seq", [](Ledger& l) { l.actions[0].seq = 0; }, "actions[0].seq is required"},
      {"action without time", [](Ledger& l) { l.actions[1].at.clear(); }, "actions[1].at is required"},
      {"action without actor", [](Ledger& l) { l.actions[0].actor.clear(); }, "actions[0].actor is required"},
      {"action without target id", [](Ledger& l) { l.actions[1].target.id.clear(); },
       "actions[1].target.id is required"},
      {"runs are examined before actions",
       [](Ledger& l) {
         // The edits are made in the reverse of the checking order, so the result cannot come from
         // the order of editing.
         l.actions[0].actor.clear();
         l.runs[1].id.clear();
       },
       "runs[1].id is required"},
      {"entities are examined before runs",
       [](Ledger& l) {
         l.runs[0].seq = 0;
         l.entities[1].source_key.clear();
       },
       "entities[1].sourceKey is required"},
      {"a later entity is reached after the earlier ones pass",
       [](Ledger& l) {
         // Entity 0 still passes. Within entity 1 its own id is examined before its adjudications,
         // so the missing time is not the one reported.
         l.entities[1].adjudications[0].at.clear();
         l.entities[1].id.clear();
       },
       "entities[1].id is required"},
  };
  for (const Case& c : cases) {
    // A new ledger for each row keeps the edits from adding up.
    Ledger ledger = BaseLedger();
    c.edit(ledger);
    coretest::ExpectNonconformSentence(ledger.Validate(), c.want, c.name);
  }
}

TEST(LedgerValidateTest, RichFixturePassesEveryRule) {
  Ledger ledger = DecodeRich();
  // Both entry points are tried, the method and the function that takes a pointer; the pointer
  // form is what allows the null case in the next test.
  EXPECT_FALSE(ledger.Validate());
  EXPECT_FALSE(ValidateLedger(&ledger));
}

TEST(LedgerValidateTest, NoLedgerAtAll) {
  base::Error err = ValidateLedger(nullptr);
  EXPECT_EQ(err.message(), "tolq: document does not conform: ledger is nil");
  // Checks the error's identity as well as its text, since callers can test for ErrNotConform with
  // base::Is without reading the message.
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
}

TEST(LedgerDocumentTest, StampSetsTheSchemaVersionAndTheOnlyMemberIsWritten) {
  Ledger ledger;
  // Starts from a version that validation refuses, so the test shows that Stamp replaces an
  // existing value and does not merely fill an empty one.
  ledger.schema_version = "tolq.ledger.v2";
  ledger.Stamp();
  EXPECT_EQ(ledger.schema_version, "tolq.ledger.v3");
  EXPECT_FALSE(ledger.Validate());
  EXPECT_EQ(Compact(ledger), R"({"schemaVersion":"tolq.ledger.v3"})");
}

// The ledger used here passes validation in an earlier test, so the refusal is not about its
// contents. The package path does not exist, yet the message speaks of the required transaction
// and not of a missing directory.
TEST(LedgerDocumentTest, PackageEvidenceAlwaysRefusesAHandleSave) {
  Ledger ledger = DecodeRich();
  base::Error err = ledger.ValidatePackageEvidence(base::Background(), "/nonexistent/package");
  EXPECT_EQ(err.message(), "tolq: document does not conform: the ledger requires a package story-data transaction");
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
}

}  // namespace
}  // namespace tolq
