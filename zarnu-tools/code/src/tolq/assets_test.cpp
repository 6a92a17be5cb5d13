/*
 * Tests the two character document loaders on a fixture package: what they return for good,
 * missing and broken files, and that malformed ids are turned away by the id check.
 */
#include "zarnu-tools/code/src/tolq/assets.h"

#include <gtest/gtest.h>

#include "tolqprotocol/readmodel/readmodel_testing.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/tolq/adapter_testing.h"

namespace tools::tolqpkg {
namespace {

TEST(AssetsTest, ProfileAsStoredAndAppearance) {
  tolqtest::Fixture f;
  base::Result<tolq::CharacterProfile> nell = LoadProfile(f.root(), f.nell);
  ASSERT_TRUE(nell.ok()) << nell.error().message();
  EXPECT_EQ(nell->id, "character_somebody_else");  // as stored; the cast overwrites it

  EXPECT_EQ(AppearancePath(f.root(), f.story.mara),
            f.root() + "/assets/characters/" + f.story.mara + "/appearance.json");
  // The fixture holds no appearance asset, so this check must come before the first Write. The
  // same path then goes from missing to valid to broken.
  base::Result<tolq::CharacterAppearance> missing = LoadAppearance(f.root(), f.story.mara);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(tolqtest::CodeOf(missing.error()), common::kFileNotFound);
  EXPECT_EQ(base::As<common::ZarnuError>(missing.error())->message,
            "cannot read appearance.json: " + AppearancePath(f.root(), f.story.mara));
  // The file uses camelCase keys; physicalDescription has to arrive in physical_description.
  f.Write("assets/characters/" + f.story.mara + "/appearance.json",
          R"({"physicalDescription":"tall","referenceImages":["a.png"],"primaryImage":"a.png"})");
  base::Result<tolq::CharacterAppearance> a = LoadAppearance(f.root(), f.story.mara);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->physical_description, "tall");
  // An array that is never closed. The new error also shows that the second load read the file
  // again instead of reusing the earlier result.
  f.Write("assets/characters/" + f.story.mara + "/appearance.json", "[");
  base::Result<tolq::CharacterAppearance> bad = LoadAppearance(f.root(), f.story.mara);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(tolqtest::CodeOf(bad.error()), common::kJSONParseError);
}

TEST(AssetsTest, IdentifiersThatAreNoCharacterIDsAreRefusedBeforeAnyRead) {
  tolqtest::Fixture f;
  // A real file where "../secret" would lead: assets/characters/../secret is assets/secret.
  // Without the id check, LoadAppearance would succeed here and return "leaked".
  f.Write("assets/secret/appearance.json", R"({"physicalDescription":"leaked"})");
  // "character_x" has the right prefix but is still no valid id. For the empty id the message
  // simply ends after the colon and space.
  for (const std::string id : {"../secret", "../../etc", "character_x", ""}) {
    base::Result<tolq::CharacterAppearance> a = LoadAppearance(f.root(), id);
    ASSERT_FALSE(a.ok()) << id;
    // The exact text matters: a loader that had gone on to the disk and failed there would say
    // "cannot read" instead.
    EXPECT_EQ(a.error().message(), "invalid character ID format: " + id);
    base::Result<tolq::CharacterProfile> p = LoadProfile(f.root(), id);
    ASSERT_FALSE(p.ok()) << id;
    EXPECT_EQ(p.error().message(), "invalid character ID format: " + id);
  }
}

}  // namespace
}  // namespace tools::tolqpkg
