/*
 * Checks which rule SceneDocument::Validate reports first and which members its JSON form leaves
 * out. The validation cases each damage a fresh valid document and compare the full message; the
 * JSON test compares exact bytes for a nearly empty and a nearly full document.
 */
#include "tolqprotocol/story/scene_document.h"

#include <gtest/gtest.h>

#include <functional>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

// Gives "" for no error, so passing and failing rows share one comparison.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

TEST(SceneDocumentTest, ValidateReportsTheFirstBrokenRule) {
  const std::string nc = "tolq: document does not conform: ";
  struct Case {
    std::string name;
    std::function<void(SceneDocument&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"valid without location", [](SceneDocument&) {}, ""},
      {"valid with location", [](SceneDocument& s) { s.location_id = TestID("location_", 1); }, ""},
      {"unchecked members",
       [](SceneDocument& s) {
         s.type = "??";
         s.time_of_day = "";
         s.scene_number = "12A";
       },
       ""},
      {"id", [](SceneDocument& s) { s.id = "scene_"; }, nc + "scene document id \"scene_\" is not a scene_ ULID"},
      {"id before slugline",
       [](SceneDocument& s) {
         // A well-formed identifier of another kind must fail on its prefix. The slugline is
         // cleared as well, to show that the id is checked first.
         s.id = TestID("section_", 1);
         s.slugline.clear();
       },
       nc + "scene document id \"" + TestID("section_", 1) + "\" is not a scene_ ULID"},
      {"slugline", [](SceneDocument& s) { s.slugline.clear(); }, nc + "scene document slugline is required"},
      {"location", [](SceneDocument& s) { s.location_id = TestID("scene_", 2); },
       nc + "scene document locationId \"" + TestID("scene_", 2) + "\" is not a location_ ULID"},
  };
  for (const Case& c : cases) {
    // The values follow the member order of the struct: id, slugline, type, time of day, scene
    // number, location id. All are strings, so a reordered struct would still compile and fill the
    // wrong members.
    SceneDocument doc{TestID("scene_", 1), "INT. KITCHEN - NIGHT", "INT", "NIGHT", "", ""};
    c.change(doc);
    base::Error err = doc.Validate();
    EXPECT_EQ(Msg(err), c.want) << c.name;
    EXPECT_TRUE(!err || base::Is(err, ErrNotConform())) << c.name;
  }
}

TEST(SceneDocumentTest, JsonFormOmitsEmptyMembers) {
  SceneDocument doc{TestID("scene_", 1), "EXT. ROOF - DAWN", "", "", "", ""};
  base::Result<std::string> bytes = jsonx::Marshal(doc);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "{\"id\":\"" + doc.id + "\",\"slugline\":\"EXT. ROOF - DAWN\"}");
  // The reverse of the first document: the slugline is empty and the optional members are set. The
  // slugline must still be written, as "".
  doc = {TestID("scene_", 1), "", "EXT", "DAWN", "4", TestID("location_", 1)};
  bytes = jsonx::Marshal(doc);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "{\"id\":\"" + doc.id +
                        "\",\"slugline\":\"\",\"type\":\"EXT\",\"timeOfDay\":\"DAWN\",\"sceneNumber\":\"4\","
                        "\"locationId\":\"" +
                        TestID("location_", 1) + "\"}");
}

}  // namespace
}  // namespace tolq
