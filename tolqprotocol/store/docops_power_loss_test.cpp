// The document handle's Save and the generic Create under simulated power
// loss: at every crash point the package holds the old document or the new
// one, and once the call has returned the new one survives. The locks these
// operations take (".tolq-write.lock", history/) are not part of the state.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "base/fsys.h"
#include "base/power_loss_table_testing.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/exclusive.h"
#include "tolqprotocol/store/handle.h"

namespace tolq {
namespace {

#define REQUIRE_DURABILITY() \
  if (!durabilityEnabled()) GTEST_SKIP() << "durability switch is off"

using storetest::MediaDoc;
using storetest::SceneDoc;
using storetest::TestID;

const std::set<std::string> kLocks = {".tolq-write.lock", "history"};

// One durable operation on a package: the files before it and the call.
struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> before;
  std::function<base::Error(const std::string& root)> op;
};

// Runs c's table in a fresh package. The new state is what the operation
// leaves without a power loss.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  storetest::TestPackage pkg;
  const std::string& root = pkg.root();
  base::PowerLossTable t;
  t.root = root;
  t.setup = [&] { base::WriteTree(root, c.before); };
  t.op = [&] { return c.op(root); };
  t.state = [&] { return base::TreeText(root, kLocks); };
  t.setup();
  const std::string old_state = t.state();
  ASSERT_FALSE(c.op(root));
  const std::string new_state = t.state();
  ASSERT_NE(old_state, new_state);
  base::RunPowerLossTable(t, old_state, new_state);
}

class DocOpsPowerLossTest : public ::testing::Test {
 protected:
  void SetUp() override { storetest::BindTestDocumentTypes(); }
  const std::string scene_ = TestID("scene_", 1);
  const std::string scene_path_ = "story/scene/" + scene_ + "/scene.json";
};

TEST_F(DocOpsPowerLossTest, SaveLeavesOldOrNew) {
  REQUIRE_DURABILITY();
  // The media registry takes the package's write lock; a scene, a story
  // snapshot path, takes the story lock.
  const Case cases[] = {
      {"media registry",
       {{"media.json", R"({"assets":["a"]})"}},
       [](const std::string& root) {
         base::Result<Handle<MediaDoc>> h = Load<MediaDoc>(base::Background(), root, "");
         if (!h.ok()) return h.error();
         h->Value()->assets->push_back("b");
         return h->Save(base::Background());
       }},
      {"scene",
       {{scene_path_, R"({"text":"old"})"}},
       [this](const std::string& root) {
         base::Result<Handle<SceneDoc>> h = Load<SceneDoc>(base::Background(), root, scene_);
         if (!h.ok()) return h.error();
         h->Value()->text = "new";
         return h->Save(base::Background());
       }},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST_F(DocOpsPowerLossTest, CreateLeavesNothingOrTheNewDocument) {
  REQUIRE_DURABILITY();
  // The scene's directories are made by the call.
  const Case cases[] = {
      {"media registry",
       {},
       [](const std::string& root) {
         MediaDoc m;
         m.assets = std::vector<std::string>{"a"};
         return Create<MediaDoc>(base::Background(), root, "", &m);
       }},
      {"scene in new directories",
       {{"info.json", "{}"}},
       [this](const std::string& root) {
         SceneDoc s{"new"};
         return Create<SceneDoc>(base::Background(), root, scene_, &s);
       }},
      {"exclusive open, where hard links are unavailable",
       {},
       [](const std::string& root) { return exclExpectingAbsent(root + "/doc.json", "new bytes"); }},
  };
  for (const Case& c : cases) RunCase(c);
}

}  // namespace
}  // namespace tolq
