// Location decisions on ledger actions: the checks through the v3 rules of a
// small ledger (a table of single changes, each with the whole message of
// the first rule it breaks), the run check alone, an action that carries
// both kinds of decision, and the member's JSON round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/ledger/ledger_testing.h"
#include "tolqprotocol/ledger/location_decision_checks.h"
#include "tolqprotocol/ledger/proposal_digests.h"

namespace tolq {
namespace {

constexpr char kAt[] = "2024-05-01T10:00:00Z";
// The prefixes matter: the evidence check wants "run_" on the run and "location_" on the
// candidate. The target is the id of the proposal being answered, not of a place, so using kTarget
// as a candidate must fail.
const std::string kRun = "run_01J0ABCDEFGHJKMNPQRSTVWXR1";
const std::string kCandidate = "location_01J0ABCDEFGHJKMNPQRSTVWXN2";
const std::string kTarget = "locapp_01J0ABCDEFGHJKMNPQRSTVWXA1";

// Gives 7 characters of prefix and 64 digits, 71 in all. The digit tells the digests apart, and
// passing one from 0-9 or a-f keeps the result well formed.
std::string Digest(char hex) { return "sha256:" + std::string(64, hex); }

// A decision with complete evidence that binds the subject to the candidate.
LedgerLocationDecision Decision() {
  LedgerLocationDecision d;
  d.run_id = kRun;
  d.candidate_location_id = kCandidate;
  d.choice = "same";
  // The four answers add up to 1, and "same" leads with 0.9, above the threshold of 0.8 set below,
  // so the decision supports an "accept".
  d.probabilities = {{"same", 0.9}, {"related", 0.05}, {"neither", 0.03}, {"unresolved", 0.02}};
  d.provider = "local";
  d.requested_model = "judge";
  d.predicate_version = "same-place-v1";
  d.policy_version = "policy-3";
  d.same_threshold = 0.8;
  // Has to be the very number stored under "same" in the map, since the two are compared without a
  // tolerance.
  d.same_probability = 0.9;
  d.evidence_assembly_version = "ea-1";
  d.primary_report_digest = Digest('1');
  d.holdout_report_digest = Digest('2');
  d.source_hash = Digest('5');
  // Bytes 5 up to but not including 12 of the heading are "KITCHEN", the place name without "INT.
  // " or the time of day.
  d.subject = ledgertest::Span(20, "INT. KITCHEN - NIGHT", 5, 12);
  d.candidate_evidence = {ledgertest::Span(3, "INT. KITCHEN - DAY", 5, 12)};
  // Computed from the source hash, subject and candidate, so it must come after they are set.
  // Changing one of them later without computing this again makes the decision fail its proposal
  // check.
  d.proposal_digest =
      LocationIdentityEvidenceDigest(d.source_hash, d.subject, "existing", kCandidate, "")->source_digest;
  return d;
}

// A run at seq 2 and the model's acceptance at seq 8 of the location
// proposal kTarget, carrying Decision().
Ledger SmallLedger() {
  Ledger l;
  l.schema_version = std::string(kLedgerSchemaVersion);
  LedgerRun& r = l.runs.emplace_back();
  // Lower than the action's seq of 8, as the run must come before the decision it produced.
  // Provider and model below repeat the decision's "local" and "judge" for the same check.
  r.seq = 2;
  r.id = kRun;
  r.at = kAt;
  r.producer = "stage1";
  r.provider = "local";
  r.model = "judge";
  LedgerAction& a = l.actions.emplace_back();
  a.seq = 8;
  a.at = kAt;
  a.actor = "judge";
  a.actor_type = "model";
  a.kind = "accept";
  a.target = {.kind = "location", .id = kTarget};
  // Has to be assigned before the proposal, which reads its source digest out of this decision.
  // The two digests must be equal for the action to count as an answer to its own proposal.
  a.location_decision = Decision();
  a.proposal = LedgerProposal{.kind = "location",
                              .id = kTarget,
                              .source_digest = a.location_decision->proposal_digest,
                              .equivalence_digest = Digest('e')};
  return l;
}

LedgerAction& TheAction(Ledger& l) { return l.actions.front(); }
// Dereferences the optional, so it may only be called while the action still carries a decision; a
// case that resets the member must not use it afterwards.
LedgerLocationDecision& TheDecision(Ledger& l) { return *l.actions.front().location_decision; }

// Sets the distribution and the "same" probability together.
void Distribute(Ledger& l, const std::string& choice, double same, double related, double neither, double unresolved) {
  // Writing both places from one argument keeps the exact match between them, so a case that uses
  // this gets past that check and reaches the later rule it is about. The four numbers still have
  // to add up to 1 unless the sum is what is tested.
  LedgerLocationDecision& d = TheDecision(l);
  d.choice = choice;
  d.probabilities = {{"same", same}, {"related", related}, {"neither", neither}, {"unresolved", unresolved}};
  d.same_probability = same;
}

struct Case {
  const char* name;
  // Applied to a fresh valid ledger, so it should break one rule and leave the rules checked
  // earlier intact.
  std::function<void(Ledger&)> edit;
  std::string want;  // the sentence after the conformance prefix; empty for a valid ledger
};

TEST(LocationDecisionTest, ThroughTheV3Rules) {
  // NaN is false in every ordered comparison, so a range check written as "below 0 or above 1"
  // would let it through; the NaN cases hold the checks to refusing it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The 8 is the seq that SmallLedger gives the action.
  const std::string mismatched = "v3 action 8 has mismatched location decision proposal";
  const std::string incomplete = "incomplete location model decision evidence";
  const std::string distribution = "location model distribution does not match same probability";
  const std::string no_run = "location model decision has no matching earlier inference run";
  // The groups follow the order of the checks, since only the first failure is reported. Several
  // cases are chosen so that one rule alone can catch them: the fifth entry has probability 0 and
  // leaves the sum unchanged, and 0.95 + 0.06 - 0.01 + 0 is still 1 despite the negative answer.
  // The sums of 1.0000005 and 1.00001 lie either side of the tolerance of 1e-6, while 0.9000001
  // against 0.9 fails because that comparison has no tolerance.
  const Case cases[] = {
      {"a complete acceptance", [](Ledger&) {}, ""},
      {"no decision, whatever the kind",
       [](Ledger& l) {
         // Without a decision the location check returns at once, so an actor and a kind it would
         // otherwise reject do no harm.
         TheAction(l).location_decision.reset();
         TheAction(l).actor_type = "person";
         TheAction(l).kind = "split";
       },
       ""},
      // The action must be the model's answer to its own location proposal.
      {"a person's action", [](Ledger& l) { TheAction(l).actor_type = "person"; }, mismatched},
      {"a split", [](Ledger& l) { TheAction(l).kind = "split"; }, mismatched},
      {"another target kind", [](Ledger& l) { TheAction(l).target.kind = "entity"; }, mismatched},
      {"a proposal of another kind", [](Ledger& l) { TheAction(l).proposal->kind = "identity"; }, mismatched},
      {"a proposal of another id, same digest",
       [](Ledger& l) { TheAction(l).proposal->id = "locapp_01J0ABCDEFGHJKMNPQRSTVWXA2"; }, mismatched},
      {"another proposal digest", [](Ledger& l) { TheDecision(l).proposal_digest = Digest('6'); }, mismatched},
      // Complete evidence.
      {"a run id of another kind", [](Ledger& l) { TheDecision(l).run_id = "change_01J0ABCDEFGHJKMNPQRSTVWXR1"; },
       incomplete},
      {"a candidate that is no location", [](Ledger& l) { TheDecision(l).candidate_location_id = kTarget; },
       incomplete},
      {"an unknown choice", [](Ledger& l) { TheDecision(l).choice = "Same"; }, incomplete},
      {"a blank provider", [](Ledger& l) { TheDecision(l).provider = " \xc2\xa0"; }, incomplete},
      {"no requested model", [](Ledger& l) { TheDecision(l).requested_model = ""; }, incomplete},
      {"a blank policy version", [](Ledger& l) { TheDecision(l).policy_version = "\t"; }, incomplete},
      {"upper-case digest digits",
       [](Ledger& l) { TheDecision(l).holdout_report_digest = "sha256:" + std::string(64, 'A'); }, incomplete},
      {"a digest of 70 characters",
       [](Ledger& l) { TheDecision(l).primary_report_digest = "sha256:" + std::string(63, '1'); }, incomplete},
      {"no candidate evidence", [](Ledger& l) { TheDecision(l).candidate_evidence.clear(); }, incomplete},
      {"a threshold above one", [](Ledger& l) { TheDecision(l).same_threshold = 1.5; }, incomplete},
      {"a NaN probability of same", [nan](Ledger& l) { TheDecision(l).same_probability = nan; }, incomplete},
      {"an infinite threshold", [inf](Ledger& l) { TheDecision(l).same_threshold = inf; }, incomplete},
      // The distribution.
      {"five entries", [](Ledger& l) { TheDecision(l).probabilities["maybe"] = 0; }, distribution},
      {"same differs from its probability", [](Ledger& l) { TheDecision(l).same_probability = 0.9000001; },
       distribution},
      {"the choice is not in the distribution",
       [](Ledger& l) {
         // Swapping "related" for "other" keeps four entries, the sum of 1 and the matching "same"
         // of 0.1, so the count and probability checks pass and only the lookup of the choice can
         // fail.
         Distribute(l, "related", 0.1, 0.8, 0.05, 0.05);
         TheDecision(l).probabilities.erase("related");
         TheDecision(l).probabilities["other"] = 0.8;
         TheAction(l).kind = "refuse";
       },
       "location model choice is absent from its distribution"},
      {"an answer above the choice",
       [](Ledger& l) {
         // The answers are looked at in order: "same" at 0.1 and "related" at 0.4 pass, then
         // "neither" at 0.45 exceeds the choice's 0.4 and is the one named.
         Distribute(l, "related", 0.1, 0.4, 0.45, 0.05);
         TheAction(l).kind = "refuse";
       },
       "invalid location model probability for neither"},
      {"a negative answer", [](Ledger& l) { Distribute(l, "same", 0.95, 0.06, -0.01, 0); },
       "invalid location model probability for neither"},
      {"a NaN answer", [nan](Ledger& l) { Distribute(l, "same", 0.9, nan, 0.05, 0.05); },
       "invalid location model probability for related"},
      {"a tie at the top",
       [](Ledger& l) {
         // An answer may equal the choice's probability but not exceed it, so 0.4 against 0.4
         // passes. The kind becomes "refuse" because "accept" would fail the verdict with
         // "related" chosen.
         Distribute(l, "related", 0.4, 0.4, 0.1, 0.1);
         TheAction(l).kind = "refuse";
       },
       ""},
      {"a sum of 1.0000005", [](Ledger& l) { Distribute(l, "same", 0.9000005, 0.05, 0.03, 0.02); }, ""},
      {"a sum of 1.00001", [](Ledger& l) { Distribute(l, "same", 0.90001, 0.05, 0.03, 0.02); },
       "location model probabilities do not sum to one"},
      {"a subject span the proposal was not made from", [](Ledger& l) { TheDecision(l).subject.start_byte = 4; },
       "location model proposal does not match its source span and candidate"},
      // The verdict.
      {"certain acceptance at a threshold of one",
       [](Ledger& l) {
         // The threshold is inclusive: 1 against 1 is enough.
         Distribute(l, "same", 1, 0, 0, 0);
         TheDecision(l).same_threshold = 1;
       },
       ""},
      {"acceptance below the threshold", [](Ledger& l) { Distribute(l, "same", 0.79, 0.11, 0.05, 0.05); },
       "location model binding is not supported by its choice and pinned threshold"},
      {"acceptance of another choice",
       [](Ledger& l) {
         // Here "same" at 0.3 does clear the lowered threshold of 0.2, so the refusal comes from
         // the choice alone and shows that reaching the threshold is not sufficient.
         Distribute(l, "unresolved", 0.3, 0.1, 0.1, 0.5);
         TheDecision(l).same_threshold = 0.2;
       },
       "location model binding is not supported by its choice and pinned threshold"},
      {"a refusal that chose same", [](Ledger& l) { TheAction(l).kind = "refuse"; },
       "location model refusal needs a distinct-place choice"},
      {"a refusal that chose neither",
       [](Ledger& l) {
         // "neither" leads with 0.7 and is one of the two choices that support a refusal; the
         // threshold for "same" plays no part.
         Distribute(l, "neither", 0.1, 0.1, 0.7, 0.1);
         TheAction(l).kind = "refuse";
       },
       ""},
      {"unresolved, whatever the choice", [](Ledger& l) { TheAction(l).kind = "unresolved"; }, ""},
      // The run.
      {"a run the ledger lacks", [](Ledger& l) { l.runs.front().id = "run_01J0ABCDEFGHJKMNPQRSTVWXR9"; }, no_run},
      {"a run of another provider", [](Ledger& l) { l.runs.front().provider = "cloud"; }, no_run},
      {"a run of another model", [](Ledger& l) { TheDecision(l).model = "judge-q4"; }, no_run},
      {"the answering model is the run's",
       [](Ledger& l) {
         // Once "model" is filled in it is compared with the run instead of the requested model,
         // so the run has to change with it although "judge" was asked for.
         TheDecision(l).model = "judge-q4";
         l.runs.front().model = "judge-q4";
       },
       ""},
      {"a run after the action", [](Ledger& l) { l.runs.front().seq = 10; }, no_run},
  };
  // Each case starts from its own ledger, so no edit carries over to the next. An empty want
  // expects the ledger to validate.
  for (const Case& c : cases) {
    Ledger l = SmallLedger();
    c.edit(l);
    coretest::ExpectNonconformSentence(l.Validate(), c.want, c.name);
  }
}

TEST(LocationDecisionTest, TheRunMustComeFirst) {
  LedgerRun run;
  // Equal to the action seq passed below, which must fail: the run has to be strictly earlier.
  // With 7 the same run passes.
  run.seq = 8;
  run.id = kRun;
  run.provider = "local";
  run.model = "judge";
  coretest::ExpectNonconformSentence(validateLocationDecisionRun(Decision(), 8, run),
                                     "location model decision has no matching earlier inference run", "same seq");
  run.seq = 7;
  EXPECT_FALSE(validateLocationDecisionRun(Decision(), 8, run));
  // Calls the verdict check directly, because through validateV3LocationDecision a "link" would
  // already be turned down as a mismatched proposal.
  coretest::ExpectNonconformSentence(validateLocationDecisionVerdict(Decision(), "link"),
                                     "invalid location model decision action", "link");
}

TEST(LocationDecisionTest, AnActionWithBothDecisionsPassesBothChecks) {
  // A model decision of the location question on the same action, bound to
  // the same proposal.
  auto withBoth = [] {
    Ledger l = SmallLedger();
    // This is a copy, so the two decisions can be damaged separately afterwards.
    TheAction(l).model_decision = LocationDecisionAsModelDecision(TheDecision(l));
    return l;
  };
  coretest::ExpectNonconformSentence(withBoth().Validate(), "", "both valid");
  Ledger bad_location = withBoth();
  // Only the location decision loses its evidence; the model decision copied earlier keeps its own
  // and stays valid.
  TheDecision(bad_location).candidate_evidence.clear();
  coretest::ExpectNonconformSentence(bad_location.Validate(), "incomplete location model decision evidence",
                                     "the location decision fails");
  Ledger bad_model = withBoth();
  // The distribution still says 0.9 for "same". The expected message has "its same probability",
  // where the location check says "same probability", and so tells which of the two checks failed.
  TheAction(bad_model).model_decision->same_probability = 0.5;
  coretest::ExpectNonconformSentence(bad_model.Validate(),
                                     "location model distribution does not match its same probability",
                                     "the model decision fails");
}

TEST(LocationDecisionTest, TheMemberSurvivesALoadAndASave) {
  Ledger l = SmallLedger();
  // These members are empty in Decision() and would be left out; filling them makes the round trip
  // cover them as well.
  TheDecision(l).reported_provider = "local-gw";
  TheDecision(l).generation_id = "gen-7";
  TheDecision(l).context = {ledgertest::Span(19, "She turns.", 0, 3)};
  base::Result<std::string> bytes = jsonx::MarshalIndent(l, "  ");
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // The six spaces before the closing quote's neighbours are not checked, but the eight before
  // each key are: two for every level through the ledger, its actions, the action and the
  // decision. It also pins the first two keys to the order of the field table.
  EXPECT_NE(
      bytes->find("\"locationDecision\": {\n        \"runId\": \"" + kRun + "\",\n        \"candidateLocationId\""),
      std::string::npos)
      << *bytes;
  Ledger read;
  ASSERT_FALSE(jsonx::Unmarshal(*bytes, &read));
  ASSERT_TRUE(TheAction(read).location_decision.has_value());
  // The defaulted comparison covers every member, so one missing from the field table would show
  // here if its value differs from the default.
  EXPECT_EQ(TheDecision(read), TheDecision(l));
  // Saving what was loaded must give the same bytes, which also catches a change in key order or
  // number formatting between the two saves.
  EXPECT_EQ(*jsonx::MarshalIndent(read, "  "), *bytes);

  // The members left out when empty are left out.
  Ledger plain = SmallLedger();
  // Only the decision is written, not the whole ledger, so a key of the same name on another
  // record cannot be mistaken for one of its own.
  std::string text = *jsonx::Marshal(TheDecision(plain));
  for (const char* absent : {"reportedProvider", "\"model\"", "generationId", "context"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
}  // namespace tolq
