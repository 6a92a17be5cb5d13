/*
 * Checks identifier generation with injected clocks and byte sources, and validation against a
 * table of texts. Fixed supplies both inputs where the exact text matters; other tests leave one
 * or both members empty to fall through to the system sources. A failing source shows that errors
 * keep their cause through each layer of wrapping.
 */
#include "base/ulid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace base {
namespace {

// A source with a fixed time and fixed bytes.
ULIDSource Fixed(int64_t unix_millis, std::vector<uint8_t> bytes) {
  ULIDSource source;
  source.clock = [unix_millis] { return FromUnixMillis(unix_millis); };
  // bytes is captured by value because the lambda outlives this call.
  source.random = [bytes](std::span<uint8_t> out) {
    EXPECT_EQ(out.size(), bytes.size());
    // EXPECT_EQ does not stop the lambda, so the copy is capped at the shorter length to stay in
    // bounds when the sizes differ.
    std::copy_n(bytes.begin(), std::min(out.size(), bytes.size()), out.begin());
    return Error();
  };
  return source;
}

TEST(ULIDTest, KnownTimeAndBytesGiveKnownText) {
  struct Case {
    int64_t millis;
    std::vector<uint8_t> bytes;
    const char* want;
  };
  // The largest 48-bit time starts with 7 because ten characters carry 50 bits, leaving three
  // value bits for the first one. The 80 random bits fill the other sixteen characters exactly.
  const Case cases[] = {
      {1469918176385, {0xd6, 0x76, 0x4c, 0x61, 0xef, 0xb9, 0x93, 0x02, 0xbd, 0x5b}, "01ARYZ6S41TSV4RRFFQ69G5FAV"},
      {1709208000123, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "01HQTBRNKV041061050R3GG28A"},
      {0, std::vector<uint8_t>(10, 0), "00000000000000000000000000"},
      {(int64_t{1} << 48) - 1, std::vector<uint8_t>(10, 0xff), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
  };
  for (const Case& c : cases) {
    Result<std::string> id = GenerateULID(Fixed(c.millis, c.bytes));
    ASSERT_TRUE(id.ok()) << id.error().message();
    EXPECT_EQ(*id, c.want);
  }
  Result<std::string> entity = GenerateEntityID("scene_", Fixed(cases[0].millis, cases[0].bytes));
  ASSERT_TRUE(entity.ok());
  EXPECT_EQ(*entity, "scene_01ARYZ6S41TSV4RRFFQ69G5FAV");
}

TEST(ULIDTest, SameMillisecondSharesTheTimePart) {
  // random stays empty, so both calls draw from the system source while the clock stands still.
  ULIDSource same_ms;
  same_ms.clock = [] { return FromUnixMillis(1709208000123); };
  Result<std::string> a = GenerateULID(same_ms);
  Result<std::string> b = GenerateULID(same_ms);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->substr(0, 10), b->substr(0, 10));
  EXPECT_NE(a->substr(10), b->substr(10));  // 80 fresh random bits each
}

TEST(ULIDTest, SystemSourcesGiveValidUpperCaseIDs) {
  for (int i = 0; i < 20; ++i) {
    Result<std::string> id = GenerateEntityID("character_");
    ASSERT_TRUE(id.ok()) << id.error().message();
    // "character_" is 10 characters and the ULID 26; the same 10 is the cut for substr below.
    ASSERT_EQ(id->size(), 36u);
    const std::string ulid = id->substr(10);
    EXPECT_TRUE(ValidateULID(ulid)) << ulid;
    EXPECT_GE(ulid[0], '0');
    EXPECT_LE(ulid[0], '7');
    EXPECT_EQ(ulid.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << ulid;
  }
}

TEST(ULIDTest, RandomSourceFailureIsWrapped) {
  const Error boom = Error::New("entropy pool gone");
  ULIDSource broken;
  broken.random = [&](std::span<uint8_t>) { return boom; };

  Result<std::string> ulid = GenerateULID(broken);
  ASSERT_FALSE(ulid.ok());
  EXPECT_EQ(ulid.error().message(), "failed to generate random bytes: entropy pool gone");
  // Matching the text is not enough: Is must still find the original error beneath the added
  // context, here through one wrap and below through two.
  EXPECT_TRUE(Is(ulid.error(), boom));

  Result<std::string> entity = GenerateEntityID("scene_", broken);
  ASSERT_FALSE(entity.ok());
  EXPECT_EQ(entity.error().message(), "GenerateEntityID: failed to generate random bytes: entropy pool gone");
  EXPECT_TRUE(Is(entity.error(), boom));
}

TEST(ULIDTest, EntityPrefixIsNotChecked) {
  Result<std::string> id = GenerateEntityID("Not A Prefix!", Fixed(0, std::vector<uint8_t>(10, 0)));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, "Not A Prefix!00000000000000000000000000");
  Result<std::string> bare = GenerateEntityID("", Fixed(0, std::vector<uint8_t>(10, 0)));
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*bare, "00000000000000000000000000");
}

TEST(ULIDTest, ValidateULIDTable) {
  struct Case {
    // A std::string, not a const char*, so that the row with an embedded NUL keeps its full 26
    // bytes. It is then refused for the character and not for its length.
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"01ARYZ6S41TSV4RRFFQ69G5FAV", true},
      {"01aryz6s41tsv4rrffq69g5fav", true},
      {"01ArYz6S41tSv4RrFfQ69g5FaV", true},
      {"ZZZZZZZZZZZZZZZZZZZZZZZZZZ", true},  // the time part is not checked
      {"0123456789ABCDEFGHJKMNPQRS", true},
      {"01ARYZ6S41TSV4RRFFQ69G5FA", false},    // 25
      {"01ARYZ6S41TSV4RRFFQ69G5FAVV", false},  // 27
      {"", false},
      {"01ARYZ6S41TSV4RRFFQ69G5FAI", false},
      {"01ARYZ6S41TSV4RRFFQ69G5FAl", false},
      {"01ARYZ6S41TSV4RRFFQ69G5FAO", false},
      {"01ARYZ6S41TSV4RRFFQ69G5FAu", false},
      {"01ARYZ6S41TSV4RRFFQ69G5FA-", false},
      {"01ARYZ6S41TSV4RRFFQ69G5F\xc3\xa9", false},  // é: right byte length, not ASCII
      {std::string("01ARYZ6S41TSV4RRFFQ69G5FA\0", 26), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateULID(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace base
