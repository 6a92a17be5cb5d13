// Immutable publication under simulated power loss: at every crash point the
// target is absent or holds its complete bytes, no temporary file remains,
// and once the call has returned the file survives.
#include <gtest/gtest.h>

#include <string>

#include "base/power_loss_table_testing.h"
#include "base/sha256.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/history/immutable_file.h"
#include "tolqprotocol/store/atomic.h"

namespace tolq {
namespace {

#define REQUIRE_DURABILITY() \
  if (!durabilityEnabled()) GTEST_SKIP() << "durability switch is off"

TEST(ImmutableFilePowerLossTest, AbsentOrCompleteAtEveryCrashPoint) {
  REQUIRE_DURABILITY();
  const std::string bytes = "{\"blob\":\"published once\"}";
  const std::string rel = "history/blobs/sha256/" + base::Sha256Hex(bytes);
  struct Case {
    const char* name;
    bool staged;    // directory syncs collected, then synced at the end
    bool existing;  // the blob directory already holds another blob
  };
  const Case cases[] = {
      {"directories made, synced at once", false, false},
      {"directories made, syncs staged", true, false},
      {"beside another blob", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedTempDir dir;
    const std::string& root = dir.path();
    const std::string other = "history/blobs/sha256/" + base::Sha256Hex("other");
    base::PowerLossTable t;
    t.root = root;
    t.setup = [&] {
      if (c.existing) {
        base::WriteTree(root, {{"info.json", "{}"}, {other, "other"}});
      } else {
        base::WriteTree(root, {{"info.json", "{}"}});
      }
    };
    t.op = [&]() -> base::Error {
      StagedDirs staged;
      if (base::Error err = writeImmutableSnapshotFile(root, root + "/" + rel, bytes, c.staged ? &staged : nullptr)) {
        return err;
      }
      return staged.sync();
    };
    t.state = [&] { return base::TreeText(root); };
    const std::string old_state = "info.json = {}\n";
    std::string before = c.existing ? other + " = other\n" : "";
    std::string after = before + rel + " = " + bytes + "\n";
    if (c.existing && other > rel) after = rel + " = " + bytes + "\n" + before;
    base::RunPowerLossTable(t, before + old_state, after + old_state);
  }
}

}  // namespace
}  // namespace tolq
