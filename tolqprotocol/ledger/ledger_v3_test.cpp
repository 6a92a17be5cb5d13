// The v3 rules of the ledger: one valid ledger that uses every kind of
// record, and a table of single mutations of it, each with the exact
// sentence of the first rule it breaks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/ledger/ledger_testing.h"
#include "tolqprotocol/ledger/proposal_digests.h"

namespace tolq {
namespace {

// Actions and changes share this one time, which lets the endpoint link of change 20 agree with
// action 18; that rule compares the two as text.
constexpr char kAt[] = "2024-05-01T10:00:00Z";

// An identifier: the prefix and 26 ULID characters ending in n.
std::string ID(std::string_view prefix, int n) { return base::Sprintf("%s01J0ABCDEFGHJKMNPQRST%05d", prefix, n); }

// Repeats one lower-case hexadecimal digit 64 times, so Digest('7') and Digest('8') are well
// formed and differ. The cases that need a digest in upper case build the text by hand, from 'E'
// or 'C'.
std::string Digest(char hex) { return "sha256:" + std::string(64, hex); }

// Path and digest come from the same digit and therefore name the same object. A case breaks that
// by taking the path of Snapshot('d') for a change whose digest is made of 'c'.
LedgerSnapshotReference Snapshot(char hex) {
  return {.path = "history/snapshots/sha256/" + std::string(64, hex) + ".json", .digest = Digest(hex)};
}

using ledgertest::Span;

// Leaves tokens, cost and calls at their defaults; a caller that adds presence answers must raise
// calls to cover them. The provider and model are the ones Decision puts into a model decision.
LedgerRun MakeRun(int64_t seq, int n) {
  LedgerRun r;
  r.seq = seq;
  r.id = ID("run_", n);
  r.at = kAt;
  r.producer = "stage1";
  r.provider = "local";
  r.model = "judge";
  return r;
}

LedgerAction Action(int64_t seq, std::string actor_type, std::string kind, std::string target_kind,
                    std::string target_id) {
  LedgerAction a;
  a.seq = seq;
  a.at = kAt;
  // Anyone but a model acts as "kim", the actor Change also uses, so the link action and its
  // change name the same actor.
  a.actor = actor_type == "model" ? "judge" : "kim";
  a.actor_type = std::move(actor_type);
  a.kind = std::move(kind);
  a.target = {.kind = std::move(target_kind), .id = std::move(target_id)};
  return a;
}

// Takes the proposal's ID from the target, because links and model decisions must propose for the
// record they target. The target has to be set before the call.
void Propose(LedgerAction& a, std::string kind, std::string source_digest, std::string equivalence_digest) {
  a.proposal = LedgerProposal{.kind = std::move(kind),
                              .id = a.target.id,
                              .source_digest = std::move(source_digest),
                              .equivalence_digest = std::move(equivalence_digest)};
}

// A model decision with complete evidence; the caller sets the question's
// own members.
LedgerModelDecision Decision(const std::string& run_id) {
  LedgerModelDecision d;
  d.run_id = run_id;
  d.provider = "local";
  d.requested_model = "judge";
  d.predicate_version = "pred-1";
  d.policy_version = "policy-1";
  d.evidence_assembly_version = "ea-1";
  d.primary_report_digest = Digest('1');
  d.holdout_report_digest = Digest('2');
  d.source_hash = Digest('5');
  // Bytes 5 to 12 of the heading are "KITCHEN": "INT. " fills bytes 0 to 4 and the name has seven
  // letters. The candidate evidence cuts the same word from another heading.
  d.subject = Span(20, "INT. KITCHEN - NIGHT", 5, 12);
  d.candidate_evidence = {Span(3, "INT. KITCHEN - DAY", 5, 12)};
  return d;
}

// Binds d to a's proposal through its recomputed digests.
void Answer(LedgerAction& a, LedgerModelDecision d, const ProposalDigestPair& digests) {
  // The source digest goes into the decision and the proposal alike, since ValidateV3ModelDecision
  // requires them to be equal. The digests are computed by the caller, so the decision's subject
  // and candidate must be final before the call.
  d.proposal_digest = digests.source_digest;
  Propose(a, a.target.kind, digests.source_digest, digests.equivalence_digest);
  a.model_decision = std::move(d);
}

// Does not set restored_from_seq; a restore change gets it from the caller. An action of 0 makes a
// change that applies no decision and so needs no landed outcome.
LedgerChange Change(int64_t seq, int n, std::string kind, int64_t parent, int64_t action, char snapshot) {
  return {.seq = seq,
          .id = ID("change_", n),
          .at = kAt,
          .kind = std::move(kind),
          .actor = "kim",
          .parent_seq = parent,
          .snapshot = Snapshot(snapshot),
          .action_seq = action};
}

// The default change of 0 suits "failed" and "unapplied", which may not name a change. A failed
// outcome still needs its attempt_id and reason from the caller.
LedgerOutcome Outcome(int64_t seq, int64_t action, std::string status, int64_t change = 0) {
  LedgerOutcome o;
  o.seq = seq;
  o.at = kAt;
  o.action_seq = action;
  o.status = std::move(status);
  o.change_seq = change;
  return o;
}

// Every array and kind of record, numbered in even steps so that each odd
// number is free for a mutation:
//   runs       2 presence, 4 classification
//   actions    8 model accept (location)   14 model refuse (kind)
//             18 person link               24 person restore of change 6
//             32 model refuse (object)     34 model unresolved (relation)
//             40 person split
//   changes    6 import, 10 merge (8), 16 adjudication, 20 endpointLink (18),
//             28 restore (24, from 6), 36 adjudication, 42 identityCorrection (40)
//   outcomes  12 landed 8/10, 22 landed 18/20, 26 failed 24, 30 landed 24/28,
//             38 unapplied 8, 44 landed 40/42
Ledger ValidLedger() {
  Ledger l;
  l.schema_version = std::string(kLedgerSchemaVersion);

  // presence_run must not be used once the second run is added, because growing the vector may
  // move its elements. The same holds for the actions below, where a block ends the scope of each
  // reference before the next action is added.
  LedgerRun& presence_run = l.runs.emplace_back(MakeRun(2, 1));
  // Two calls cover the single answer below; with 0 calls the run is refused for holding more
  // answers than calls.
  presence_run.calls = 2;
  presence_run.presence = PresenceRun{.policy_version = "presence-p1",
                                      .reported_provider = "local",
                                      .build = "judge-q4",
                                      .predicate_version = "present-v2",
                                      .evidence_assembly_version = "ea-1",
                                      .cutoff = 0.85,
                                      .primary_report_digest = Digest('1'),
                                      .holdout_report_digest = Digest('2'),
                                      .answers = {}};
  // Bytes 0 to 6 are "MARÍA": five letters, with two UTF-8 bytes for the Í. The probability of 0.9
  // for "present" lies above the cutoff of 0.85, in line with present = true, and the model
  // repeats the run's build.
  presence_run.presence->answers.push_back({.scene_id = ID("scene_", 1),
                                            .name = "MARÍA",
                                            .subject = Span(12, "MARÍA enters.", 0, 6),
                                            .choice = "present",
                                            .probabilities = {{"absent", 0.1}, {"present", 0.9}},
                                            .reported_provider = "local",
                                            .model = "judge-q4",
                                            .present = true});
  LedgerRun& classification_run = l.runs.emplace_back(MakeRun(4, 2));
  classification_run.calls = 1;
  classification_run.classification =
      ClassificationRun{.question_version = "class-v1", .reported_provider = "", .answers = {}};
  // Bytes 4 to 8 are "lamp". The four probabilities add up to one: 0.01 + 0.04 + 0.9 + 0.05.
  classification_run.classification->answers.push_back(
      {.scene_id = ID("scene_", 1),
       .subject = Span(15, "The lamp flickers.", 4, 8),
       .extracted_kind = "object",
       .choice = "object",
       .probabilities = {{"character", 0.01}, {"none", 0.04}, {"object", 0.9}, {"place", 0.05}}});

  {
    // The acceptance rests on "same" having 0.9 against a threshold of 0.8; raising the threshold
    // to 0.95 is one of the mutations. The decision's run is number 2, earlier than action 8, as
    // it must be.
    LedgerAction& a = l.actions.emplace_back(Action(8, "model", "accept", "location", ID("locapp_", 1)));
    LedgerModelDecision d = Decision(ID("run_", 1));
    d.candidate_id = ID("location_", 1);
    d.choice = "same";
    d.probabilities = {{"same", 0.9}, {"related", 0.05}, {"neither", 0.03}, {"unresolved", 0.02}};
    d.same_threshold = 0.8;
    d.same_probability = 0.9;
    // The digest is computed from the same span and candidate that the decision holds, so changing
    // either afterwards breaks the match.
    Answer(a, d, *LocationIdentityEvidenceDigest(d.source_hash, d.subject, "existing", d.candidate_id, ""));
  }
  {
    LedgerAction& a = l.actions.emplace_back(Action(14, "model", "refuse", "entity", ID("entapp_", 1)));
    LedgerModelDecision d = Decision(ID("run_", 2));
    // An entity target needs the question named; the other decisions here leave it unset and are
    // told apart by their target kind.
    d.question = "kind";
    d.candidate_id = "object";
    // Choosing another kind goes with "refuse"; one of the mutations turns the action into an
    // "accept" and the same evidence no longer supports it.
    d.choice = "object";
    d.probabilities = {{"character", 0.01}, {"place", 0.05}, {"object", 0.9}, {"none", 0.04}};
    d.same_threshold = 0.5;
    d.same_probability = 0.9;
    // Set before the digest is computed below: it replaces the kitchen heading from Decision with
    // the word "lamp", the span that run 4 classified.
    d.subject = Span(15, "The lamp flickers.", 4, 8);
    d.candidate_evidence.clear();
    Answer(a, d, *KindEvidenceDigest(d.source_hash, d.subject, "object"));
  }
  {
    LedgerAction& a = l.actions.emplace_back(Action(18, "person", "link", "relation", ID("relation_", 1)));
    Propose(a, "relation", Digest('7'), Digest('8'));
    // Differs from the source digest made of '7', which is what makes this a transition;
    // Digest('7') here would be refused.
    a.refined_proposal_digest = Digest('9');
  }
  // The target is the ID of change 6, the import. The action carries no proposal, as a restore
  // must not.
  l.actions.push_back(Action(24, "person", "restore", "change", ID("change_", 1)));
  {
    LedgerAction& a = l.actions.emplace_back(Action(32, "model", "refuse", "identity", ID("objapp_", 1)));
    LedgerModelDecision d = Decision(ID("run_", 1));
    d.candidate_id = ID("object_", 1);
    d.choice = "different";
    d.probabilities = {{"same", 0.1}, {"different", 0.8}, {"unresolved", 0.1}};
    d.same_threshold = 0.7;
    // Here same_probability records the 0.1 given to "same", not the 0.8 of the choice. It lies
    // below the threshold of 0.7, and the action refuses.
    d.same_probability = 0.1;
    Answer(a, d, *ObjectIdentityEvidenceDigest(d.source_hash, d.subject, "existing", d.candidate_id, "", "", ""));
  }
  {
    LedgerAction& a = l.actions.emplace_back(Action(34, "model", "unresolved", "relation", ID("relation_", 2)));
    LedgerModelDecision d = Decision(ID("run_", 2));
    d.candidate_id = ID("relation_", 3);
    d.choice = "unresolved";
    // No answer reaches the threshold of 0.7: "supported" has 0.3 and the choice itself 0.5.
    d.probabilities = {{"supported", 0.3}, {"unsupported", 0.2}, {"unresolved", 0.5}};
    d.same_threshold = 0.7;
    d.same_probability = 0.3;
    // The relation question recomputes no digest; any well-formed one serves.
    Answer(a, d, {.source_digest = Digest('c'), .equivalence_digest = Digest('d')});
  }
  {
    LedgerAction& a = l.actions.emplace_back(Action(40, "person", "split", "identity", ID("objapp_", 2)));
    Propose(a, "identity", Digest('e'), Digest('f'));
  }

  // The parent of a change is the number of the one pushed before it, so the changes must stay in
  // this order. The last two numbers of a call are the parent and the applied action.
  l.changes.push_back(Change(6, 1, "import", 0, 0, 'a'));
  l.changes.push_back(Change(10, 2, "merge", 6, 8, 'b'));
  l.changes.push_back(Change(16, 3, "adjudication", 10, 0, 'c'));
  l.changes.push_back(Change(20, 4, "endpointLink", 16, 18, 'd'));
  // Applies action 24 and goes back to change 6, so it repeats that change's snapshot digit 'a'.
  // The source number has to be set separately on the next line.
  l.changes.push_back(Change(28, 5, "restore", 20, 24, 'a'));
  l.changes.back().restored_from_seq = 6;
  l.changes.push_back(Change(36, 6, "adjudication", 28, 0, 'e'));
  l.changes.push_back(Change(42, 7, "identityCorrection", 36, 40, 'f'));

  l.outcomes.push_back(Outcome(12, 8, "landed", 10));
  l.outcomes.push_back(Outcome(22, 18, "landed", 20));
  // Action 24 first fails at 26 and then lands at 30, which is allowed because the failure names
  // an attempt that did not become a change: the committed IDs end in 1 to 7, this one in 99.
  l.outcomes.push_back(Outcome(26, 24, "failed"));
  l.outcomes.back().attempt_id = ID("change_", 99);
  l.outcomes.back().reason = "disk full";
  l.outcomes.push_back(Outcome(30, 24, "landed", 28));
  // Action 8 already landed at 12; the rules permit a further "unapplied" outcome for it.
  l.outcomes.push_back(Outcome(38, 8, "unapplied"));
  l.outcomes.push_back(Outcome(44, 40, "landed", 42));
  return l;
}

// The records of ValidLedger by "seq", for the mutations.
LedgerAction& ActionAt(Ledger& l, int64_t seq) {
  // Searches by the present number, so a mutation that renumbers a record cannot find it again
  // under the old one. The reference is good until the vector grows or loses elements.
  for (LedgerAction& a : l.actions) {
    if (a.seq == seq) return a;
  }
  // ADD_FAILURE marks the test as failed but does not return, so the function still needs a record
  // to hand back.
  ADD_FAILURE() << "no action " << seq;
  return l.actions.front();
}
LedgerChange& ChangeAt(Ledger& l, int64_t seq) {
  for (LedgerChange& c : l.changes) {
    if (c.seq == seq) return c;
  }
  ADD_FAILURE() << "no change " << seq;
  return l.changes.front();
}
LedgerOutcome& OutcomeAt(Ledger& l, int64_t seq) {
  for (LedgerOutcome& o : l.outcomes) {
    if (o.seq == seq) return o;
  }
  ADD_FAILURE() << "no outcome " << seq;
  return l.outcomes.front();
}

struct Case {
  const char* name;
  std::function<void(Ledger&)> edit;
  std::string want;  // the whole message; empty for a valid ledger
};

// The text that stands ahead of a Nonconform sentence. An error wrapped with a run's number has
// that number in front of it, so such cases write "v3 run 2: " before NC.
std::string NC(std::string_view sentence) { return "tolq: document does not conform: " + std::string(sentence); }

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Built anew for every case, so edits do not add up.
    Ledger ledger = ValidLedger();
    c.edit(ledger);
    // Goes through Validate and not ValidateV3 directly, so the base checks run as well, and they
    // run first.
    coretest::ExpectConformance(ledger.Validate(), c.want, c.name);
  }
}

// These edits must leave the ledger valid and mark where the rules stop: gaps in the numbers,
// repeated failures and unread notes.
TEST(LedgerV3Test, ValidLedgersPass) {
  RunCases({
      {"every kind of record", [](Ledger&) {}, ""},
      {"a lone import change",
       [](Ledger& l) {
         // A ledger without runs, actions or outcomes is valid because the single import has no
         // parent and applies nothing, so no landed outcome is due.
         Ledger only;
         only.schema_version = l.schema_version;
         only.changes.push_back(Change(1, 1, "import", 0, 0, 'a'));
         l = only;
       },
       ""},
      {"wide gaps between sequence numbers", [](Ledger& l) { OutcomeAt(l, 44).seq = 1000; }, ""},
      {"failed attempts before the one that landed",
       [](Ledger& l) {
         // Number 27 is free, and index 3 is its place in the array, after outcome 26 and before
         // 30. The attempt ends in 98 since 99 belongs to the failure at 26.
         LedgerOutcome failed = Outcome(27, 24, "failed");
         failed.attempt_id = ID("change_", 98);
         failed.reason = "lock lost";
         l.outcomes.insert(l.outcomes.begin() + 3, failed);
       },
       ""},
      {"notes are never examined",
       [](Ledger& l) {
         ActionAt(l, 8).note = "\x01";
         OutcomeAt(l, 12).note = "unapplied";
       },
       ""},
  });
}

// All four arrays draw on one set of numbers, and the record reached later, in the order runs,
// actions, changes, outcomes, is the one refused. A repeat within one array is reported as a
// duplicate and not as bad order, because CheckSequence comes first.
TEST(LedgerV3Test, SequenceNumbers) {
  RunCases({
      {"a run's number reused by an outcome", [](Ledger& l) { OutcomeAt(l, 12).seq = 2; },
       NC("ledger v3 has an invalid or duplicate sequence 2")},
      {"an action's number reused by a change", [](Ledger& l) { ChangeAt(l, 10).seq = 8; },
       NC("ledger v3 has an invalid or duplicate sequence 8")},
      {"a run's number reused by an action", [](Ledger& l) { ActionAt(l, 8).seq = 4; },
       NC("ledger v3 has an invalid or duplicate sequence 4")},
      {"a negative run number", [](Ledger& l) { l.runs[0].seq = -3; },
       NC("ledger v3 has an invalid or duplicate sequence -3")},
      {"a change numbered zero", [](Ledger& l) { ChangeAt(l, 6).seq = 0; },
       NC("ledger v3 has an invalid or duplicate sequence 0")},
      {"an outcome numbered zero", [](Ledger& l) { OutcomeAt(l, 12).seq = 0; },
       NC("ledger v3 has an invalid or duplicate sequence 0")},
      {"the same number twice in one array", [](Ledger& l) { OutcomeAt(l, 22).seq = 12; },
       NC("ledger v3 has an invalid or duplicate sequence 12")},
  });
}

// Covers the run accounting and the errors that come from inside a presence or classification run,
// which carry the run's number in front. A cost of zero is the boundary that passes; -1 fails.
TEST(LedgerV3Test, Runs) {
  RunCases({
      {"runs out of order", [](Ledger& l) { l.runs[1].seq = 1; }, NC("v3 runs are not ordered")},
      {"a run's record is checked before its order",
       [](Ledger& l) {
         // Both faults are present: number 1 follows 2, and the question version is empty. The
         // second is reported because the order is compared last.
         l.runs[1].seq = 1;
         l.runs[1].classification->question_version.clear();
       },
       "v3 run 1: " + NC("classification run lacks its question version")},
      {"an identifier that is not a run ULID", [](Ledger& l) { l.runs[0].id = "run_1"; },
       NC("v3 run 2 has invalid or duplicate accounting")},
      {"a run identifier used twice", [](Ledger& l) { l.runs[1].id = l.runs[0].id; },
       NC("v3 run 4 has invalid or duplicate accounting")},
      {"negative prompt tokens", [](Ledger& l) { l.runs[1].prompt_tokens = -1; },
       NC("v3 run 4 has invalid or duplicate accounting")},
      {"negative completion tokens", [](Ledger& l) { l.runs[0].completion_tokens = -5; },
       NC("v3 run 2 has invalid or duplicate accounting")},
      {"negative calls", [](Ledger& l) { l.runs[1].calls = -1; }, NC("v3 run 4 has invalid or duplicate accounting")},
      {"a negative cost", [](Ledger& l) { l.runs[0].cost_micros = -1; },
       NC("v3 run 2 has invalid or duplicate accounting")},
      {"a present zero cost", [](Ledger& l) { l.runs[0].cost_micros = 0; }, ""},
      {"a presence run with more answers than calls", [](Ledger& l) { l.runs[0].calls = 0; },
       "v3 run 2: " + NC("presence run holds 1 answers for 0 calls")},
      {"a presence answer that contradicts its evidence",
       [](Ledger& l) { l.runs[0].presence->answers[0].model = "judge"; },
       "v3 run 2: " + NC("presence answer 0: present=true contradicts its evidence")},
      {"a classification answer with a bad kind",
       [](Ledger& l) { l.runs[1].classification->answers[0].extracted_kind = "none"; },
       "v3 run 4: " + NC(R"(classification answer 0: extracted kind "none" is not character, place or object)")},
  });
}

// In the first case 7 is a free number, so action 14 renumbered to it passes the duplicate check
// and fails for coming after 8. Split 40 carries no model decision, so a broken proposal there is
// the one fault.
TEST(LedgerV3Test, ActionShapes) {
  RunCases({
      {"actions out of order", [](Ledger& l) { ActionAt(l, 14).seq = 7; }, NC("v3 actions are not ordered")},
      {"no actor type", [](Ledger& l) { ActionAt(l, 18).actor_type.clear(); },
       NC("v3 action 18 has an invalid actor, kind, or target")},
      {"an unknown actor type", [](Ledger& l) { ActionAt(l, 18).actor_type = "Person"; },
       NC("v3 action 18 has an invalid actor, kind, or target")},
      {"an unknown action kind", [](Ledger& l) { ActionAt(l, 40).kind = "approve"; },
       NC("v3 action 40 has an invalid actor, kind, or target")},
      {"an unknown target kind", [](Ledger& l) { ActionAt(l, 40).target.kind = "scene"; },
       NC("v3 action 40 has an invalid actor, kind, or target")},
      {"no proposal", [](Ledger& l) { ActionAt(l, 40).proposal.reset(); },
       NC("v3 action 40 lacks a source-scoped proposal")},
      {"a proposal without an equivalence digest",
       [](Ledger& l) { ActionAt(l, 40).proposal->equivalence_digest.clear(); },
       NC("v3 action 40 lacks a source-scoped proposal")},
      {"a proposal digest in upper case",
       [](Ledger& l) { ActionAt(l, 40).proposal->source_digest = "sha256:" + std::string(64, 'E'); },
       NC("v3 action 40 lacks a source-scoped proposal")},
      {"a proposal of an unknown kind", [](Ledger& l) { ActionAt(l, 40).proposal->kind = "change"; },
       NC("v3 action 40 lacks a source-scoped proposal")},
      {"a proposal without an identifier", [](Ledger& l) { ActionAt(l, 40).proposal->id.clear(); },
       NC("v3 action 40 lacks a source-scoped proposal")},
      {"a restore with a proposal", [](Ledger& l) { Propose(ActionAt(l, 24), "entity", Digest('1'), Digest('2')); },
       NC("v3 restore action 24 must target a change without a proposal")},
      {"a restore of something other than a change", [](Ledger& l) { ActionAt(l, 24).target.kind = "entity"; },
       NC("v3 restore action 24 must target a change without a proposal")},
      {"a link whose refined digest is its source digest",
       [](Ledger& l) { ActionAt(l, 18).refined_proposal_digest = Digest('7'); },
       NC("v3 link action 18 lacks relation proposal transition")},
      {"a link without a refined digest", [](Ledger& l) { ActionAt(l, 18).refined_proposal_digest.clear(); },
       NC("v3 link action 18 lacks relation proposal transition")},
      {"a link with a malformed refined digest",
       [](Ledger& l) { ActionAt(l, 18).refined_proposal_digest = "sha256:9"; },
       NC("v3 link action 18 lacks relation proposal transition")},
      {"a link of a location",
       [](Ledger& l) {
         // Target and proposal are changed together so that they still agree; what fails is the
         // demand that a link be about a relation.
         ActionAt(l, 18).target.kind = "location";
         ActionAt(l, 18).proposal->kind = "location";
       },
       NC("v3 link action 18 lacks relation proposal transition")},
      {"a link whose proposal names another relation",
       [](Ledger& l) { ActionAt(l, 18).proposal->id = ID("relation_", 9); },
       NC("v3 link action 18 lacks relation proposal transition")},
      {"a refusal with a refined digest", [](Ledger& l) { ActionAt(l, 14).refined_proposal_digest = Digest('9'); },
       NC("non-link action 14 has a refined proposal")},
      {"a restore with a refined digest", [](Ledger& l) { ActionAt(l, 24).refined_proposal_digest = Digest('9'); },
       NC("non-link action 24 has a refined proposal")},
  });
}

// The noun in a mismatch message comes from the question found for the target. Where none fits, as
// for an entity without the "kind" question, it reads "model". Setting "unresolved" from 0.02 to
// 0.01 leaves a sum of 0.99.
TEST(LedgerV3Test, ModelDecisions) {
  RunCases({
      {"an entity target without the kind question",
       [](Ledger& l) { ActionAt(l, 14).model_decision->question.clear(); },
       NC("v3 action 14 has mismatched model decision proposal")},
      {"an unknown question", [](Ledger& l) { ActionAt(l, 8).model_decision->question = "place"; },
       NC("v3 action 8 has mismatched model decision proposal")},
      {"the kind question on a relation", [](Ledger& l) { ActionAt(l, 34).model_decision->question = "kind"; },
       NC("v3 action 34 has mismatched model decision proposal")},
      {"a person's action with model evidence", [](Ledger& l) { ActionAt(l, 8).actor_type = "person"; },
       NC("v3 action 8 has mismatched location decision proposal")},
      {"model evidence on a split",
       [](Ledger& l) {
         // The evidence of action 32 suits the identity target, so the question is found and the
         // message says "object"; a split is still not a verdict a model may give.
         ActionAt(l, 40).actor_type = "model";
         ActionAt(l, 40).model_decision = ActionAt(l, 32).model_decision;
       },
       NC("v3 action 40 has mismatched object decision proposal")},
      {"model evidence on a restore, which has no proposal",
       [](Ledger& l) {
         // A change target has no question, so the message falls back to "model".
         ActionAt(l, 24).actor_type = "model";
         ActionAt(l, 24).model_decision = ActionAt(l, 8).model_decision;
       },
       NC("v3 action 24 has mismatched model decision proposal")},
      {"a proposal of another kind than the target", [](Ledger& l) { ActionAt(l, 32).proposal->kind = "entity"; },
       NC("v3 action 32 has mismatched object decision proposal")},
      {"a proposal of another record than the target",
       [](Ledger& l) { ActionAt(l, 32).proposal->id = ID("objapp_", 9); },
       NC("v3 action 32 has mismatched object decision proposal")},
      {"a decision naming another proposal digest",
       [](Ledger& l) { ActionAt(l, 8).proposal->source_digest = Digest('3'); },
       NC("v3 action 8 has mismatched location decision proposal")},
      {"probabilities that do not sum to one",
       [](Ledger& l) { ActionAt(l, 8).model_decision->probabilities["unresolved"] = 0.01; },
       NC("location model probabilities do not sum to one")},
      {"evidence whose span is not the proposal's",
       [](Ledger& l) {
         LedgerAction& a = ActionAt(l, 8);
         // Moves the start from 5 to 4, onto the blank before "KITCHEN", while the digests still
         // describe the old span.
         a.model_decision->subject.start_byte = 4;
       },
       NC("location model proposal does not match its source span and candidate")},
      {"an acceptance below the pinned threshold",
       [](Ledger& l) { ActionAt(l, 8).model_decision->same_threshold = 0.95; },
       NC("location model binding is not supported by its choice and pinned threshold")},
      {"a kind reclassification taken as an acceptance", [](Ledger& l) { ActionAt(l, 14).kind = "accept"; },
       NC("kind model reclassification is not supported by its choice and pinned threshold")},
      {"a decision naming no run of the ledger",
       [](Ledger& l) { ActionAt(l, 8).model_decision->run_id = ID("run_", 9); },
       NC("location model decision has no matching earlier inference run")},
      {"a decision from another model than its run's",
       [](Ledger& l) { ActionAt(l, 32).model_decision->model = "judge-q4"; },
       NC("object model decision has no matching earlier inference run")},
      {"a decision whose run comes after it",
       [](Ledger& l) {
         // Run 41 is in order after run 4 and is indexed before any action is checked, so it is
         // found; it is refused because 41 is later than action 34.
         l.runs.push_back(MakeRun(41, 3));
         ActionAt(l, 34).model_decision->run_id = ID("run_", 3);
       },
       NC("relation model decision has no matching earlier inference run")},
  });
}

// Number 15 is free, so change 20 renumbered to it fails for its parent: 16 is not below 15. The
// re-import at 36 passes, since just the first change has to be an import.
TEST(LedgerV3Test, ChangeChain) {
  RunCases({
      {"a change numbered like an earlier record", [](Ledger& l) { ChangeAt(l, 16).seq = 14; },
       NC("ledger v3 has an invalid or duplicate sequence 14")},
      {"an identifier that is not a change ULID", [](Ledger& l) { ChangeAt(l, 10).id = "change_2"; },
       NC("v3 change 10 is invalid")},
      {"a change identifier used twice", [](Ledger& l) { ChangeAt(l, 10).id = ChangeAt(l, 6).id; },
       NC("v3 change 10 is invalid")},
      {"a change without a time", [](Ledger& l) { ChangeAt(l, 16).at.clear(); }, NC("v3 change 16 is invalid")},
      {"a change without an actor", [](Ledger& l) { ChangeAt(l, 16).actor.clear(); }, NC("v3 change 16 is invalid")},
      {"a change of action kind split", [](Ledger& l) { ChangeAt(l, 42).kind = "split"; },
       NC("v3 change 42 is invalid")},
      {"a change of action kind link", [](Ledger& l) { ChangeAt(l, 20).kind = "link"; }, NC("v3 change 20 is invalid")},
      {"a snapshot digest in upper case",
       [](Ledger& l) {
         // Both texts are in upper case and agree with each other, so the letter case is the sole
         // fault.
         ChangeAt(l, 16).snapshot = {.path = "history/snapshots/sha256/" + std::string(64, 'C') + ".json",
                                     .digest = "sha256:" + std::string(64, 'C')};
       },
       NC("v3 change 16 is invalid")},
      {"a snapshot path naming another digest", [](Ledger& l) { ChangeAt(l, 16).snapshot.path = Snapshot('d').path; },
       NC("v3 change 16 is invalid")},
      {"a snapshot path in another folder",
       [](Ledger& l) { ChangeAt(l, 16).snapshot.path = "history/blobs/sha256/" + std::string(64, 'c') + ".json"; },
       NC("v3 change 16 is invalid")},
      {"a first change that is an authored edit", [](Ledger& l) { ChangeAt(l, 6).kind = "authoredEdit"; },
       NC("first v3 change must be an import without a parent")},
      {"a first import that applies a decision", [](Ledger& l) { ChangeAt(l, 6).action_seq = 8; },
       NC("first v3 change must be an import without a parent")},
      {"a first import with a parent", [](Ledger& l) { ChangeAt(l, 6).parent_seq = 2; },
       NC("first v3 change must be an import without a parent")},
      {"a parent that is not the change before", [](Ledger& l) { ChangeAt(l, 16).parent_seq = 6; },
       NC("v3 change 16 breaks the committed change chain")},
      {"a change without a parent after the first", [](Ledger& l) { ChangeAt(l, 36).parent_seq = 0; },
       NC("v3 change 36 breaks the committed change chain")},
      {"a change numbered below its parent", [](Ledger& l) { ChangeAt(l, 20).seq = 15; },
       NC("v3 change 15 breaks the committed change chain")},
      {"a later re-import", [](Ledger& l) { ChangeAt(l, 36).kind = "import"; }, ""},
  });
}

// Restores from 36 and from 28 itself fail because neither is indexed when 28 is checked. Change
// 10 is indexed, but action 24 targets the ID of change 6. Action 41 follows 40 in order; the
// change whose ID ends in 7 exists but is numbered 42, later than the action.
TEST(LedgerV3Test, AppliedDecisionsRestoresAndLinks) {
  RunCases({
      {"applying an action that does not exist", [](Ledger& l) { ChangeAt(l, 16).action_seq = 15; },
       NC("v3 change 16 has no applicable preceding decision")},
      {"applying a refusal", [](Ledger& l) { ChangeAt(l, 16).action_seq = 14; },
       NC("v3 change 16 has no applicable preceding decision")},
      {"applying a later decision", [](Ledger& l) { ChangeAt(l, 10).action_seq = 40; },
       NC("v3 change 10 has no applicable preceding decision")},
      {"a restore change without its source", [](Ledger& l) { ChangeAt(l, 28).restored_from_seq = 0; },
       NC("v3 restore change 28 lacks its source and action")},
      {"a restore change without its action", [](Ledger& l) { ChangeAt(l, 28).action_seq = 0; },
       NC("v3 restore change 28 lacks its source and action")},
      {"a restore from a later change", [](Ledger& l) { ChangeAt(l, 28).restored_from_seq = 36; },
       NC("v3 restore change 28 names an unknown earlier state")},
      {"a restore from itself", [](Ledger& l) { ChangeAt(l, 28).restored_from_seq = 28; },
       NC("v3 restore change 28 names an unknown earlier state")},
      {"a restore from another change than its action names", [](Ledger& l) { ChangeAt(l, 28).restored_from_seq = 10; },
       NC("v3 restore change 28 names an unknown earlier state")},
      {"a restore change applying an acceptance", [](Ledger& l) { ChangeAt(l, 28).action_seq = 8; },
       NC("v3 restore change 28 names an unknown earlier state")},
      {"a non-restore change with a restore source", [](Ledger& l) { ChangeAt(l, 10).restored_from_seq = 6; },
       NC("non-restore change 10 names a restore source")},
      {"a non-restore change applying a restore", [](Ledger& l) { ChangeAt(l, 36).action_seq = 24; },
       NC("non-restore change 36 names a restore source")},
      {"an endpoint link by another actor", [](Ledger& l) { ChangeAt(l, 20).actor = "lee"; },
       NC("endpoint link action and change disagree")},
      {"an endpoint link at another time", [](Ledger& l) { ChangeAt(l, 20).at = "2024-05-01T10:00:01Z"; },
       NC("endpoint link action and change disagree")},
      {"an endpoint link applying no decision", [](Ledger& l) { ChangeAt(l, 16).kind = "endpointLink"; },
       NC("endpoint link action and change disagree")},
      {"an endpoint link applying an acceptance", [](Ledger& l) { ChangeAt(l, 10).kind = "endpointLink"; },
       NC("endpoint link action and change disagree")},
      {"a link applied by a merge", [](Ledger& l) { ChangeAt(l, 20).kind = "merge"; },
       NC("endpoint link action and change disagree")},
      {"a restore action of an unknown change",
       [](Ledger& l) { l.actions.push_back(Action(41, "person", "restore", "change", ID("change_", 50))); },
       NC("v3 restore action 41 names no earlier committed change")},
      {"a restore action of a later change",
       [](Ledger& l) { l.actions.push_back(Action(41, "person", "restore", "change", ID("change_", 7))); },
       NC("v3 restore action 41 names no earlier committed change")},
  });
}

// Outcome 46 repeats the landing of change 42 already recorded at 44. Erasing the first outcome
// removes the landing of change 10, and removing the last one that of 42; a missing landing is
// noticed after all outcomes have passed.
TEST(LedgerV3Test, Outcomes) {
  RunCases({
      {"an outcome without a time", [](Ledger& l) { OutcomeAt(l, 22).at.clear(); }, NC("v3 outcomes are not ordered")},
      {"outcomes out of order", [](Ledger& l) { OutcomeAt(l, 22).seq = 11; }, NC("v3 outcomes are not ordered")},
      {"an outcome of an unknown action", [](Ledger& l) { OutcomeAt(l, 38).action_seq = 9; },
       NC("v3 outcome 38 has no applicable preceding decision")},
      {"an outcome of a refusal", [](Ledger& l) { OutcomeAt(l, 38).action_seq = 14; },
       NC("v3 outcome 38 has no applicable preceding decision")},
      {"an outcome of a later decision", [](Ledger& l) { OutcomeAt(l, 12).action_seq = 40; },
       NC("v3 outcome 12 has no applicable preceding decision")},
      {"two landed outcomes for one change", [](Ledger& l) { l.outcomes.push_back(Outcome(46, 40, "landed", 42)); },
       NC("landed v3 outcome 46 has no matching committed change")},
      {"landed on a change that applied another decision", [](Ledger& l) { OutcomeAt(l, 12).change_seq = 20; },
       NC("landed v3 outcome 12 has no matching committed change")},
      {"landed without a change", [](Ledger& l) { OutcomeAt(l, 12).change_seq = 0; },
       NC("landed v3 outcome 12 has no matching committed change")},
      {"landed with a reason", [](Ledger& l) { OutcomeAt(l, 12).reason = "late"; },
       NC("landed v3 outcome 12 has no matching committed change")},
      {"landed with an attempt", [](Ledger& l) { OutcomeAt(l, 30).attempt_id = ID("change_", 97); },
       NC("landed v3 outcome 30 has no matching committed change")},
      {"landed before its change",
       [](Ledger& l) {
         // An outcome of the merge numbered before the merge change.
         l.outcomes.insert(l.outcomes.begin(), Outcome(9, 8, "landed", 10));
       },
       NC("landed v3 outcome 9 has no matching committed change")},
      {"a failure whose attempt is a committed change",
       [](Ledger& l) { OutcomeAt(l, 26).attempt_id = ChangeAt(l, 28).id; },
       NC("failed v3 outcome 26 needs an attempt and reason, and no change")},
      {"two failures with one attempt",
       [](Ledger& l) {
         // A copy of the failure at 26 with the free number 27, inserted in its place before 30,
         // so the repeated attempt ID is the sole fault.
         LedgerOutcome again = OutcomeAt(l, 26);
         again.seq = 27;
         l.outcomes.insert(l.outcomes.begin() + 3, again);
       },
       NC("failed v3 outcome 27 needs an attempt and reason, and no change")},
      {"a failure without a reason", [](Ledger& l) { OutcomeAt(l, 26).reason.clear(); },
       NC("failed v3 outcome 26 needs an attempt and reason, and no change")},
      {"a failure with an attempt that is no change ID", [](Ledger& l) { OutcomeAt(l, 26).attempt_id = "attempt-1"; },
       NC("failed v3 outcome 26 needs an attempt and reason, and no change")},
      {"a failure naming a change", [](Ledger& l) { OutcomeAt(l, 26).change_seq = 28; },
       NC("failed v3 outcome 26 needs an attempt and reason, and no change")},
      {"unapplied with a reason", [](Ledger& l) { OutcomeAt(l, 38).reason = "stale"; },
       NC("unapplied v3 outcome 38 cannot name a change or error")},
      {"unapplied naming a change", [](Ledger& l) { OutcomeAt(l, 38).change_seq = 10; },
       NC("unapplied v3 outcome 38 cannot name a change or error")},
      {"an unknown status", [](Ledger& l) { OutcomeAt(l, 38).status = "Landed"; },
       NC(R"(v3 outcome 38 has invalid status "Landed")")},
      {"an applied acceptance that never landed", [](Ledger& l) { l.outcomes.erase(l.outcomes.begin()); },
       NC("v3 change 10 has no landed application outcome")},
      {"an applied split that never landed", [](Ledger& l) { l.outcomes.pop_back(); },
       NC("v3 change 42 has no landed application outcome")},
      {"the first unlanded change is reported",
       [](Ledger& l) {
         // Drops the outcomes of changes 42 and 20. The landing check walks the changes in order
         // and stops at 20.
         l.outcomes.pop_back();
         l.outcomes.erase(l.outcomes.begin() + 1);
       },
       NC("v3 change 20 has no landed application outcome")},
  });
}

// Plants two faults in each case, belonging to two different steps, and expects the message of the
// earlier step. Reordering the calls in ValidateV3 would change which one is reported.
TEST(LedgerV3Test, StepsRunInOrder) {
  RunCases({
      {"runs before actions",
       [](Ledger& l) {
         ActionAt(l, 8).actor_type.clear();
         l.runs[1].calls = -1;
       },
       NC("v3 run 4 has invalid or duplicate accounting")},
      {"actions before changes",
       [](Ledger& l) {
         ChangeAt(l, 6).kind = "merge";
         ActionAt(l, 40).proposal.reset();
       },
       NC("v3 action 40 lacks a source-scoped proposal")},
      {"changes before restore actions",
       [](Ledger& l) {
         // ID 50 belongs to no change, so the restore action is faulty too, but that is tested
         // after the whole walk over the changes.
         l.actions.push_back(Action(41, "person", "restore", "change", ID("change_", 50)));
         ChangeAt(l, 42).actor.clear();
       },
       NC("v3 change 42 is invalid")},
      {"restore actions before outcomes",
       [](Ledger& l) {
         l.actions.push_back(Action(41, "person", "restore", "change", ID("change_", 50)));
         OutcomeAt(l, 12).status = "x";
       },
       NC("v3 restore action 41 names no earlier committed change")},
      {"outcomes before the landing check",
       [](Ledger& l) {
         // Leaves change 10 without its landing. Outcome 44 is then still found by number, and its
         // bad status is reported before the landing check runs.
         l.outcomes.erase(l.outcomes.begin());
         OutcomeAt(l, 44).status = "x";
       },
       NC(R"(v3 outcome 44 has invalid status "x")")},
      {"the base checks before the v3 rules",
       [](Ledger& l) {
         ChangeAt(l, 6).kind = "merge";
         // Index 2 is action 18. ValidateV3ActionShape looks at actor_type and not at actor, so
         // this sentence comes from the base checks.
         l.actions[2].actor.clear();
       },
       NC("actions[2].actor is required")},
  });
}

}  // namespace
}  // namespace tolq
