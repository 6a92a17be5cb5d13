// The veto rule through whole decisions: an earlier refusal vetoes a system
// verdict on a re-extracted claim with the unchanged proposal, and a
// person's bind holds the occurrence against a second pending claim.
#include <gtest/gtest.h>

#include "base/context.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/decision_testing.h"
#include "tolqprotocol/decision/entity_verdict.h"

namespace tolq {
namespace {

using decisiontest::Package;

const base::Context kCtx = base::Background();

TEST(VetoesEndToEndTest, RefusedProposalIsVetoedOnTheReextractedClaim) {
  Package pkg;
  // A person refuses the proposal that Anna is Bob.
  ASSERT_TRUE(
      AdjudicateEntityAppearance(kCtx, pkg.root(), pkg.Entity(pkg.anna.id, "refused", "existing", pkg.bob)).ok());
  // The same proposal on the claim extracted again at the same place.
  base::Result<LedgerChange> system = AdjudicateEntityAppearance(
      kCtx, pkg.root(), pkg.Entity(pkg.anna_again.id, "bound", "existing", pkg.bob, "system", 11));
  ASSERT_FALSE(system.ok());
  EXPECT_TRUE(base::Is(system.error(), ErrChanged()));
  EXPECT_EQ(system.error().message(),
            "tolq: document changed since it was loaded: unchanged entity proposal is vetoed by decision 42");
  // A person may still decide it.
  base::Result<LedgerChange> person = AdjudicateEntityAppearance(
      kCtx, pkg.root(), pkg.Entity(pkg.anna_again.id, "bound", "existing", pkg.bob, "person", 12));
  ASSERT_TRUE(person.ok()) << person.error().message();
  EXPECT_EQ(person->action_seq, 44);
}

TEST(VetoesEndToEndTest, PersonsBindHoldsTheOccurrence) {
  Package pkg;
  ASSERT_TRUE(AdjudicateEntityAppearance(kCtx, pkg.root(), pkg.Entity(pkg.anna.id, "bound", "existing", pkg.bob)).ok());
  base::Result<LedgerChange> model = AdjudicateEntityAppearance(
      kCtx, pkg.root(), pkg.Entity(pkg.anna_again.id, "bound", "existing", pkg.bob, "system", 11));
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error().message(),
            "tolq: document changed since it was loaded: entity occurrence is held by decision 42");
  EXPECT_EQ(pkg.ReadLedger().changes.back().seq, 43);
}

}  // namespace
}  // namespace tolq
