// The editing claim under simulated power loss: claiming, renewing and
// releasing leave the old claim or the new state at every crash point, and
// the new state once the call has returned.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/power_loss_table_testing.h"
#include "base/tempdir_testing.h"
#include "base/timefmt.h"
#include "tolqprotocol/history/editing_claim.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {
namespace {

#define REQUIRE_DURABILITY() \
  if (!durabilityEnabled()) GTEST_SKIP() << "durability switch is off"

TEST(EditingClaimPowerLossTest, OldOrNewAtEveryCrashPoint) {
  REQUIRE_DURABILITY();
  const base::Time t0 = *base::ParseRFC3339("2024-05-01T12:00:00Z");
  const base::Time t1 = *base::ParseRFC3339("2024-05-01T12:05:00Z");
  const std::string held = R"({"schemaVersion":"tolq.editing.v1","machineId":"m1","machineName":"Mac",)"
                           R"("claimedAt":"2024-05-01T12:00:00Z","heartbeatAt":"2024-05-01T12:00:00Z"})";
  const std::string renewed = R"({"schemaVersion":"tolq.editing.v1","machineId":"m1","machineName":"Mac",)"
                              R"("claimedAt":"2024-05-01T12:00:00Z","heartbeatAt":"2024-05-01T12:05:00Z"})";
  struct Case {
    const char* name;
    bool claimed;  // editing.json holds the claim "held" before the call
    std::function<base::Error(const std::string& root)> op;
    std::string after;  // editing.json afterwards; empty: removed
  };
  const Case cases[] = {
      {"first claim", false, [&](const std::string& root) { return ClaimPackageEditing(root, "m1", "Mac", t0); }, held},
      {"renewal", true, [&](const std::string& root) { return ClaimPackageEditing(root, "m1", "Mac", t1); }, renewed},
      {"release", true, [&](const std::string& root) { return ReleasePackageEditing(root, "m1", "Mac"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    const std::string& root = dir.path();
    base::PowerLossTable t;
    t.root = root;
    t.setup = [&] {
      if (c.claimed) {
        base::WriteTree(root, {{"editing.json", held}, {"info.json", "{}"}});
      } else {
        base::WriteTree(root, {{"info.json", "{}"}});
      }
    };
    t.op = [&] { return c.op(root); };
    t.state = [&] { return base::TreeText(root); };
    auto state = [](const std::string& claim) {
      return (claim.empty() ? "" : "editing.json = " + claim + "\n") + "info.json = {}\n";
    };
    base::RunPowerLossTable(t, state(c.claimed ? held : ""), state(c.after));
  }
}

}  // namespace
}  // namespace tolq
