#include "tolqprotocol/claims/scene_source.h"

#include <gtest/gtest.h>

#include <functional>

#include "tolqprotocol/claims/claims_testing.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/store/readcost.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {
namespace {

using claimstest::Encode;
using claimstest::MakeTwoScene;
using claimstest::TwoScene;
using storetest::TestID;

// Turns success into an empty string, so passing and failing cases share one comparison.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// The prefix expected on the messages that Nonconform builds.
const std::string kNC = "tolq: document does not conform: ";

// Decodes a new map on each call, so a test may change its copy freely. An error converts to true,
// hence EXPECT_FALSE for success.
SceneSourceMap Decoded(const TwoScene& s) {
  SceneSourceMap map;
  EXPECT_FALSE(jsonx::Unmarshal(s.files.at("story/scene-source.json"), &map));
  return map;
}

// Each change breaks one rule and leaves the earlier ones intact, so the message shows which check
// fired. The touching and separate ranges form a pair around the one-line gap: 4 after 3 fails, 5
// after 3 passes.
TEST(SceneSourceMapTest, ValidateRules) {
  const TwoScene s = MakeTwoScene();
  struct Case {
    const char* name;
    std::function<void(SceneSourceMap&)> change;
    std::string want;
  } cases[] = {
      {"as made", [](SceneSourceMap&) {}, ""},
      {"empty scene list", [](SceneSourceMap& m) { m.scenes->clear(); }, ""},
      {"no scene list", [](SceneSourceMap& m) { m.scenes.reset(); }, kNC + "invalid scene source map"},
      {"other schema", [](SceneSourceMap& m) { m.schema_version = "tolq.scene-source.v2"; },
       kNC + "invalid scene source map"},
      {"upper-case digest", [](SceneSourceMap& m) { m.source_hash = "sha256:" + std::string(64, 'A'); },
       kNC + "invalid scene source map"},
      {"63 digits", [](SceneSourceMap& m) { m.source_hash = "sha256:" + std::string(63, 'a'); },
       kNC + "invalid scene source map"},
      {"repeated scene", [](SceneSourceMap& m) { (*m.scenes)[1].scene_id = (*m.scenes)[0].scene_id; },
       kNC + "scene source range 1 is invalid or repeated"},
      {"heading on the previous end line",
       [](SceneSourceMap& m) {
         auto& e = (*m.scenes)[1];
         e.heading_line = 7;
         e.content_ranges.front().start_line = 7;
       },
       kNC + "scene source range 1 is invalid or repeated"},
      {"no heading text", [](SceneSourceMap& m) { (*m.scenes)[0].heading_text.clear(); },
       kNC + "scene source range 0 is invalid or repeated"},
      {"last range ends early", [](SceneSourceMap& m) { (*m.scenes)[0].content_ranges.back().end_line = 6; },
       kNC + "scene source content bounds differ"},
      {"ranges 1-3 and 4-6 touch",
       [](SceneSourceMap& m) {
         (*m.scenes)[0].end_line = 6;
         (*m.scenes)[0].content_ranges = {{1, 3}, {4, 6}};
       },
       kNC + "scene source content range 1 is invalid"},
      {"ranges 1-3 and 5-6 are apart",
       [](SceneSourceMap& m) {
         (*m.scenes)[0].end_line = 6;
         (*m.scenes)[0].content_ranges = {{1, 3}, {5, 6}};
       },
       ""},
      {"reversed range",
       [](SceneSourceMap& m) {
         (*m.scenes)[0].content_ranges = {{1, 1}, {4, 3}, {5, 7}};
       },
       kNC + "scene source content range 1 is invalid"},
  };
  for (const Case& c : cases) {
    // Decoded anew for each case, so one change does not leak into the next.
    SceneSourceMap map = Decoded(s);
    c.change(map);
    EXPECT_EQ(Msg(map.Validate()), c.want) << c.name;
  }
}

TEST(SceneSourceMapTest, AgreesWithSourceAndProjection) {
  const TwoScene s = MakeTwoScene();
  Story view;
  // Must stop the test on failure, because the scenes of view are dereferenced below.
  ASSERT_FALSE(jsonx::Unmarshal(s.files.at("story/screenplay.json"), &view));
  const std::string text = s.files.at("text.fountain");
  SceneSourceMap map = Decoded(s);
  // The CRLF heading of line 1 is matched by a heading text without the CR.
  EXPECT_EQ(Msg(map.ValidateAgainst(text, &view)), "");
  // One added newline changes the digest, so the text is refused before any heading is compared.
  EXPECT_EQ(Msg(map.ValidateAgainst(text + "\n", &view)), kNC + "scene map source or projection differs");
  EXPECT_EQ(Msg(map.ValidateAgainst(text, nullptr)), kNC + "scene map source or projection differs");

  Story padded = view;
  (*padded.scenes)[1].text = "EXT. GARDEN - DAY";  // a text of one line is its first line
  EXPECT_EQ(Msg(map.ValidateAgainst(text, &padded)), "");
  (*padded.scenes)[1].text = "EXT. GARDEN - NIGHT";
  // The new first line matches neither the heading as written nor its blanked form, so both
  // comparisons fail.
  EXPECT_EQ(Msg(map.ValidateAgainst(text, &padded)), kNC + "scene source heading 1 differs from projection");
  Story reindexed = view;
  (*reindexed.scenes)[1].index = 5;
  // The second scene sits at position 1, so an index of 5 is refused even though its text agrees.
  EXPECT_EQ(Msg(map.ValidateAgainst(text, &reindexed)), kNC + "scene source heading 1 differs");

  SceneSourceMap past = map;
  (*past.scenes)[1].end_line = 13;
  (*past.scenes)[1].content_ranges.back().end_line = 13;
  EXPECT_EQ(Msg(past.ValidateAgainst(text, &view)), kNC + "scene source heading 1 differs");
  // Source lines are cut without their CR, so a heading text that keeps it no longer matches.
  SceneSourceMap crlf = map;
  (*crlf.scenes)[0].heading_text += "\r";
  EXPECT_EQ(Msg(crlf.ValidateAgainst(text, &view)), kNC + "scene source heading 0 differs");
}

// A note on the heading line, or a boneyard opened on an earlier line and
// closed on it: the scene text begins with the heading as the parser reads
// it, blanked and trimmed.
TEST(SceneSourceMapTest, HeadingWithNotesAndBoneyards) {
  // The third case passes because the heading as written is tried before the blanked one. The
  // fourth fails because a mere prefix of the heading is not enough.
  struct Case {
    const char* text;
    int64_t heading_line;
    const char* first;
    bool ok;
  } cases[] = {
      {"EXT. STREET - NIGHT [[COLOR BLUE]]\n\nCars.\n", 1, "EXT. STREET - NIGHT", true},
      {"/* old\nopening */ INT. HALL - DAY\n\nRain.\n", 2, "INT. HALL - DAY", true},
      {"EXT. STREET - NIGHT [[COLOR BLUE]]\n\nCars.\n", 1, "EXT. STREET - NIGHT [[COLOR BLUE]]", true},
      {"EXT. STREET - NIGHT [[COLOR BLUE]]\n\nCars.\n", 1, "EXT. STREET", false},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    std::vector<std::string_view> lines = sourceLines(text);
    SceneSourceMap map;
    map.schema_version = "tolq.scene-source.v1";
    map.source_hash = SourceDigest(text);
    SceneSourceEntry e;
    e.scene_id = TestID("scene_", 1);
    e.heading_line = c.heading_line;
    e.end_line = c.heading_line + 2;
    // Taken as written, with the note or the end of the boneyard, since the map must repeat the
    // source line exactly.
    e.heading_text = std::string(lines[c.heading_line - 1]);
    e.content_ranges = {{c.heading_line, c.heading_line}, {c.heading_line + 2, c.heading_line + 2}};
    map.scenes = std::vector<SceneSourceEntry>{e};
    Story view;
    view.scenes = std::vector<Scene>(1);
    (*view.scenes)[0].text = std::string(c.first) + "\nRain.\n";
    // Compares acceptance alone, not the message. The second text line is "Rain." in each case,
    // even where the source says "Cars.", because just the first line is compared.
    EXPECT_EQ(Msg(map.ValidateAgainst(text, &view)).empty(), c.ok) << c.text << " / " << c.first;
  }
}

TEST(SceneSourceMapTest, MembershipFollowsContentRanges) {
  const TwoScene s = MakeTwoScene();
  SceneSourceMap map = Decoded(s);
  // Membership reads the line number and nothing else, so the remaining fields are fillers that
  // would not pass validateSourceSpans.
  auto at = [](int64_t line) { return std::vector<SourceSpan>{SourceSpan{line, "", 0, 1, ""}}; };
  EXPECT_EQ(Msg(checkSceneMembership(map, s.scene1, at(1))), "");  // the heading line belongs to the scene
  EXPECT_EQ(Msg(checkSceneMembership(map, s.scene1, at(7))), "");
  EXPECT_EQ(Msg(checkSceneMembership(map, s.scene1, at(4))),
            kNC + "source line 4 does not belong to scene " + s.scene1);
  EXPECT_EQ(Msg(checkSceneMembership(map, s.scene2, at(3))),
            kNC + "source line 3 does not belong to scene " + s.scene2);
  const std::string other = TestID("scene_", 9);
  EXPECT_EQ(Msg(checkSceneMembership(map, other, at(1))), kNC + "scene " + other + " is absent from source map");
}

// Expected texts that start with the common prefix are compared whole. The one without it is
// matched as the beginning of the message, because the decoder's own wording follows.
TEST(SceneSourceMapTest, PackageFilesAgreeWithIndexAndSceneDocuments) {
  struct Case {
    const char* name;
    std::function<void(TwoScene&)> change;
    std::string want;
  } cases[] = {
      {"as made", [](TwoScene&) {}, ""},
      {"no story index", [](TwoScene& s) { s.files.erase("story/story.json"); }, "decode story index"},
      {"one scene fewer indexed",
       [](TwoScene& s) {
         StoryIndex index;
         // ASSERT_FALSE returns from the lambda, not from the test, so a failed decode is recorded
         // and the loop goes on.
         ASSERT_FALSE(jsonx::Unmarshal(s.files["story/story.json"], &index));
         index.scenes.pop_back();
         s.files["story/story.json"] = Encode(index);
       },
       kNC + "scene source IDs differ from story index"},
      {"index in another order",
       [](TwoScene& s) {
         StoryIndex index;
         ASSERT_FALSE(jsonx::Unmarshal(s.files["story/story.json"], &index));
         // The index is compared as a set of ids, so swapping two scenes still passes.
         std::swap(index.scenes[0], index.scenes[1]);
         s.files["story/story.json"] = Encode(index);
       },
       ""},
      {"scene document absent", [](TwoScene& s) { s.files.erase("story/scene/" + s.scene2 + "/scene.json"); },
       kNC + "scene document " + TestID("scene_", 2) + " is absent"},
      {"slugline out of place",
       [](TwoScene& s) {
         SceneDocument doc;
         // The id stays right and the document stays valid, so the slugline is what fails to match
         // its position.
         doc.id = s.scene2;
         doc.slugline = "EXT. GARDEN - NIGHT";
         s.files["story/scene/" + s.scene2 + "/scene.json"] = Encode(doc);
       },
       kNC + "scene document does not match source map position"},
  };
  for (const Case& c : cases) {
    TwoScene s = MakeTwoScene();
    c.change(s);
    Story view;
    ASSERT_FALSE(jsonx::Unmarshal(s.files.at("story/screenplay.json"), &view));
    std::string got = Msg(validateSceneSourcePackageFiles(s.files, view, Decoded(s)));
    if (c.want.rfind(kNC, 0) == 0 || c.want.empty()) {
      EXPECT_EQ(got, c.want) << c.name;
    } else {
      EXPECT_EQ(got.rfind(kNC + c.want, 0), 0u) << c.name << ": " << got;
    }
  }
}

TEST(PreparedEvidenceTest, PreparesOnceAndChecksClaims) {
  TwoScene s = MakeTwoScene();
  StoryCostRecord cost;
  // The recorder covers the one preparation and is removed before the first assertion, so an early
  // exit cannot leave a pointer to a dead local installed.
  InstallStoryCostRecord(&cost);
  auto ev = prepareSceneSourceEvidence(s.files);
  InstallStoryCostRecord(nullptr);
  ASSERT_TRUE(ev.ok()) << ev.error().message();
  EXPECT_EQ(cost.Count(StoryCost::kSceneSourcePreparation), 1);
  const std::string hash = SourceDigest(s.files.at("text.fountain"));
  EXPECT_EQ((*ev)->source_hash, hash);
  EXPECT_EQ((*ev)->lines.size(), 12u);
  EXPECT_EQ(Msg(checkClaim(ev->get(), s.scene1, hash, s.anna.Spans())), "");
  // A well-formed digest of other text is refused before the spans are looked at.
  EXPECT_EQ(Msg(checkClaim(ev->get(), s.scene1, SourceDigest("x"), s.anna.Spans())),
            kNC + "source hash does not match Fountain bytes");
  EXPECT_EQ(Msg(checkClaim(nullptr, s.scene1, hash, s.anna.Spans())), kNC + "scene source evidence is unavailable");
  // The same spans pass under the first scene, so this failure comes from membership alone.
  EXPECT_EQ(Msg(validateSceneSourceEvidenceFiles(s.files, s.scene2, hash, s.anna.Spans())),
            kNC + "source line 3 does not belong to scene " + s.scene2);

  // Comes last because it damages the fixture's files, first by removing the map and then by
  // cutting its JSON short.
  s.files.erase("story/scene-source.json");
  EXPECT_EQ(Msg(prepareSceneSourceEvidence(s.files).error()), kNC + "scene source map is required for a verdict");
  s.files["story/scene-source.json"] = "{";
  EXPECT_EQ(Msg(prepareSceneSourceEvidence(s.files).error()).rfind(kNC + "decode scene source map: ", 0), 0u);
}

}  // namespace
}  // namespace tolq
