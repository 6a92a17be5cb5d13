// The rule that a change cannot retire an element that owns authored data.
#include "tolqprotocol/history/snapshot_retire.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"

namespace tolq {
namespace {

// The rows pair each owned prefix with near misses. Under story/ an element owns its audio folder
// alone, so e1's take.wav has an owner while e1's notes.json has none. Under assets/ any file
// below the id counts, so x.json directly in e2 is owned, but the bare path assets/characters/c1,
// with nothing after the id, is not.
TEST(SnapshotRetireTest, Owners) {
  struct Case {
    const char* path;
    const char* id;  // null: owned by nothing
    const char* owner;
  };
  const Case cases[] = {
      {"story/event/e1/audio/take.wav", "e1", "story/event/e1/event.json"},
      {"story/event/e1/notes.json", nullptr, nullptr},
      {"story/event/e1", nullptr, nullptr},
      {"assets/events/e2/audio/take.wav", "e2", "story/event/e2/event.json"},
      {"assets/events/e2/x.json", "e2", "story/event/e2/event.json"},
      {"story/scene/s1/audio/a/b.wav", "s1", "story/scene/s1/scene.json"},
      {"story/scene/s1/scene.json", nullptr, nullptr},
      {"assets/scenes/s2/cover.png", "s2", "story/scene/s2/scene.json"},
      {"assets/characters/c1/casting.json", "c1", "story/character/c1/character.json"},
      {"assets/characters/c1", nullptr, nullptr},
      {"assets/locations/l1/x.png", nullptr, nullptr},
      {"story/character/c1/audio/x.wav", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::optional<AuthoredDataOwner> o = authoredDataOwner(c.path);
    // A null id marks a row that must have no owner; it skips the checks below, which need a
    // value.
    if (c.id == nullptr) {
      EXPECT_FALSE(o.has_value()) << c.path;
      continue;
    }
    // ASSERT ends the test here, because the next two lines would otherwise dereference an empty
    // optional.
    ASSERT_TRUE(o.has_value()) << c.path;
    EXPECT_EQ(o->element_id, c.id);
    EXPECT_EQ(o->owner_document, c.owner);
  }
}

TEST(SnapshotRetireTest, CapturedStatesAndChanges) {
  // Two takes give e1 once. e1's notes.json does not stand in for event.json, so e1 is still
  // listed. s1 is left out because its scene.json is present, even though it sorts after the asset
  // it covers.
  EXPECT_EQ(elementsRetiredWithAuthoredData({"assets/events/e1/audio/t.wav", "assets/events/e1/audio/u.wav",
                                             "assets/scenes/s1/a.png", "story/event/e1/notes.json",
                                             "story/scene/s1/scene.json"}),
            (std::vector<std::string>{"e1"}));
  // A missing event.json matters only when owned data is present, and a note is not owned data.
  EXPECT_TRUE(elementsRetiredWithAuthoredData({"story/event/e1/notes.json"}).empty());

  StorySnapshotManifest m;
  m.schema_version = std::string(kStorySnapshotSchema);
  m.files = std::vector<StorySnapshotFile>{
      {"assets/events/e9/audio/take.wav", base::DigestText("a"), 1},
      {"info.json", base::DigestText("i"), 1},
      {"text.fountain", base::DigestText("t"), 1},
  };
  base::Error err = validateCapturedManifest(m);
  // One error has to match both values, since the retire refusal itself wraps ErrNotConform().
  EXPECT_TRUE(base::Is(err, ErrRetiresAuthoredData()));
  EXPECT_TRUE(base::Is(err, ErrNotConform()));
  EXPECT_EQ(err.message(),
            "tolq: document does not conform: a change cannot retire an element that still owns authored data: e9");

  // Removing a scene document whose scene had takes fails even when the
  // takes go too; other owners are reported once each, in base order.
  const std::vector<std::string> base_paths = {"assets/characters/c1/casting.json",
                                               "info.json",
                                               "story/character/c1/character.json",
                                               "story/scene/s1/audio/t1.wav",
                                               "story/scene/s1/audio/t2.wav",
                                               "story/scene/s1/scene.json",
                                               "text.fountain"};
  // An unchanged path list drops no owner document, so the result is the empty error, which tests
  // false.
  EXPECT_FALSE(checkRetiresFromBase(base_paths, base_paths));
  // c1 comes before s1 because its casting.json is the first owned path in base_paths. The two
  // takes of s1 name it once.
  EXPECT_EQ(checkRetiresFromBase(base_paths, {"info.json", "text.fountain"}).message(),
            "tolq: document does not conform: a change cannot retire an element that still owns authored data: "
            "c1, s1");
  StorySnapshotManifest base;
  base.files = std::vector<StorySnapshotFile>{};
  for (const std::string& p : base_paths) base.files->push_back({p, base::DigestText(p), 1});
  std::map<std::string, std::string> files;
  for (const std::string& p : base_paths) files[p] = "x";
  // Every base path stays in files except this scene document, so the takes of s1 are kept while
  // their owner goes.
  files.erase("story/scene/s1/scene.json");
  // The carried entry has a digest unlike the base's, which shows that the path alone decides
  // whether an owner document is kept.
  std::map<std::string, StorySnapshotFile> carried = {
      {"story/scene/s1/scene.json", {"story/scene/s1/scene.json", base::DigestText("x"), 1}}};
  EXPECT_TRUE(base::Is(checkChangeRetiresFromBase(base, files, {}), ErrRetiresAuthoredData()));
  // The same files pass once carried supplies scene.json, because the new paths are the union of
  // both maps.
  EXPECT_FALSE(checkChangeRetiresFromBase(base, files, carried));
  EXPECT_EQ(checkChangeRetiresFromBase(base, {{"info.json", "i"}, {"text.fountain", "t"}}, {}).message(),
            checkRetiresFromBase(base_paths, {"info.json", "text.fountain"}).message());
}

}  // namespace
}  // namespace tolq
