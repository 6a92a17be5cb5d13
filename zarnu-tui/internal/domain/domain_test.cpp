/*
 * Table tests for the title rules, the scene duration format and the display names. Cases pin the
 * exact output string, so a change of wording fails here too. Many sit on a boundary: 255 against
 * 256 bytes, 59999 against 60000 ms, an enum value one past the last.
 */
#include <gtest/gtest.h>

#include <string>

#include "zarnu-tui/internal/domain/titles.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::domain {
namespace {

TEST(ValidateTitleTest, CountsBytesOfTheUntrimmedTitle) {
  struct Case {
    std::string name;
    std::string title;
    std::string want;  // empty: accepted
  };
  std::string hundred_three_byte;
  // 100 characters but 300 bytes, so this title passes only if the limit counted characters.
  for (int i = 0; i < 100; ++i) hundred_three_byte += "\xe2\x98\x83";  // U+2603, three bytes
  // The title between two blanks has 254 + 2 = 256 bytes; it would be accepted if the length were
  // taken after trimming.
  const Case cases[] = {
      {"255 bytes", std::string(255, 'a'), ""},
      {"256 bytes", std::string(256, 'a'), "title cannot exceed 255 characters"},
      {"100 three-byte characters", hundred_three_byte, "title cannot exceed 255 characters"},
      {"blanks only", " \t\n", "title cannot be empty"},
      {"Unicode blanks only", "\xc2\xa0\xc2\x85\xe3\x80\x80", "title cannot be empty"},
      {"254 visible bytes between two blanks", " " + std::string(254, 'a') + " ", "title cannot exceed 255 characters"},
      {"a plain title", "The Kestrel Frequency", ""},
  };
  for (const Case& c : cases) {
    // An accepted title gives an error with an empty message, so one comparison covers both
    // outcomes.
    EXPECT_EQ(ValidateTitle(c.title).message(), c.want) << c.name;
  }
}

TEST(NormalizeProjectFilenameTest, Table) {
  // In "Act: One" the colon and the blank each leave a "_", since only blanks collapse; forbidden
  // characters alone are trimmed away to the fallback.
  const std::pair<std::string, std::string> cases[] = {
      {"Act: One", "Act__One"},
      {"<>:\"/\\|?*", "project"},
      {"  The Kestrel  Frequency \t", "The_Kestrel_Frequency"},
      {"", "project"},
      {"a\x0b"
       "b",
       "a\x0b"
       "b"},                                                   // a vertical tab is not among the blanks
      {"caf\xc3\xa9\xc2\xa0noir", "caf\xc3\xa9\xc2\xa0noir"},  // nor is a no-break space
  };
  for (const auto& [title, want] : cases) {
    EXPECT_EQ(NormalizeProjectFilename(title), want) << title;
  }
}

TEST(FormatSceneDurationTest, Table) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, ""}, {-5, ""}, {999, "999ms"}, {1000, "1s"}, {59999, "59s"}, {60000, "1m 0s"}, {125500, "2m 5s"},
  };
  // Part seconds are dropped, not rounded: 59999 ms stays "59s".
  for (const auto& [ms, want] : cases) {
    EXPECT_EQ(FormatSceneDuration(ms), want) << ms;
  }
}

TEST(DisplayNamesTest, KnownValuesAndUnknown) {
  EXPECT_EQ(ImportStepName(ImportStep::kFileSelection), "File Selection");
  EXPECT_EQ(ImportStepName(ImportStep::kCollisionResolution), "Collision Resolution");
  EXPECT_EQ(ImportStepName(ImportStep::kResult), "Result");
  // The enum's fixed int base makes this cast of an unlisted value well defined.
  EXPECT_EQ(ImportStepName(static_cast<ImportStep>(6)), "Unknown");
  EXPECT_EQ(ImportStatusName(ImportStatus::kInProgress), "In Progress");
  EXPECT_EQ(ImportStatusName(ImportStatus::kFailed), "Failed");
  EXPECT_EQ(ImportStatusName(static_cast<ImportStatus>(3)), "Unknown");
  EXPECT_EQ(InferencePreferenceLabel("local"), "On this Mac");
  EXPECT_EQ(InferencePreferenceLabel("Local"), "");
}

}  // namespace
}  // namespace tui::domain
