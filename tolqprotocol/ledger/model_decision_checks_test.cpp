// The question table and the checks of model decisions: evidence, verdict
// and run, each a table of cases over a valid decision with the exact
// message of the first failure.
#include "tolqprotocol/ledger/model_decision_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/ledger/ledger_testing.h"
#include "tolqprotocol/ledger/model_decision_question.h"

namespace tolq {
namespace {

// Only the run test compares whole messages and needs this prefix; the other tests hand the bare
// sentence to ExpectNonconformSentence.
const std::string kNC = "tolq: document does not conform: ";
const std::string kHash = "sha256:" + std::string(64, '5');
const std::string kLocation = "location_01J0ABCDEFGHJKMNPQRSTVWXN2";
const std::string kObject = "object_01J0ABCDEFGHJKMNPQRSTVWXB1";

using ledgertest::Span;

// Complete evidence for the location question; the proposal digest is the
// golden value of proposal_digests_test.cpp for this span and candidate.
LedgerModelDecision LocationDecision() {
  // Cases start from this record and break one thing at a time, so it has to pass Validate
  // unchanged. The optional fields, among them model and question, stay empty.
  LedgerModelDecision d;
  d.run_id = "run_01J0ABCDEFGHJKMNPQRSTVWXR1";
  d.candidate_id = kLocation;
  d.choice = "same";
  // Four entries for the four options of the location question, adding up to 1, with "same" equal
  // to same_probability below. Changing one of these numbers alone makes a distribution check
  // fail.
  d.probabilities = {{"same", 0.7}, {"related", 0.1}, {"neither", 0.1}, {"unresolved", 0.1}};
  d.provider = "local";
  d.requested_model = "judge";
  d.predicate_version = "same-place-v1";
  d.policy_version = "policy-3";
  // Threshold and probability are equal on purpose of the boundary: 0.7 at a threshold of 0.7
  // still supports an acceptance.
  d.same_threshold = 0.7;
  d.same_probability = 0.7;
  d.evidence_assembly_version = "ea-1";
  d.primary_report_digest = "sha256:" + std::string(64, '1');
  d.holdout_report_digest = "sha256:" + std::string(64, '2');
  d.source_hash = kHash;
  // Columns 5 to 12 cut out "KITCHEN"; the end is exclusive.
  d.subject = Span(20, "INT. KITCHEN - NIGHT", 5, 12);
  d.candidate_evidence = {Span(3, "INT. KITCHEN - DAY", 5, 12)};
  // Bound to source_hash, subject and candidate_id. A case that edits one of them gets the
  // proposal mismatch unless an earlier check fails first, so a new span or candidate here needs a
  // new digest.
  d.proposal_digest = "sha256:ef3c62bfc6b02f4e860613aba4831105fdf31cacae45997aa4b314a9249041df";
  return d;
}

// Overwrites what the kind question judges differently and inherits the run, provider, versions
// and report digests. Here the candidate is a kind name, not an identifier.
LedgerModelDecision KindDecision() {
  LedgerModelDecision d = LocationDecision();
  d.question = "kind";
  d.candidate_id = "object";
  d.choice = "object";
  // The positive key is the candidate, so the entry that must equal same_probability is "object"
  // with 0.9, not one named "same".
  d.probabilities = {{"character", 0.01}, {"place", 0.05}, {"object", 0.9}, {"none", 0.04}};
  d.same_threshold = 0.5;
  d.same_probability = 0.9;
  d.subject = Span(15, "The lamp flickers.", 4, 8);
  // The location fixture brings one span along, and the kind question is refused as incomplete
  // unless this list is empty.
  d.candidate_evidence.clear();
  d.proposal_digest = "sha256:b511473026a0e655aefd9c8d7b77a40b4fc5fc0796f3bd8bc689bf059252ca83";
  return d;
}

// A valid decision whose choice is not the positive answer: "different" leads with 0.8, while
// same_probability holds the 0.1 of "same". It lies below the inherited threshold of 0.7, which
// Validate does not mind, since it never compares the two.
LedgerModelDecision ObjectDecision() {
  LedgerModelDecision d = LocationDecision();
  d.candidate_id = kObject;
  d.choice = "different";
  d.probabilities = {{"same", 0.1}, {"different", 0.8}, {"unresolved", 0.1}};
  d.same_probability = 0.1;
  // The phrase mixes quotes, a tab, a backslash, a control character and letters outside ASCII, so
  // the digest also depends on how these are encoded. It spans 28 code points but 32 bytes in
  // UTF-8, so the end column 28 counts characters. The space after \x07 ends the hex escape; a hex
  // digit there would become part of it.
  d.subject = Span(7, "Zoë's \"blue\"\tbox\\lid\x07 — CAFÉ", 0, 28);
  d.proposal_digest = "sha256:3615950a0b03c980a0907630ac231f16849105efd1985f8bfca1cb8e599aa5dc";
  return d;
}

// Subject and candidate evidence come from the location fixture. That is enough because the
// relation question has no digest function, so Validate only asks that the evidence is not empty.
LedgerModelDecision RelationDecision() {
  LedgerModelDecision d = LocationDecision();
  d.candidate_id = "relation_01J0ABCDEFGHJKMNPQRSTVWXX1";
  d.choice = "supported";
  d.probabilities = {{"supported", 0.6}, {"unsupported", 0.3}, {"unresolved", 0.1}};
  d.same_probability = 0.6;
  d.same_threshold = 0.5;
  // It still needs the form of a digest, because the completeness check applies to every question.
  d.proposal_digest = "sha256:" + std::string(64, '9');  // never recomputed
  return d;
}

const ModelDecisionQuestion& Q(std::string_view question, std::string_view target_kind) {
  const ModelDecisionQuestion* q = ModelDecisionQuestionFor(question, target_kind);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void. The test is marked as failed and goes on with the empty question below.
  EXPECT_NE(q, nullptr) << question << " " << target_kind;
  // Static, so that the returned reference stays valid after the call.
  static const ModelDecisionQuestion kNone{};
  return q != nullptr ? *q : kNone;
}

TEST(ModelDecisionQuestionTest, SelectionByQuestionAndTargetKind) {
  struct Case {
    const char* question;
    const char* target_kind;
    const char* noun;  // null when no question is selected
  };
  // An empty question selects by target kind, and "identity" yields the noun "object". "kind"
  // applies to four target kinds but not to relation or change. The last two rows show that the
  // match is case-sensitive and that a target kind's name is no question.
  const Case cases[] = {
      {"", "location", "location"},  {"", "identity", "object"},        {"", "relation", "relation"},
      {"", "entity", nullptr},       {"", "reference", nullptr},        {"", "change", nullptr},
      {"kind", "entity", "kind"},    {"kind", "identity", "kind"},      {"kind", "location", "kind"},
      {"kind", "reference", "kind"}, {"kind", "relation", nullptr},     {"kind", "change", nullptr},
      {"Kind", "entity", nullptr},   {"location", "location", nullptr},
  };
  for (const Case& c : cases) {
    const ModelDecisionQuestion* q = ModelDecisionQuestionFor(c.question, c.target_kind);
    if (c.noun == nullptr) {
      EXPECT_EQ(q, nullptr) << c.question << "/" << c.target_kind;
      continue;
    }
    // Fatal, because the next lines dereference q.
    ASSERT_NE(q, nullptr) << c.question << "/" << c.target_kind;
    EXPECT_EQ(q->noun, c.noun);
    // Wrapping the noun in a string_view compares the text; two plain char pointers would compare
    // addresses.
    EXPECT_EQ(q->retype, std::string_view(c.noun) == "kind");
  }
  const ModelDecisionQuestion& location = Q("", "location");
  EXPECT_EQ(location.positive, "same");
  EXPECT_EQ(location.options, (std::vector<std::string_view>{"same", "related", "neither", "unresolved"}));
  // "same" and "unresolved" are left out, which is why neither can support a refusal.
  EXPECT_EQ(location.distinct, (std::vector<std::string_view>{"related", "neither"}));
  EXPECT_EQ(location.distinct_noun, "distinct-place");
  // The null digest is what makes Validate skip the proposal comparison for relations.
  EXPECT_EQ(Q("", "relation").digest, nullptr);
  EXPECT_NE(Q("kind", "entity").digest, nullptr);
}

// The decision is held as a function, so a row can name a fixture directly or wrap one in an edit,
// and the record is built only when the row runs.
struct EvidenceCase {
  const char* name;
  std::function<LedgerModelDecision()> decision;
  const char* question;
  const char* target_kind;
  std::string want;  // empty for no error
};

// Takes the decision by value, so the edit changes a copy and the caller's record stays as it was.
LedgerModelDecision With(LedgerModelDecision d, const std::function<void(LedgerModelDecision&)>& edit) {
  edit(d);
  return d;
}

// Each row goes through Validate with the question its two strings select. The row's name is
// passed along to tell failures apart, which matters where many rows expect the same sentence.
void RunEvidenceCases(const std::vector<EvidenceCase>& cases) {
  for (const EvidenceCase& c : cases) {
    coretest::ExpectNonconformSentence(c.decision().Validate(Q(c.question, c.target_kind)), c.want, c.name);
  }
}

// The returned lambda outlives the parameter, so it has to capture edit by copy; a reference would
// dangle by the time the row runs.
auto Loc(std::function<void(LedgerModelDecision&)> edit) {
  return [edit] { return With(LocationDecision(), edit); };
}
auto Kind(std::function<void(LedgerModelDecision&)> edit) {
  return [edit] { return With(KindDecision(), edit); };
}

TEST(ModelDecisionValidateTest, CompleteEvidence) {
  // The sentence does not say which field was at fault, so each failing row breaks a single
  // condition of a decision that otherwise passes.
  const std::string incomplete = "incomplete location model decision evidence";
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The first four rows show that the unedited fixtures pass. Blank means Unicode White_Space:
  // U+3000 with U+00A0 fails, while " local " passes because the text is tested but not trimmed.
  // The unprefixed proposal digest is 71 characters long, exactly the 7 of "sha256:" plus 64, so a
  // check of length alone would let it through. "none" is an option of the kind question yet no
  // valid candidate.
  RunEvidenceCases({
      {"location", &LocationDecision, "", "location", ""},
      {"kind", &KindDecision, "kind", "entity", ""},
      {"object", &ObjectDecision, "", "identity", ""},
      {"relation", &RelationDecision, "", "relation", ""},
      {"a run identifier without a ULID", Loc([](auto& d) { d.run_id = "run_1"; }), "", "location", incomplete},
      {"an object candidate for a location", Loc([](auto& d) { d.candidate_id = kObject; }), "", "location",
       incomplete},
      {"a choice that is no option", Loc([](auto& d) { d.choice = "Same"; }), "", "location", incomplete},
      {"a blank provider", Loc([](auto& d) { d.provider = " \t\n"; }), "", "location", incomplete},
      {"a provider of ideographic spaces", Loc([](auto& d) { d.provider = "\u3000\u00a0"; }), "", "location",
       incomplete},
      {"a provider with spaces around it", Loc([](auto& d) { d.provider = " local "; }), "", "location", ""},
      {"no requested model", Loc([](auto& d) { d.requested_model.clear(); }), "", "location", incomplete},
      {"no predicate version", Loc([](auto& d) { d.predicate_version = "\u2003"; }), "", "location", incomplete},
      {"no policy version", Loc([](auto& d) { d.policy_version.clear(); }), "", "location", incomplete},
      {"no evidence assembly version", Loc([](auto& d) { d.evidence_assembly_version = " "; }), "", "location",
       incomplete},
      {"a primary report digest in upper case",
       Loc([](auto& d) { d.primary_report_digest = "sha256:" + std::string(64, 'A'); }), "", "location", incomplete},
      {"a short holdout report digest",
       Loc([](auto& d) { d.holdout_report_digest = "sha256:" + std::string(63, '2'); }), "", "location", incomplete},
      {"no source hash", Loc([](auto& d) { d.source_hash.clear(); }), "", "location", incomplete},
      {"a proposal digest without its prefix", Loc([](auto& d) { d.proposal_digest = std::string(71, 'a'); }), "",
       "location", incomplete},
      {"a relation's proposal digest must still be a digest",
       [] { return With(RelationDecision(), [](auto& d) { d.proposal_digest = "x"; }); }, "", "relation",
       "incomplete relation model decision evidence"},
      {"a location without candidate evidence", Loc([](auto& d) { d.candidate_evidence.clear(); }), "", "location",
       incomplete},
      {"a kind decision with candidate evidence",
       Kind([](auto& d) { d.candidate_evidence = LocationDecision().candidate_evidence; }), "kind", "entity",
       "incomplete kind model decision evidence"},
      {"a kind decision for the candidate none", Kind([](auto& d) { d.candidate_id = "none"; }), "kind", "entity",
       "incomplete kind model decision evidence"},
      {"a threshold above 1", Loc([](auto& d) { d.same_threshold = 1.5; }), "", "location", incomplete},
      {"a threshold that is not a number", Loc([](auto& d) { d.same_threshold = kNaN; }), "", "location", incomplete},
      {"an infinite probability", Loc([](auto& d) { d.same_probability = kInf; }), "", "location", incomplete},
      {"a negative probability", Loc([](auto& d) { d.same_probability = -0.1; }), "", "location", incomplete},
  });
}

// The rows follow the order of the checks in Validate. Each is built to pass the checks before the
// one it aims at, since only the first failure is reported.
TEST(ModelDecisionValidateTest, Distribution) {
  RunEvidenceCases({
      {"an extra answer although the sum is one", Loc([](auto& d) {
         // 0.7 + 0.1 + 0.1 + 0.05 + 0.05 is 1 and "same" matches, so only the count, five entries
         // against four options, gives the extra answer away.
         d.probabilities = {{"same", 0.7}, {"related", 0.1}, {"neither", 0.1}, {"unresolved", 0.05}, {"maybe", 0.05}};
       }),
       "", "location", "location model distribution does not match its same probability"},
      {"a positive probability other than sameProbability", Loc([](auto& d) { d.same_probability = 0.69; }), "",
       "location", "location model distribution does not match its same probability"},
      {"the kind question keys on the candidate", Kind([](auto& d) { d.same_probability = 0.05; }), "kind", "entity",
       "kind model distribution does not match its object probability"},
      {"a choice absent from the distribution", Loc([](auto& d) {
         // "other" takes the place of "related", keeping four entries and the 0.7 of "same". The
         // size and positive checks pass, and the lookup of the choice is the first to fail.
         d.choice = "related";
         d.probabilities = {{"same", 0.7}, {"other", 0.1}, {"neither", 0.1}, {"unresolved", 0.1}};
       }),
       "", "location", "location model choice is absent from its distribution"},
      {"an option missing from the distribution", Loc([](auto& d) {
         // The size is still four and the sum 1, and the choice "same" is present. The loop over
         // the options finds "same", "related" and "neither" in range and stops at "unresolved",
         // which "x" has replaced.
         d.probabilities = {{"same", 0.7}, {"related", 0.2}, {"neither", 0.1}, {"x", 0}};
       }),
       "", "location", "invalid location model probability for unresolved"},
      {"an option above the choice", Loc([](auto& d) { d.choice = "related"; }), "", "location",
       "invalid location model probability for same"},
      {"a negative option", Loc([](auto& d) {
         // The entries still add up to 1 (0.7 - 0.1 + 0.2 + 0.2), so the sum check could not
         // notice the negative one.
         d.probabilities = {{"same", 0.7}, {"related", -0.1}, {"neither", 0.2}, {"unresolved", 0.2}};
       }),
       "", "location", "invalid location model probability for related"},
      {"an option above 1 is reported before the sum", Loc([](auto& d) {
         // Choosing "neither" makes 1.2 the top value, so "same" and "related" are not above the
         // choice and the loop gets to the range check of "neither". The sum would be 2.1, but it
         // is tested only after the loop.
         d.choice = "neither";
         d.probabilities = {{"same", 0.7}, {"related", 0.1}, {"neither", 1.2}, {"unresolved", 0.1}};
       }),
       "", "location", "invalid location model probability for neither"},
      {"two options tied at the top", Loc([](auto& d) {
         // 0.45 is not greater than 0.45, so either of the tied options may be the choice. The
         // digest still matches, as it does not cover the choice or the probabilities.
         d.choice = "related";
         d.same_probability = 0.45;
         d.probabilities = {{"same", 0.45}, {"related", 0.45}, {"neither", 0.05}, {"unresolved", 0.05}};
       }),
       "", "location", ""},
      {"a sum of 0.9999995", Loc([](auto& d) {
         // The sum misses 1 by 0.0000005, inside the tolerance of 0.000001.
         d.same_probability = 0.5;
         d.probabilities = {{"same", 0.5}, {"related", 0.4999995}, {"neither", 0}, {"unresolved", 0}};
       }),
       "", "location", ""},
      {"a sum of 0.999998", Loc([](auto& d) {
         // The sum misses 1 by 0.000002, twice the tolerance.
         d.same_probability = 0.5;
         d.probabilities = {{"same", 0.5}, {"related", 0.499998}, {"neither", 0}, {"unresolved", 0}};
       }),
       "", "location", "location model probabilities do not sum to one"},
  });
}

TEST(ModelDecisionValidateTest, ProposalDigestIsRecomputed) {
  const std::string mismatch = "location model proposal does not match its source span and candidate";
  // Each mismatch row leaves the evidence complete and the distribution valid, so the digest
  // comparison is the first check that can fail. The row with the byte \xff, which is not valid
  // UTF-8, expects the same sentence as an ordinary mismatch.
  RunEvidenceCases({
      {"the subject on another line", Loc([](auto& d) { d.subject.line_number = 21; }), "", "location", mismatch},
      {"another candidate", Loc([](auto& d) { d.candidate_id = "location_01J0ABCDEFGHJKMNPQRSTVWXN3"; }), "",
       "location", mismatch},
      {"another screenplay", Loc([](auto& d) { d.source_hash = "sha256:" + std::string(64, '6'); }), "", "location",
       mismatch},
      {"the line text is no part of the evidence", Loc([](auto& d) { d.subject.line_text = "INT. KITCHEN"; }), "",
       "location", ""},
      {"a phrase that cannot be encoded", Loc([](auto& d) { d.subject.source_phrase = "\xff"; }), "", "location",
       mismatch},
      {"a kind decision for another kind", Kind([](auto& d) {
         // Candidate, choice and distribution move to "place" together: its 0.9 equals the
         // fixture's same_probability and the entries add up to 1. Only the proposal digest still
         // belongs to "object".
         d.candidate_id = "place";
         d.choice = "place";
         d.probabilities = {{"character", 0.01}, {"place", 0.9}, {"object", 0.05}, {"none", 0.04}};
       }),
       "kind", "entity", "kind model proposal does not match its source span and candidate"},
      {"an object decision for another object",
       [] { return With(ObjectDecision(), [](auto& d) { d.candidate_id = "object_01J0ABCDEFGHJKMNPQRSTVWXB2"; }); }, "",
       "identity", "object model proposal does not match its source span and candidate"},
      {"a relation's proposal digest is never compared", &RelationDecision, "", "relation", ""},
  });
}

// The verdict check is called without Validate, so these decisions need not be consistent
// evidence; only the choice, candidate, probability and threshold count.
TEST(ModelDecisionVerdictTest, AnswersSupportActions) {
  struct Case {
    const char* name;
    LedgerModelDecision decision;
    const char* question;
    const char* target_kind;
    const char* action_kind;
    std::string want;
  };
  // Sets the probability without touching the distribution, which Validate would refuse for most
  // of these values. The threshold stays at the fixture's 0.7.
  auto loc = [](const char* choice, double p) {
    LedgerModelDecision d = LocationDecision();
    d.choice = choice;
    d.same_probability = p;
    return d;
  };
  // Acceptance needs both conditions: "same" at 0.69 fails on the threshold, "related" at 0.9 on
  // the choice. A refusal ignores the threshold, so "related" passes even at 0. For the kind
  // question the action kind is tested as well, so a decision that supports "refuse" fails for
  // "accept" and "unresolved"; raising its threshold to 0.95 puts it above the 0.9 given.
  const Case cases[] = {
      {"accept at the threshold", loc("same", 0.7), "", "location", "accept", ""},
      {"accept below the threshold", loc("same", 0.69), "", "location", "accept",
       "location model binding is not supported by its choice and pinned threshold"},
      {"accept of another answer", loc("related", 0.9), "", "location", "accept",
       "location model binding is not supported by its choice and pinned threshold"},
      {"refuse as related whatever the threshold", loc("related", 0), "", "location", "refuse", ""},
      {"refuse as neither", loc("neither", 0.95), "", "location", "refuse", ""},
      {"refuse as the same place", loc("same", 0.1), "", "location", "refuse",
       "location model refusal needs a distinct-place choice"},
      {"refuse as unresolved", loc("unresolved", 0.1), "", "location", "refuse",
       "location model refusal needs a distinct-place choice"},
      {"unresolved always", loc("same", 0.99), "", "location", "unresolved", ""},
      {"a split", loc("same", 0.99), "", "location", "split", "invalid location model decision action"},
      {"an object refused as the same", With(ObjectDecision(), [](auto& d) { d.choice = "same"; }), "", "identity",
       "refuse", "object model refusal needs a distinct-object choice"},
      {"a relation refused as supported", RelationDecision(), "", "relation", "refuse",
       "relation model refusal needs a unsupported choice"},
      {"a relation accepted", RelationDecision(), "", "relation", "accept", ""},
      {"a kind reclassification", KindDecision(), "kind", "entity", "refuse", ""},
      {"a kind reclassification taken as an acceptance", KindDecision(), "kind", "entity", "accept",
       "kind model reclassification is not supported by its choice and pinned threshold"},
      {"a kind reclassification left unresolved", KindDecision(), "kind", "location", "unresolved",
       "kind model reclassification is not supported by its choice and pinned threshold"},
      {"a kind choice other than the candidate", With(KindDecision(), [](auto& d) { d.choice = "place"; }), "kind",
       "entity", "refuse", "kind model reclassification is not supported by its choice and pinned threshold"},
      {"a kind probability below the threshold", With(KindDecision(), [](auto& d) { d.same_threshold = 0.95; }), "kind",
       "entity", "refuse", "kind model reclassification is not supported by its choice and pinned threshold"},
  };
  for (const Case& c : cases) {
    coretest::ExpectNonconformSentence(
        ValidateModelDecisionVerdict(c.decision, c.action_kind, Q(c.question, c.target_kind)), c.want, c.name);
  }
}

TEST(ModelDecisionRunTest, TheRunMustPrecedeAndMatch) {
  LedgerRun run;
  // Lower than the action's sequence number 8 used in the loop, so the unedited run counts as
  // earlier.
  run.seq = 3;
  run.id = "run_01J0ABCDEFGHJKMNPQRSTVWXR1";
  run.provider = "local";
  // Equals the fixture's requested_model, which stands in for the answering model because the
  // fixture leaves model empty.
  run.model = "judge";
  struct Case {
    const char* name;
    // Gets both records, since a row may have to change the decision, the run or the two together.
    std::function<void(LedgerModelDecision&, LedgerRun&)> edit;
    bool ok;
  };
  // With the action at 8, a run at 8 or 9 is refused, so equality does not count as earlier. In
  // the last row the empty run already differs from the decision by its identifier.
  const Case cases[] = {
      {"the named earlier run", [](auto&, auto&) {}, true},
      {"a run of another identifier", [](auto&, LedgerRun& r) { r.id = "run_01J0ABCDEFGHJKMNPQRSTVWXR2"; }, false},
      {"a run numbered like the action", [](auto&, LedgerRun& r) { r.seq = 8; }, false},
      {"a run numbered after the action", [](auto&, LedgerRun& r) { r.seq = 9; }, false},
      {"a run of another provider", [](auto&, LedgerRun& r) { r.provider = "remote"; }, false},
      {"the answering model counts",
       [](LedgerModelDecision& d, LedgerRun& r) {
         // Both sides change to the answering model and match although requested_model is still
         // "judge". The next row changes only the decision, and the run's "judge" then no longer
         // matches.
         d.model = "judge-q4";
         r.model = "judge-q4";
       },
       true},
      {"the requested model does not count once a model answered",
       [](LedgerModelDecision& d, auto&) { d.model = "judge-q4"; }, false},
      {"no run at all", [](auto&, LedgerRun& r) { r = LedgerRun(); }, false},
  };
  for (const Case& c : cases) {
    // Fresh copies for each row, so that one row's edit does not reach the next.
    LedgerModelDecision d = LocationDecision();
    LedgerRun r = run;
    c.edit(d, r);
    base::Error err = ValidateModelDecisionRun(d, 8, Q("", "location"), r);
    if (c.ok) {
      EXPECT_FALSE(err) << c.name << ": " << err.message();
      continue;
    }
    // The sentence is compared with its prefix here because this loop does not use the shared
    // helper; the line below checks separately that the error wraps ErrNotConform().
    EXPECT_EQ(err.message(), kNC + "location model decision has no matching earlier inference run") << c.name;
    EXPECT_TRUE(base::Is(err, ErrNotConform())) << c.name;
  }
}

}  // namespace
}  // namespace tolq
