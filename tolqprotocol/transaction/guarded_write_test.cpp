// The ordinary write guard with story transaction recovery installed: a
// guarded save on a package whose first import was interrupted rolls the
// import back, then writes.
#include <gtest/gtest.h>

#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/store/writeguard.h"
#include "tolqprotocol/transaction/recovery.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

TEST(GuardedWriteRecoveryTest, SaveOnAnInterruptedFirstImportRecoversItThenWrites) {
  storetest::BindTestDocumentTypes();
  InstallStoryTransactionRecovery();
  txntest::Package pkg;
  txntest::MakeInterruptedImport(pkg);
  ASSERT_TRUE(pkg.Read("text.fountain"));
  const std::string scene = storetest::TestID("scene_", 7);
  storetest::SceneDoc doc{"saved"};
  ASSERT_FALSE(Create(base::Background(), pkg.root(), scene, &doc));
  EXPECT_EQ(*pkg.Read("story/scene/" + scene + "/scene.json"), "{\n  \"text\": \"saved\"\n}\n");
  // The import's served files are gone with its intent; no ledger.
  EXPECT_FALSE(pkg.Read("text.fountain"));
  EXPECT_FALSE(pkg.Read(txntest::ScenePath()));
  EXPECT_FALSE(pkg.Read("story/ledger.json"));
  EXPECT_FALSE(storyTransactionsPending(pkg.root()));
  SetOrdinaryWriteRecovery(nullptr);
}

}  // namespace
}  // namespace tolq
