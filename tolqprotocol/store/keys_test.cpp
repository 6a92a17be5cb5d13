/*
 * Checks the key rules against the catalogue of kinds and compares whole error messages, so a
 * change of wording or of a tested prefix shows up here. One table runs its keys through
 * validateKey with the registration that Kind finds; a second test calls validateSegments directly
 * with small prefix lists to pin down the empty key.
 */
#include "tolqprotocol/store/keys.h"

#include <gtest/gtest.h>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/catalogue.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

// Matches the kind by exact name and returns a copy of its registration. A misspelt name records a
// non-fatal failure and yields a default Registration, so the table test goes on to its next rows.
Registration Kind(std::string_view kind) {
  for (const Registration& r : Catalogue()) {
    if (r.kind == kind) return r;
  }
  ADD_FAILURE() << "no kind " << kind;
  return {};
}

TEST(ValidateKeyTest, KeyFormsAndTheirRefusals) {
  // S and ST belong to scenes, EV and TK to events. Crossing them below gives keys with the right
  // number of segments and one wrong prefix.
  const std::string S = TestID("scene_", 1), ST = TestID("scene_take_", 2), EV = TestID("synopsis_", 3),
                    TK = TestID("take_", 4), C = TestID("character_", 5);
  struct Case {
    std::string kind;
    std::string key;
    std::string want;  // "" when valid
  };
  // The expected text shows which check answered. For story/voice-take, EV alone fails on the
  // count, S + "/" + TK fails on its first segment and EV + "/" + ST on its second. The doubled
  // "tolq: tolq:" in the layout row is expected: the key rule puts "tolq: " before the text of the
  // error it wraps, and validateKey returns that unaltered.
  const std::vector<Case> cases = {
      // Singletons take only the empty key.
      {"media", "", ""},
      {"media", "x", "tolq: invalid entity ID: media is a singleton and takes no key, got \"x\""},
      // Prefixed keys: one prefix and a 26-character ULID, any letter case.
      {"story/scene", S, ""},
      {"story/scene", "scene_01aryz6s41tsv4rrffq69g5fav", ""},
      {"story/scene", "",
       "tolq: invalid entity ID: \"\" is not a valid story/scene key: want one of [scene_] followed by a "
       "26-character ULID"},
      {"story/scene", "Scene_01ARYZ6S41TSV4RRFFQ69G5FAV",
       "tolq: invalid entity ID: \"Scene_01ARYZ6S41TSV4RRFFQ69G5FAV\" is not a valid story/scene key: want one "
       "of [scene_] followed by a 26-character ULID"},
      {"story/scene", "../x",
       "tolq: invalid entity ID: \"../x\" is not a valid story/scene key: want one of [scene_] followed by a "
       "26-character ULID"},
      // Every event prefix, for the event and the first take segment.
      {"story/event", EV, ""},
      {"story/voice-take-selection", TestID("lyric_", 1), ""},
      {"story/voice-take", EV + "/" + TK, ""},
      {"story/voice-take", EV,
       "tolq: invalid entity ID: story/voice-take requires a 2-segment key, got \"" + EV + "\""},
      {"story/voice-take", EV + "/" + TK + "/" + TK,
       "tolq: invalid entity ID: story/voice-take requires a 2-segment key, got \"" + EV + "/" + TK + "/" + TK + "\""},
      {"story/voice-take", S + "/" + TK,
       "tolq: invalid entity ID: key segment \"" + S +
           "\" is not a valid story/voice-take key segment: want one of [action_ dialogue_ transition_ lyric_ "
           "synopsis_] followed by a 26-character ULID"},
      {"story/voice-take", EV + "/" + ST,
       "tolq: invalid entity ID: key segment \"" + ST +
           "\" is not a valid story/voice-take key segment: want one of [take_] followed by a 26-character ULID"},
      // A scene's identifier alone keys its take selection, not a take; the
      // name of the selection file never passes as a take.
      {"story/scene-take", S + "/" + ST, ""},
      {"story/scene-take", S, "tolq: invalid entity ID: story/scene-take requires a 2-segment key, got \"" + S + "\""},
      {"story/scene-take", S + "/selection",
       "tolq: invalid entity ID: key segment \"selection\" is not a valid story/scene-take key segment: want one of "
       "[scene_take_] followed by a 26-character ULID"},
      {"story/scene-take-selection", S, ""},
      // Three segments for a design revision; a subject of any of three kinds.
      {"assets/visual-design-revision", C + "/" + TestID("design_", 1) + "/" + TestID("design_revision_", 2), ""},
      {"assets/visual-design-revision", C + "/" + TestID("design_", 1),
       "tolq: invalid entity ID: assets/visual-design-revision requires a 3-segment key, got \"" + C + "/" +
           TestID("design_", 1) + "\""},
      // The layout's key rule speaks for itself.
      {"layout", "final cut", ""},
      {"layout", ".hidden",
       "tolq: tolq: invalid entity ID: layout name \".hidden\" begins with a dot; a dot segment resolves to a "
       "directory rather than a profile"},
      // Run identifiers key both graph runs and observations.
      {"graph/run", TestID("run_", 1), ""},
      {"graph/observation", TestID("run_", 1), ""},
  };
  for (const Case& c : cases) {
    base::Error err = validateKey(c.key, Kind(c.kind));
    // The kind and key are printed because all rows share this one line.
    EXPECT_EQ(err.message(), c.want) << c.kind << " " << c.key;
    if (err) {
      // Equal text does not prove wrapping, so the sentinel is looked for separately; the layout
      // rule's error must carry it too.
      EXPECT_TRUE(base::Is(err, ErrInvalidEntityID())) << c.kind;
    }
  }
}

TEST(ValidateKeyTest, EmptyKeyIsOneEmptySegment) {
  // One list and one empty part agree in number, so the refusal comes from the prefix check.
  base::Error err = validateSegments("k", "", {{"a_"}});
  EXPECT_EQ(err.message(),
            "tolq: invalid entity ID: key segment \"\" is not a valid k key segment: want one of [a_] followed by a "
            "26-character ULID");
  // With two lists the single part fails the count first, and no segment is looked at.
  EXPECT_EQ(validateSegments("k", "", {{"a_"}, {"b_"}}).message(),
            "tolq: invalid entity ID: k requires a 2-segment key, got \"\"");
}

}  // namespace
}  // namespace tolq
