// The start-up code binds each package and story document type to its
// catalogue row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/store/registry.h"
#include "tolqprotocol/story/analysis.h"
#include "tolqprotocol/story/consolidation.h"
#include "tolqprotocol/story/feedback_state.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/layout.h"
#include "tolqprotocol/story/media_registry.h"
#include "tolqprotocol/story/package_stage.h"
#include "tolqprotocol/story/signal_event.h"

namespace tolq {
namespace {

// InitLibrary runs first because the rows of the table call Lookup while the table is being built,
// and they expect the bindings to be in place by then. Each row pairs a document type's lookup
// result with the kind and write class it should carry. The loop then compares them, stopping at
// the first failed lookup but carrying on past a mere mismatch.
TEST(PackageDocumentsTest, EachTypeIsBoundToItsRow) {
  InitLibrary();
  struct Case {
    // Held as a Result, so a failed lookup stays in its row until the loop can report it under the
    // row's kind.
    base::Result<Registration> reg;
    std::string kind;
    Class write_class;
  };
  const std::vector<Case> cases = {
      {Lookup<Info>(), "info", Class::kDurable},
      {Lookup<MediaRegistry>(), "media", Class::kDurable},
      {Lookup<PackageStageRecord>(), "package-stage", Class::kDerived},
      {Lookup<SceneAnalysis>(), "analysis/scene", Class::kDerived},
      {Lookup<CharacterAnalysis>(), "analysis/character", Class::kDerived},
      {Lookup<LocationAnalysis>(), "analysis/location", Class::kDerived},
      {Lookup<Layout>(), "layout", Class::kDerived},
      {Lookup<SignalEvent>(), "feedback/signals", Class::kAppendOnly},
      {Lookup<FeedbackState>(), "feedback/state", Class::kDerived},
      {Lookup<ConsolidationReport>(), "story/consolidation", Class::kDerived},
      {Lookup<CharacterProfile>(), "story/character", Class::kDurable},
      {Lookup<LocationProfile>(), "story/location", Class::kDurable},
      {Lookup<ObjectProfile>(), "story/object", Class::kDurable},
      {Lookup<ObjectRegistry>(), "story/object-registry", Class::kDurable},
      {Lookup<LocationRedirects>(), "story/location-redirects", Class::kDurable},
  };
  for (const Case& c : cases) {
    // Fatal, since the checks below read through reg, which holds a value only when the lookup
    // succeeded.
    ASSERT_TRUE(c.reg.ok()) << c.kind << ": " << c.reg.error().message();
    EXPECT_EQ(c.reg->kind, c.kind);
    // The kind is printed as well, because a write class alone would not tell which row failed.
    EXPECT_EQ(c.reg->write_class, c.write_class) << c.kind;
  }
}

}  // namespace
}  // namespace tolq
