// The layer over the sample screenplay as the built zarnu-tools imports it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/rows.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::tolqdata {
namespace {

const base::Context kCtx = base::Background();

// One import, which runs a child process, serves the whole suite. The tests share its result and
// do not change it, so their order does not matter. root_ lies inside dir_, which must therefore
// outlive the last test.
class SampleTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    tolqdatatest::BindTypes();
    dir_ = new base::ScopedTempDir();
    base::Result<std::string> root = tolqdatatest::ImportSample(dir_->path());
    ASSERT_TRUE(root.ok()) << root.error().message();
    root_ = *root;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // A failed import returns early from the suite setup and leaves root_ empty; the fatal check
  // here then keeps the test body from running on an empty path.
  void SetUp() override { ASSERT_FALSE(root_.empty()); }

  static base::ScopedTempDir* dir_;
  static std::string root_;
};

base::ScopedTempDir* SampleTest::dir_ = nullptr;
std::string SampleTest::root_;

// The ids of rows, and of the model's entities, in order.
template <class Row>
std::vector<std::string> rowIDs(const std::vector<Row>& rows) {
  std::vector<std::string> ids;
  for (const Row& r : rows) ids.push_back(r.id);
  return ids;
}

TEST_F(SampleTest, RowsFollowTheModelsOrder) {
  base::Result<tolq::Model> m = tolq::ReadModel(kCtx, root_);
  ASSERT_TRUE(m.ok()) << m.error().message();
  base::Result<std::vector<Scene>> scenes = Scenes(kCtx, root_);
  base::Result<std::vector<Character>> characters = Characters(kCtx, root_);
  base::Result<std::vector<Location>> locations = Locations(kCtx, root_);
  base::Result<std::vector<Object>> objects = Objects(kCtx, root_);
  ASSERT_TRUE(scenes.ok()) << scenes.error().message();
  ASSERT_TRUE(characters.ok()) << characters.error().message();
  ASSERT_TRUE(locations.ok()) << locations.error().message();
  ASSERT_TRUE(objects.ok()) << objects.error().message();
  EXPECT_EQ(scenes->size(), 26u);
  EXPECT_EQ(characters->size(), 11u);
  EXPECT_EQ(locations->size(), 14u);
  // Comparing id lists checks order as well as content: each row list must follow the model read
  // from the same package, with nothing dropped, added or repeated.
  EXPECT_EQ(rowIDs(*scenes), rowIDs(m->scenes));
  EXPECT_EQ(rowIDs(*characters), rowIDs(m->characters));
  EXPECT_EQ(rowIDs(*locations), rowIDs(m->locations));
  EXPECT_EQ(rowIDs(*objects), rowIDs(m->objects));

  // The shares are doubles that sum to 100 only up to rounding, so the check allows 1e-9. A
  // character with dialogue but no row would leave the sum short.
  double share = 0;
  for (const Character& c : *characters) share += c.percentage;
  EXPECT_NEAR(share, 100, 1e-9);

  // Statistics has to agree with the row counts above: 26 scenes, 11 characters and 14 locations.
  base::Result<Summary> s = Statistics(kCtx, root_);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->title, "THE KESTREL FREQUENCY");
  EXPECT_EQ(s->scenes, 26);
  EXPECT_EQ(s->characters, 11);
  EXPECT_EQ(s->locations, 14);
  EXPECT_EQ(s->compositions, 1);
}

TEST_F(SampleTest, TheFirstSceneRowIsGolden) {
  base::Result<std::vector<Scene>> scenes = Scenes(kCtx, root_);
  ASSERT_TRUE(scenes.ok()) << scenes.error().message();
  std::string json = jsonx::Marshal(scenes->front()).value();
  // Identifiers differ from one import to the next.
  RE2::GlobalReplace(&json, R"(\b(scene|location|character|section|object)_[0-9A-HJKMNP-TV-Z]{26}\b)", R"(\1_*)");
  // The ids are masked down to their prefix, so an id of the wrong kind still shows. The numbers
  // hang together: 103 words / 250 is 0.412 pages, and 103 * 240 ms is 24720. The content has five
  // newlines, so line_count is 6, and the one spoken line, from "Grandad" to "back.", has 16
  // words.
  const std::string golden =
      R"JSON({"id":"scene_*","slugline":"EXT. CLIFF ROAD - DUSK","index":0,"type":"EXT","timeOfDay":"DUSK","locationId":"location_*",)JSON"
      R"JSON("content":"A hatchback crawls along a single-track road above a grey sea. Gulls hang in the wind like kites on invisible strings.\nERIN OKAFOR (34),)JSON"
      R"JSON( a marine engineer with a city coat and a tired face, grips the wheel. A folder marked SALE AGREEMENT rides on the passenger seat.\nBelow,)JSON"
      R"JSON( on a spur of black rock, stands the KEEPER'S COTTAGE: whitewashed walls, a dead lighthouse beside it,)JSON"
      R"JSON( and a tall radio mast that hums in the gale.\nGrandad always said the sea keeps what it takes. He never said it gives anything back.\nShe kills the engine and sits in the silence.\nCUT TO:",)JSON"
      R"JSON("word_count":103,"line_count":6,"durationMs":24720,"page_count":0.412,"scene_take_count":0,"line_take_count":0,)JSON"
      R"JSON("characters":["character_*"],"dialogue_counts":{"character_*":1},"dialogue_word_counts":{"character_*":16},)JSON"
      R"JSON("nonSpeaking":[],"mentioned":[],"objects":[],"mentionedObjects":[],"mentionedLocations":[],"analysis_title":""})JSON";
  EXPECT_EQ(json, golden);
}

}  // namespace
}  // namespace zarnud::tolqdata
