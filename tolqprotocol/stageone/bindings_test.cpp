// The bind-only decision run: a refusal among the verdicts is refused before
// the package is opened; binds land one change each.
#include "tolqprotocol/stageone/bindings.h"

#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/decision_testing.h"

namespace tolq {
namespace {

const base::Context kCtx = base::Background();

TEST(AdjudicateBindings, RefusesANonBindBeforeOpeningThePackage) {
  decisiontest::Package pkg;
  const EntityAppearanceAdjudication refusal = pkg.Entity(pkg.anna.id, "refused", "", "");
  // No package at this path: the verdict check comes first.
  base::Result<std::vector<LedgerChange>> r =
      AdjudicateBindings(kCtx, pkg.root() + "/no-such-package", {refusal}, {}, {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrNotConform()));
  EXPECT_NE(r.error().message().find("verdict \"refused\" is not a bind"), std::string::npos) << r.error().message();

  base::Result<std::vector<LedgerChange>> empty = AdjudicateBindings(kCtx, pkg.root(), {}, {}, {}, {});
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().message().find("a batch of decisions needs at least one"), std::string::npos);
}

TEST(AdjudicateBindings, BindsLandOneChangeEach) {
  decisiontest::Package pkg;
  const size_t before = pkg.ReadLedger().changes.size();
  base::Result<std::vector<LedgerChange>> r =
      AdjudicateBindings(kCtx, pkg.root(), {pkg.Entity(pkg.anna.id, "bound", "existing", pkg.bob)}, {},
                         {pkg.Location(pkg.wall.id, "bound", "existing", pkg.garden, "person", 11)}, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(pkg.ReadLedger().changes.size(), before + 2);
}

}  // namespace
}  // namespace tolq
