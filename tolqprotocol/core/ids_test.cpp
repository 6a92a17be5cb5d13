/*
 * Tests the identifier checks with one valid ULID in upper and lower case, put behind right and
 * wrong prefixes or altered by a character. Tables cover the alphabet and length rules through the
 * scene check, then every named check against every other's prefix, then the event prefixes and
 * free prefixes.
 */
#include "tolqprotocol/core/ids.h"

#include <gtest/gtest.h>

#include <string>

namespace tolq {
namespace {

const std::string kULID = "01ARYZ6S41TSV4RRFFQ69G5FAV";
const std::string kLowerULID = "01aryz6s41tsv4rrffq69g5fav";

TEST(IDsTest, SceneIDTable) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The forbidden letters I, L, O and U stand in the last place in both cases, with the length
  // kept at 26, so only the alphabet can refuse them. The é row has 24 characters plus 2 bytes,
  // which passes the length test and must fail on the alphabet.
  const Case cases[] = {
      {"scene_" + kULID, true},
      {"scene_" + kLowerULID, true},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAI", false},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAi", false},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAL", false},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAl", false},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAO", false},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAo", false},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAU", false},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAu", false},
      {"Scene_" + kULID, false},                          // the prefix is byte for byte
      {"scene_" + kULID.substr(1), false},                // 25
      {"scene_" + kULID + "0", false},                    // 27
      {"scene_01ARYZ6S41TSV4RRFFQ69G5F\xc3\xa9", false},  // é in the right byte length
      {"scene-" + kULID, false},
      {"character_" + kULID, false},
      {"scene_", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateSceneID(c.id), c.valid) << c.id;
}

TEST(IDsTest, EachCheckUsesItsOwnPrefix) {
  struct Case {
    bool (*check)(std::string_view);
    std::string prefix;
  };
  const Case cases[] = {
      {ValidateSceneID, "scene_"},         {ValidateCompositionID, "composition_"}, {ValidateSectionID, "section_"},
      {ValidateCharacterID, "character_"}, {ValidateLocationID, "location_"},       {ValidateObjectID, "object_"},
  };
  // Runs all 6 x 6 = 36 pairs; only the 6 where a check meets its own prefix may pass, so a check
  // wired to another's prefix is caught.
  for (const Case& own : cases) {
    for (const Case& other : cases) {
      EXPECT_EQ(own.check(other.prefix + kULID), own.prefix == other.prefix)
          << own.prefix << " check on " << other.prefix;
    }
  }
}

TEST(IDsTest, EventIDsTakeAnyEventPrefix) {
  // Stops the test if the count changes, before the first and last entries are read by index.
  ASSERT_EQ(kEventIDPrefixes.size(), 5u);
  EXPECT_EQ(kEventIDPrefixes[0], "action_");
  EXPECT_EQ(kEventIDPrefixes[4], "synopsis_");
  for (std::string_view prefix : kEventIDPrefixes) {
    EXPECT_TRUE(ValidateEventID(std::string(prefix) + kULID)) << prefix;
    EXPECT_TRUE(ValidateEventID(std::string(prefix) + kLowerULID)) << prefix;
    EXPECT_FALSE(ValidateEventID(std::string(prefix) + kULID.substr(1))) << prefix;
  }
  // Refused in turn: a prefix of another kind, an event prefix in the wrong case, and no prefix at
  // all.
  EXPECT_FALSE(ValidateEventID("scene_" + kULID));
  EXPECT_FALSE(ValidateEventID("Action_" + kULID));
  EXPECT_FALSE(ValidateEventID(kULID));
}

TEST(IDsTest, EntityIDWithAnyPrefix) {
  EXPECT_TRUE(ValidateEntityID(kULID, ""));  // a bare ULID
  EXPECT_TRUE(ValidateEntityID("voice_profile_" + kULID, "voice_profile_"));
  // The identifier does begin with "voice_", but its 14 + 26 = 40 bytes are not the 6 + 26 = 32
  // that this prefix calls for.
  EXPECT_FALSE(ValidateEntityID("voice_profile_" + kULID, "voice_"));
  EXPECT_FALSE(ValidateEntityID("x" + kULID, ""));
}

}  // namespace
}  // namespace tolq
