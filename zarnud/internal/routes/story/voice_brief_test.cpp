/*
 * Checks the voice brief at two levels: voiceBriefFrom is fed JSON text directly to pin the
 * sentences and the silent case, and the endpoint is run over a test server to pin its refusals.
 * The helper analysis builds the JSON for the sentence cases from seven values, while the other
 * cases spell theirs out.
 */
#include "zarnud/internal/routes/story/voice_brief.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "custody/url.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "zarnud/internal/api/api_testing.h"
#include "zarnud/internal/tolqdata/tolqdata_testing.h"

namespace zarnud::api {
namespace {

using testing::HasSubstr;
using tolq::storetest::TestID;

// A character analysis whose casting states the given values and has one
// audition line.
std::string analysis(const char* gender, const char* age, const char* reg, const char* pace, const char* energy,
                     const char* accent, const char* note) {
  // The values are pasted in unescaped, so they must hold no quotes or backslashes. The "summary"
  // and "basis" keys are not read by the brief and show that extra keys are accepted.
  return std::string(R"({"summary":"s","casting":{"demographics":{"gender":{"value":")") + gender +
         R"(","basis":"line 3"},"age":{"value":")" + age + R"("}},"voice_profile":{"register":")" + reg +
         R"(","pace":")" + pace + R"(","energy":")" + energy + R"(","accent":{"value":")" + accent +
         R"("},"design_note":")" + note + R"(","audition_lines":[{"line":"Hold the door.","scene":"scene_1"}]}}})";
}

// Covers case and blanks around the unstated words, a value that merely starts with one, letters
// outside ASCII, and values that leave a single sentence or none. In the second case "Varies"
// drops the demographics, so the text opens with the pace.
TEST(VoiceBriefTest, DescriptionOfTheStatedValues) {
  struct Case {
    std::string analysis;
    const char* description;
  } cases[] = {
      {analysis("female", "40s", "low", "measured", "not stated", "southern", ""),
       "Female, 40s. Low register, measured pace. Southern accent."},
      {analysis("Varies", "", "", "quick", "high", "not stated", "Dry wit"), "Quick pace, high energy. Dry wit"},
      {analysis(" NOT STATED ", "40s", "", "", "", "", ""), "40s."},
      {analysis("not stated yet", "", "VARIES", "", "", "", ""), "Not stated yet."},
      {analysis("élégante", "", "ñasal", "", "", "ırish", "sotto voce, no full stop"),
       "Élégante. Ñasal register. Irish accent. sotto voce, no full stop"},
      {analysis("", "", "", "", "", "", ""), ""},
      {analysis("  ", "Not Stated", "", "", "", " varies ", "  "), ""},
      {analysis("42", "", "", "", "", "", ""), "42."},
  };
  for (const Case& c : cases) {
    base::Result<VoiceBrief> b = voiceBriefFrom("character_x", c.analysis);
    ASSERT_TRUE(b.ok()) << b.error().message();
    // Holds even for the cases with an empty description, because speaking depends on the audition
    // line alone.
    EXPECT_TRUE(b->speaks);
    EXPECT_EQ(b->description, c.description) << c.analysis;
  }
}

TEST(VoiceBriefTest, SpeaksOnlyWithAuditionLines) {
  // Ways to have no audition lines: casting absent, casting null, no voice profile, a null one,
  // and an empty list. The last also carries a pace and a suggestion, and both must be missing
  // from the brief.
  const char* silent[] = {
      R"({"summary":"no casting"})",
      R"({"casting":null})",
      R"({"casting":{"demographics":{"gender":{"value":"male"}}}})",
      R"({"casting":{"voice_profile":null}})",
      R"({"casting":{"voice_profile":{"pace":"quick","audition_lines":[],)"
      R"("suggested":[{"detail":"gravel","rests_on":"line 4"}]}}})",
  };
  for (const char* a : silent) {
    base::Result<VoiceBrief> b = voiceBriefFrom("character_x", a);
    ASSERT_TRUE(b.ok()) << a << ": " << b.error().message();
    // Comparing the whole text shows that empty members are written as "" and [], not left out.
    EXPECT_EQ(jsonx::Marshal(*b).value(),
              R"({"characterId":"character_x","speaks":false,"description":"","auditionLines":[],"suggested":[]})")
        << a;
  }
  // No demographics and no qualities are given, so the description is empty although the character
  // speaks. The lines must keep their order, and rests_on must come out as restsOn.
  base::Result<VoiceBrief> speaks = voiceBriefFrom(
      "character_y", R"({"casting":{"voice_profile":{"audition_lines":[{"line":"Go.","scene":"s1"},)"
                     R"({"line":"Now.","scene":"s2"}],"suggested":[{"detail":"gravel","rests_on":"line 4"}]}}})");
  ASSERT_TRUE(speaks.ok()) << speaks.error().message();
  EXPECT_EQ(jsonx::Marshal(*speaks).value(),
            R"({"characterId":"character_y","speaks":true,"description":"","auditionLines":[{"line":"Go.",)"
            R"("scene":"s1"},{"line":"Now.","scene":"s2"}],"suggested":[{"detail":"gravel","restsOn":"line 4"}]})");

  // A string for an object, an object for a list, and JSON that breaks off: lenient decoding
  // forgives none of them.
  for (const char* bad : {R"({"casting":"loud"})", R"({"casting":{"voice_profile":{"audition_lines":{}}}})", "{"}) {
    EXPECT_FALSE(voiceBriefFrom("character_x", bad).ok()) << bad;
  }
}

TEST(VoiceBriefTest, Refusals) {
  // Bound before the package is created, as in the story views' fixture.
  tolqdatatest::BindTypes();
  tolqdatatest::StoryPackage pkg;
  ASSERT_FALSE(pkg.imported()) << pkg.imported().message();
  TestServer srv({{"/api/characters/voice-brief", VoiceBriefHandler()}});
  const std::string q = "/api/characters/voice-brief?projectPath=" + custody::QueryEscape(pkg.root());
  // Each row gets one check further than the last: verb, path, presence of the id, kind of the id,
  // and finally a real character with no analysis. The id message needs the delimiter x because
  // its text ends in a parenthesis right before a quote, which would close a plain raw string. The
  // c_str() temporaries last until the call returns.
  ExpectExchanges(
      srv,
      {
          {"POST", "/api/characters/voice-brief", 405,
           R"({"error":{"code":"METHOD_NOT_ALLOWED","message":"use GET"}})"},
          {"GET", "/api/characters/voice-brief?characterId=x", 400,
           R"({"error":{"code":"INVALID_REQUEST","message":"projectPath (or project_path) is required"}})"},
          {"GET", q.c_str(), 400, R"({"error":{"code":"INVALID_REQUEST","message":"characterId is required"}})"},
          {"GET", (q + "&characterId=" + TestID("location_", 1)).c_str(), 400,
           R"x({"error":{"code":"INVALID_CHARACTER_ID","message":"characterId must be a TOLQ character ID (character_ followed by a 26-character ULID)"}})x"},
          {"GET", (q + "&characterId=" + pkg.story().mara).c_str(), 404,
           R"({"error":{"code":"NOT_ANALYSED","message":"this character has not been analysed"}})"},
      });
}

}  // namespace
}  // namespace zarnud::api
