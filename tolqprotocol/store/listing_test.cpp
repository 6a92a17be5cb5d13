/*
 * Checks which directory entries of a package List and ListWithin accept as document keys, and
 * tests the helpers candidateKey and probePathShape on their own. The fixture tests write files
 * under pkg_, list one kind and compare the exact vector, which pins the order of the keys as well
 * as the choice. Refusals are pinned by message, by sentinel error or by both. Test document types
 * are bound first, in SetUp for the fixture and by hand in the plain TEST that calls Lookup.
 */
#include "tolqprotocol/store/listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;
using storetest::TestPackage;
using Keys = std::vector<std::string>;

// GoogleTest builds a new fixture object for each TEST_F, so ctx_ and pkg_ are not carried from
// one test to the next.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override { storetest::BindTestDocumentTypes(); }
  base::Context ctx_ = base::Background();
  TestPackage pkg_;
};

// Nothing is written to pkg_ here: an absent directory counts as an empty list, unlike a plain
// file in the directory's place, which is an error (UnreadableDirectoryIsAnError).
TEST_F(ListingTest, MissingDirectoryListsNothing) {
  base::Result<Keys> keys = List<storetest::CompositionDoc>(ctx_, pkg_.root());
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  EXPECT_EQ(*keys, Keys{});
}

TEST_F(ListingTest, FileFormKeepsOnlyValidKeysOfRegularFilesInByteOrder) {
  // b and c differ only in letter case and both are expected back, so the key check takes either
  // case; byte order puts 'A' (0x41) before 'a' (0x61), hence b before c.
  const std::string a = TestID("ref_", 2), b = "ref_01ARYZ6S41TSV4RRFFQ69G5FAV", c = "ref_01aryz6s41tsv4rrffq69g5fav";
  const std::string linked = TestID("ref_", 3), broken = TestID("ref_", 4);
  for (const std::string& id : {c, a, b}) pkg_.Write("story/reference/" + id + ".json", "{}");
  pkg_.Write("story/reference/.tolq-tmp-1234567", "{}");                 // a writer's temporary file
  pkg_.Write("story/reference/.json", "{}");                             // no key at all
  pkg_.Write("story/reference/ref_1.json", "{}");                        // too short an identifier
  pkg_.Write("story/reference/.DS_Store", "");                           // system clutter
  pkg_.Write("story/reference/._" + a + ".json", "");                    // a resource-fork shadow
  pkg_.Write("story/reference/" + a + ".json.bak", "{}");                // another suffix
  pkg_.Write("story/reference/" + TestID("scene_", 1) + ".json", "{}");  // another kind's prefix
  pkg_.MakeDir("story/reference/" + TestID("ref_", 5) + ".json");        // a directory named like a document
  pkg_.Write("elsewhere.json", "{}");
  // A link to a regular file counts as one, even with its target outside the kind's directory; the
  // dangling link below is passed over without failing the listing.
  ASSERT_EQ(::symlink(pkg_.Path("elsewhere.json").c_str(), pkg_.Path("story/reference/" + linked + ".json").c_str()),
            0);
  ASSERT_EQ(::symlink(pkg_.Path("missing.json").c_str(), pkg_.Path("story/reference/" + broken + ".json").c_str()), 0);
  base::Result<Keys> keys = List<storetest::ReferenceDoc>(ctx_, pkg_.root());
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  EXPECT_EQ(*keys, (Keys{a, linked, b, c}));
}

// The key is the directory's name, but the name alone is not enough: the second character's
// directory holds appearance.json and no casting.json, so it is left out.
TEST_F(ListingTest, DirectoryFormNeedsTheDocumentFile) {
  const std::string with = TestID("character_", 1), without = TestID("character_", 2);
  pkg_.Write("assets/characters/" + with + "/casting.json", "{}");
  pkg_.Write("assets/characters/" + without + "/appearance.json", "{}");
  pkg_.Write("assets/characters/.DS_Store", "");
  base::Result<Keys> keys = List<storetest::CastingDoc>(ctx_, pkg_.root());
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(*keys, Keys{with});
}

TEST_F(ListingTest, KeyRuleDecidesLayoutNames) {
  // A layout key is a free name, not a prefixed identifier: a space is accepted, while a leading
  // dot is refused, which also keeps temporary files out.
  for (std::string name : {"final cut", "draft", ".hidden", ".tolq-tmp-9"}) {
    pkg_.Write("layouts/" + name + ".json", "{}");
  }
  base::Result<Keys> keys = List<storetest::LayoutDoc>(ctx_, pkg_.root());
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(*keys, (Keys{"draft", "final cut"}));
}

// Keys come back whole, as parent/segment, and for the given parent alone. selection.json has the
// right suffix, but "selection" is no take identifier; the .wav file has a valid stem and the
// wrong suffix.
TEST_F(ListingTest, ListWithinGivesFullKeysAndNeverASelection) {
  const std::string scene = TestID("scene_", 1), other = TestID("scene_", 2);
  const std::string t1 = TestID("scene_take_", 1), t2 = TestID("scene_take_", 2);
  pkg_.Write("story/scene/" + scene + "/audio/" + t2 + ".json", "{}");
  pkg_.Write("story/scene/" + scene + "/audio/" + t1 + ".json", "{}");
  pkg_.Write("story/scene/" + scene + "/audio/selection.json", "{}");
  pkg_.Write("story/scene/" + scene + "/audio/" + t1 + ".wav", "RIFF");
  pkg_.Write("story/scene/" + other + "/audio/" + TestID("scene_take_", 3) + ".json", "{}");
  base::Result<Keys> keys = ListWithin<storetest::SceneTakeDoc>(ctx_, pkg_.root(), scene);
  ASSERT_TRUE(keys.ok()) << keys.error().message();
  EXPECT_EQ(*keys, (Keys{scene + "/" + t1, scene + "/" + t2}));

  // The parent must pass every segment check but the last, before any disk access.
  EXPECT_EQ(ListWithin<storetest::SceneTakeDoc>(ctx_, pkg_.root(), "x").error().message(),
            "tolq: invalid entity ID: key segment \"x\" is not a valid story/scene-take key segment: want one of "
            "[scene_] followed by a 26-character ULID");
  // The slash makes this parent two segments where one is required, so the error is about the
  // count, not about "..".
  EXPECT_EQ(ListWithin<storetest::SceneTakeDoc>(ctx_, pkg_.root(), "../" + scene).error().message(),
            "tolq: invalid entity ID: story/scene-take requires a 1-segment key, got \"../" + scene + "\"");
  base::Error two = ListWithin<storetest::VoiceTakeDoc>(ctx_, pkg_.root(), "").error();
  EXPECT_TRUE(base::Is(two, ErrInvalidEntityID()));
}

TEST_F(ListingTest, WrongOperationAndSingletonsAreRefused) {
  struct Case {
    base::Error err;
    std::string want;
    const base::Error* sentinel;
  };
  const std::string other =
      "kind is listed by the other operation: List for a single-segment key, ListWithin for a composite one";
  const std::vector<Case> cases = {
      {List<storetest::SceneTakeDoc>(ctx_, pkg_.root()).error(),
       "tolq: story/scene-take has a composite key; use ListWithin: " + other, &ErrListedByOtherOperation()},
      {ListWithin<storetest::CompositionDoc>(ctx_, pkg_.root(), TestID("composition_", 1)).error(),
       "tolq: composition has a single-segment key; use List: " + other, &ErrListedByOtherOperation()},
      {List<storetest::IndexDoc>(ctx_, pkg_.root()).error(), "tolq: story: kind is a singleton and has no keys to list",
       &ErrSingletonNotListable()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.message(), c.want);
    EXPECT_TRUE(base::Is(c.err, *c.sentinel));
  }
}

TEST_F(ListingTest, UnreadableDirectoryIsAnError) {
  pkg_.Write("story/composition", "not a directory");
  base::Error err = List<storetest::CompositionDoc>(ctx_, pkg_.root()).error();
  // rfind at position 0 is a starts-with test; the system's part of the message is left open.
  EXPECT_EQ(err.message().rfind("tolq: listing composition in " + pkg_.root() + ": ", 0), 0u) << err.message();
  // The path is still unreadable, so getting ErrCanceled shows that an ended context is reported
  // ahead of the read error.
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  EXPECT_TRUE(base::Is(List<storetest::CompositionDoc>(ctx, pkg_.root()).error(), base::ErrCanceled()));
}

// candidateKey takes the layout off one entry name and gives nullopt when no key is left. With a
// suffix that starts with a slash the whole name is the key; otherwise the suffix is cut off, so
// "ref_1.json" gives "ref_1". Whether the key is valid is not judged here: List refuses that same
// "ref_1" as too short.
TEST(CandidateKeyTest, DirectoryAndFileForms) {
  struct Case {
    std::string name, prefix, suffix;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"scene_1", "/r/story/scene/", "/scene.json", "scene_1"},
      {".DS_Store", "/r/story/scene/", "/scene.json", ".DS_Store"},  // the key check passes it over
      {"", "/r/story/scene/", "/scene.json", std::nullopt},
      {"ref_1.json", "/r/story/reference/", ".json", "ref_1"},
      {".json", "/r/story/reference/", ".json", std::nullopt},
      {"ref_1.jso", "/r/story/reference/", ".json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(candidateKey(c.name, c.prefix, c.suffix), c.want) << c.name;
}

TEST(ProbePathShapeTest, CutsThePathAtTheProbe) {
  storetest::BindTestDocumentTypes();
  base::Result<Registration> casting = Lookup<storetest::CastingDoc>();
  ASSERT_TRUE(casting.ok());
  // The key belongs between the two halves, /r/assets/characters/ + key + /casting.json. The
  // singleton below has no place for a key, so no shape is expected.
  std::optional<PathShape> shape = probePathShape("/r", "", *casting);
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->prefix, "/r/assets/characters/");
  EXPECT_EQ(shape->suffix, "/casting.json");
  EXPECT_FALSE(probePathShape("/r", "", *Lookup<storetest::IndexDoc>()));
}

}  // namespace
}  // namespace tolq
