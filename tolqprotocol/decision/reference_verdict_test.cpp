// Reference verdicts end to end on the fixture package.
#include "tolqprotocol/decision/reference_verdict.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/decision_testing.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using decisiontest::Package;

const base::Context kCtx = base::Background();

std::string RefPath(std::string_view id) { return "story/reference/" + std::string(id) + ".json"; }

// Follows one bind through all it writes: action 42, change 43, outcome 44 and the claim, which
// refers back to the action.
TEST(ReferenceVerdictTest, BindAndItsLedgerRecords) {
  Package pkg;
  base::Result<LedgerChange> c = AdjudicateReference(kCtx, pkg.root(), pkg.Ref("bound", pkg.bob));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->seq, 43);
  EXPECT_EQ(c->action_seq, 42);
  const Ledger l = pkg.ReadLedger();
  const LedgerAction& a = l.actions.back();
  EXPECT_EQ(a.kind, "accept");
  EXPECT_EQ(a.target.kind, "reference");
  // The digests are recomputed from the fixture's copy of the claim, still pending, and must equal
  // those the commit stored in the action.
  base::Result<ProposalDigestPair> d = referenceProposalDigest(pkg.she, pkg.Ref("bound", pkg.bob));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*a.proposal, (LedgerProposal{"reference", pkg.she.id, d->source_digest, d->equivalence_digest}));
  EXPECT_EQ(l.outcomes.back().seq, 44);
  const Reference r = pkg.Doc<Reference>(RefPath(pkg.she.id));
  EXPECT_EQ(r.status, "bound");
  EXPECT_EQ(r.referent_id, pkg.bob);
  EXPECT_EQ(r.decision_seq, 42);

  // The new change ID and valid input leave the claim's settled status as the only ground for
  // failure.
  base::Result<LedgerChange> again = AdjudicateReference(kCtx, pkg.root(), pkg.Ref("refused", "", "person", 11));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(base::Is(again.error(), ErrChanged()));
  EXPECT_EQ(again.error().message(), "tolq: document changed since it was loaded: reference already has a verdict");
}

// A refusal still takes action 42 and change 43, but the change reports action_seq 0 and no
// outcome is written, unlike a bind. The evidence has "undecided" in place of the missing
// referent.
TEST(ReferenceVerdictTest, RefusalRecordsUndecided) {
  Package pkg;
  base::Result<LedgerChange> c = AdjudicateReference(kCtx, pkg.root(), pkg.Ref("refused", ""));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->seq, 43);
  EXPECT_EQ(c->action_seq, 0);
  const Ledger l = pkg.ReadLedger();
  EXPECT_TRUE(l.outcomes.empty());
  EXPECT_EQ(l.actions.back().kind, "refuse");
  ReferenceEvidence e = referenceEvidence(pkg.she, pkg.Ref("refused", ""));
  EXPECT_EQ(e.referent, "undecided");
  EXPECT_EQ(pkg.Doc<Reference>(RefPath(pkg.she.id)).status, "refused");
}

// The first five cases fail on the input alone; the last two have valid input and fail when the
// referent is checked against the claim and the story.
TEST(ReferenceVerdictTest, Refusals) {
  Package pkg;
  const std::string nc = "tolq: document does not conform: ";
  const std::string changed = "tolq: document changed since it was loaded: ";
  struct Case {
    std::string name;
    ReferenceAdjudication adj;
    std::string want;
  };
  // Starts from a verdict that would be accepted and changes one thing, so the error can come only
  // from that edit.
  auto edited = [&](auto edit) {
    ReferenceAdjudication a = pkg.Ref("bound", pkg.bob);
    edit(a);
    return a;
  };
  const std::vector<Case> cases = {
      {"bound without referent", pkg.Ref("bound", ""),
       nc + "invalid reference decision identity, actor, verdict or referent"},
      {"refused with referent", pkg.Ref("refused", pkg.bob),
       nc + "invalid reference decision identity, actor, verdict or referent"},
      {"actor type", pkg.Ref("bound", pkg.bob, "robot"),
       nc + "invalid reference decision identity, actor, verdict or referent"},
      {"time", edited([](auto& a) { a.at = "2024-05-01"; }), nc + "reference decision time is not RFC 3339"},
      {"system refusal", pkg.Ref("refused", "", "system"),
       nc + "a system decision may only bind to an existing identity (RFC 0089 §6)"},
      {"object referent on an entity claim", pkg.Ref("bound", pkg.door),
       nc + "reference referent is not an identity of its kind"},
      {"character not indexed", pkg.Ref("bound", pkg.new_character),
       changed + "reference referent " + pkg.new_character + " is not held by the story"},
  };
  for (const Case& c : cases) {
    base::Result<LedgerChange> r = AdjudicateReference(kCtx, pkg.root(), c.adj);
    ASSERT_FALSE(r.ok()) << c.name;
    // The whole text is compared, which also fixes the wrapped error: only the character missing
    // from the index expects the "changed" prefix.
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
  // The count is still the fixture's four, so no failed verdict reached the ledger.
  EXPECT_EQ(pkg.ReadLedger().changes.size(), 4u);
  // The verdict itself is valid, so it passes the input rules and fails because this package has
  // no committed story data to open a draft on.
  tolq::storetest::TestPackage empty;
  base::Result<LedgerChange> none = AdjudicateReference(kCtx, empty.root(), pkg.Ref("bound", pkg.bob));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), nc + "reference verdict needs committed story data");
}

}  // namespace
}  // namespace tolq
