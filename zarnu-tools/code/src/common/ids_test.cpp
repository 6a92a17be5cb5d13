/*
 * Checks identifier making and parsing with sources whose clock and random bytes are fixed, so
 * whole identifiers can be compared with literals. FixedSource also counts random reads, which
 * shows when a call fails before touching the source. Other tests use a failing source or the
 * system's own, where only the form of the result can be checked.
 */
#include "zarnu-tools/code/src/common/ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/format.h"

namespace tools::common {
namespace {

// A source with a fixed time and fixed bytes, and a counter of random reads.
struct FixedSource {
  int reads = 0;
  // The random function holds a pointer to this object, so the FixedSource must outlive each
  // source taken from it.
  base::ULIDSource source() {
    return base::ULIDSource{
        [] { return base::FromUnixMillis(1469918176385); },
        [this](std::span<uint8_t> out) {
          ++reads;
          // The ten random bytes of a ULID become 0x11, 0x22 and so on up to 0xaa, which encode as
          // "24H36H2NCSVRH6DA".
          for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0x11 * (i + 1));
          return base::Error();
        },
    };
  }
};

base::ULIDSource failingSource() {
  return base::ULIDSource{{}, [](std::span<uint8_t>) { return base::Error::New("entropy gone"); }};
}

TEST(IDsTest, PrefixedGeneratorsUseTheirPrefixAndOneULID) {
  using Gen = std::function<base::Result<std::string>(const base::ULIDSource&)>;
  const struct {
    Gen gen;
    std::string prefix;
  } cases[] = {
      {GenerateStoryID, "story_"},       {GenerateSceneID, "scene_"}, {GenerateCharacterID, "character_"},
      {GenerateLocationID, "location_"}, {GenerateEdgeID, "edge_"},   {GenerateVoiceProfileID, "voice_profile_"},
  };
  // A new FixedSource for each row keeps the rows independent. The error text is the same for all
  // six generators because it comes from the function they share.
  for (const auto& c : cases) {
    FixedSource fixed;
    base::Result<std::string> id = c.gen(fixed.source());
    ASSERT_TRUE(id.ok()) << c.prefix;
    EXPECT_EQ(*id, c.prefix + "01ARYZ6S41" + "24H36H2NCSVRH6DA") << c.prefix;
    EXPECT_TRUE(ValidateEntityID(*id, c.prefix));
    base::Result<std::string> fails = c.gen(failingSource());
    ASSERT_FALSE(fails.ok());
    EXPECT_EQ(fails.error().message(), "GenerateEntityID: failed to generate random bytes: entropy gone");
    // The system source gives a valid, upper-case identifier.
    base::Result<std::string> real = c.gen({});
    ASSERT_TRUE(real.ok());
    EXPECT_TRUE(ValidateEntityID(*real, c.prefix));
  }
}

TEST(IDsTest, EventPrefixesAndEventIDs) {
  const struct {
    const char* type;
    const char* prefix;  // null: no prefix
  } cases[] = {
      {"action", "action_"},
      {"dialogue", "dialogue_"},
      {"transition", "transition_"},
      {"lyric", "lyric_"},
      {"synopsis", "synopsis_"},
      {"Dialogue", nullptr},
      {"scene", nullptr},
      {"", nullptr},
      {"action_", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<std::string> prefix = EventPrefixForElementType(c.type);
    FixedSource fixed;
    base::Result<std::string> id = GenerateEventID(c.type, fixed.source());
    if (c.prefix == nullptr) {
      EXPECT_FALSE(prefix.has_value()) << c.type;
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error().message(), base::Sprintf("no TOLQ event prefix for element type %q", c.type));
      EXPECT_EQ(fixed.reads, 0) << "randomness read before the type was refused";
    } else {
      EXPECT_EQ(prefix, std::optional<std::string>(c.prefix));
      ASSERT_TRUE(id.ok());
      // The protocol library's own event check is used here, so a prefix it does not accept would
      // fail even if the table above agreed with the code.
      EXPECT_TRUE(tolq::ValidateEventID(*id));
      EXPECT_EQ(id->substr(0, std::strlen(c.prefix)), c.prefix);
    }
  }
}

TEST(IDsTest, FactoryMakesStoryAndEventIDsFromItsSource) {
  FixedSource fixed;
  IDFactory factory(fixed.source());
  // The source gives the same time and bytes on each call, so the story and the event below share
  // one ULID and differ only in prefix.
  EXPECT_EQ(*factory.NewStoryID(), "story_01ARYZ6S4124H36H2NCSVRH6DA");
  EXPECT_EQ(*factory.NewEventID("lyric"), "lyric_01ARYZ6S4124H36H2NCSVRH6DA");
  EXPECT_FALSE(factory.NewEventID("scene").ok());
  EXPECT_TRUE(ValidateEntityID(*IDFactory().NewStoryID(), "story_"));
}

TEST(IDsTest, SameMillisecondSharesTheTimePart) {
  base::ULIDSource clock_only{[] { return base::FromUnixMillis(1700000000000); }, {}};
  std::string a = *GenerateSceneID(clock_only);
  std::string b = *GenerateSceneID(clock_only);
  // "scene_" has 6 characters and the time part 10, so the first 16 must agree. The rest comes
  // from 80 random bits, which makes an accidental match too unlikely to matter.
  EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a, b);
}

TEST(IDsTest, ValidationAndParsing) {
  const std::string ulid = "01ARYZ6S41TSV4RRFFQ69G5FAV";
  const struct {
    std::string id;
    std::string prefix;
    bool valid;
  } cases[] = {
      {"scene_" + ulid, "scene_", true},
      {"scene_01aryz6s41tsv4rrffq69g5fav", "scene_", true},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAI", "scene_", false},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAL", "scene_", false},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAO", "scene_", false},
      {"scene_01ARYZ6S41TSV4RRFFQ69G5FAu", "scene_", false},
      {"scene_" + ulid.substr(0, 25), "scene_", false},
      {"scene_" + ulid + "0", "scene_", false},
      {"Scene_" + ulid, "scene_", false},
      {"character_" + ulid, "scene_", false},
  };
  // The refused rows cover I, L, O and a lower-case u, which the Crockford alphabet leaves out,
  // then 25 and 27 characters, a prefix in another case and a wrong prefix.
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateEntityID(c.id, c.prefix), c.valid) << c.id;
    // ParseSceneID can share the expected result only because each row has "scene_" as its prefix;
    // a row with another prefix would need a parser of its own.
    base::Result<std::string> parsed = ParseSceneID(c.id);
    EXPECT_EQ(parsed.ok(), c.valid) << c.id;
    if (parsed.ok()) {
      EXPECT_EQ(*parsed, c.id);
    } else {
      EXPECT_EQ(parsed.error().message(), "invalid scene ID format: " + c.id);
    }
  }
  EXPECT_TRUE(ValidateULID(ulid));
  EXPECT_EQ(*ParseCharacterID("character_" + ulid), "character_" + ulid);
  EXPECT_EQ(ParseCharacterID("location_" + ulid).error().message(), "invalid character ID format: location_" + ulid);
  EXPECT_EQ(*ParseLocationID("location_" + ulid), "location_" + ulid);
  // Empty input is refused like other malformed text, leaving nothing after the colon.
  EXPECT_EQ(ParseLocationID("").error().message(), "invalid location ID format: ");
}

}  // namespace
}  // namespace tools::common
