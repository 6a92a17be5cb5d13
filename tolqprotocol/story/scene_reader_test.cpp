/*
 * Checks scene reading against packages on disk, down to the exact rendered text, the error
 * messages and the error kind behind them. Tests that change documents first copy the checked-in
 * package into one of their own, then rewrite or delete files there and look at what a reader
 * opened before or after the change returns. A reader holds the composition it was opened with but
 * reads scene and event documents when text is requested, and many steps depend on that split. The
 * last two groups exercise IdentityText and ReadFountain, which need no reader.
 */
#include "tolqprotocol/story/scene_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/context.h"
#include "base/fileio.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/fountain_text.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/section_document.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/story/story_types.h"

namespace tolq {
namespace {

namespace fs = std::filesystem;

// The checked-in package: one composition [section A1, scene S1 with four
// events, scene S2 with none]; scene S3 has a document but no segment.
const fs::path kFixture = fs::path(ZARNU_TESTDATA_DIR) / "scene_reader_package";

// Pads the tag with zeros so that the part after the prefix has 26 characters, the length of a
// ULID: for "S1", 5 fixed characters, 19 zeros and 2 from the tag. A tag must not exceed 21
// characters, because the unsigned subtraction would wrap around and ask for an enormous string.
std::string FixtureID(std::string_view prefix, std::string_view tag) {
  return std::string(prefix) + "01J5A" + std::string(21 - tag.size(), '0') + std::string(tag);
}

const std::string kComposition = FixtureID("composition_", "C1");
const std::string kScene1 = FixtureID("scene_", "S1");
const std::string kScene2 = FixtureID("scene_", "S2");
const std::string kScene3 = FixtureID("scene_", "S3");
const std::string kAction = FixtureID("action_", "E1");
const std::string kJohnLine = FixtureID("dialogue_", "E2");
const std::string kMaraLine = FixtureID("dialogue_", "E3");
const std::string kMara = FixtureID("character_", "K2");

// The rendering of scene S1: the heading, an action of two lines, JOHN's
// line with its parenthetical (his "parsed" name), Mara's line under her
// identifier (her only name is "authored"), and the transition, plain.
const std::string kScene1Text =
    "INT. KITCHEN - NIGHT\n"
    "\n"
    "Rain hammers the window.\n"
    "Mara waits.\n"
    "\n"
    "JOHN\n"
    "(quietly)\n"
    "I'm home.\n"
    "\n"
    "character_01J5A0000000000000000000K2\n"
    "Are you?\n"
    "\n"
    "CUT TO:";

std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// GoogleTest constructs a new object of this class for each test, so pkg_ starts afresh and the
// edits of one test do not reach the next.
class SceneReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { storetest::BindTestDocumentTypes(BindStoryDocumentTypes); }

  // A writable copy of the fixture.
  void CopyFixture() {
    fs::copy(kFixture, pkg_.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  base::Context ctx_ = base::Background();
  storetest::TestPackage pkg_;
};

TEST_F(SceneReaderTest, RendersTheFixtureByteForByte) {
  base::Result<SceneReader> reader = NewSceneReader(ctx_, kFixture.string());
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  EXPECT_EQ(reader->composition().id, kComposition);

  base::Result<std::string> text = reader->SceneText(ctx_, kScene1);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, kScene1Text);

  base::Result<std::string> empty = reader->SceneText(ctx_, kScene2);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(*empty, "EXT. ROOF - DAWN");

  base::Result<std::vector<Event>> events = reader->Events(ctx_, kScene1);
  ASSERT_TRUE(events.ok()) << events.error().message();
  ASSERT_EQ(events->size(), 4u);
  EXPECT_EQ((*events)[0].id, kAction);
  // The event texts alone: no heading, cues or parenthetical, and one line feed between events
  // where the rendering has a blank line.
  EXPECT_EQ(IdentityText(*events), "Rain hammers the window.\nMara waits.\nI'm home.\nAre you?\nCUT TO:");

  const Segment* seg = reader->FindSegment(kScene1);
  ASSERT_NE(seg, nullptr);
  EXPECT_EQ(seg->events.size(), 4u);
  EXPECT_EQ(reader->FindSegment(kScene3), nullptr);
  EXPECT_EQ(reader->FindSegment(""), nullptr);  // the section segment has no scene
}

TEST_F(SceneReaderTest, TheFixtureIsAConformingPackage) {
  // Each document validates and is exactly what the store would write.
  auto check = [](const fs::path& path, auto doc) {
    // An ASSERT in this lambda leaves the lambda, not the test, so one bad document does not stop
    // the checks on the rest.
    base::Result<std::string> bytes = base::ReadFile(path.string());
    ASSERT_TRUE(bytes.ok()) << path;
    ASSERT_FALSE(jsonx::Unmarshal(*bytes, &doc)) << path;
    EXPECT_FALSE(doc.Validate()) << path << ": " << doc.Validate().message();
    base::Result<std::string> again = jsonx::MarshalIndent(doc, "  ");
    ASSERT_TRUE(again.ok());
    // The files end in a line feed that MarshalIndent does not add. Comparing bytes also catches a
    // different key order or indent, which decoding would let through.
    EXPECT_EQ(*again + "\n", *bytes) << path;
  };
  const fs::path story = kFixture / "story";
  check(story / "story.json", StoryIndex());
  check(story / "composition" / (kComposition + ".json"), Composition());
  check(story / "character" / "registry.json", CharacterRegistry());
  for (const std::string& scene : {kScene1, kScene2, kScene3}) {
    check(story / "scene" / scene / "scene.json", SceneDocument());
  }
  check(story / "section" / FixtureID("section_", "A1") / "section.json", SectionDocument());
  for (const auto& entry : fs::directory_iterator(story / "event")) check(entry.path() / "event.json", Event());
}

TEST_F(SceneReaderTest, OpeningFollowsTheIndex) {
  CopyFixture();
  const std::string root = pkg_.root();
  const std::string index = pkg_.Read("story/story.json");
  // Must match the stored index to the byte, indent included. The assertion below stops the test
  // if it does not, since replace at npos would throw std::out_of_range.
  const std::string one = "\"compositions\": [\n    \"" + kComposition + "\"\n  ]";
  ASSERT_NE(index.find(one), std::string::npos);
  auto with_compositions = [&](const std::string& list) {
    // Starts from the untouched index on each call, so the lists tried below do not build on one
    // another.
    std::string text = index;
    text.replace(text.find(one), one.size(), "\"compositions\": " + list);
    pkg_.Write("story/story.json", text);
  };

  const std::string second = FixtureID("composition_", "C2");
  std::string other = pkg_.Read("story/composition/" + kComposition + ".json");
  // The copy must carry the id that its new file name gives, which the loop below reads back.
  other.replace(other.find(kComposition), kComposition.size(), second);
  pkg_.Write("story/composition/" + second + ".json", other);
  with_compositions("[\"" + kComposition + "\", \"" + second + "\"]");
  base::Result<SceneReader> two = NewSceneReader(ctx_, root);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message(),
            "tolq: document does not conform: the package holds 2 compositions; name one with NewSceneReaderFor");
  EXPECT_TRUE(base::Is(two.error(), ErrNotConform()));
  for (const std::string& id : {kComposition, second}) {
    base::Result<SceneReader> named = NewSceneReaderFor(ctx_, root, id);
    ASSERT_TRUE(named.ok()) << named.error().message();
    EXPECT_EQ(named->composition().id, id);
  }

  with_compositions("[]");
  base::Result<SceneReader> none = NewSceneReader(ctx_, root);
  // If opening unexpectedly succeeds, the conditional hands Msg an empty error, so the comparison
  // fails instead of asking a successful result for its error.
  EXPECT_EQ(Msg(none.ok() ? base::Error() : none.error()),
            "tolq: document does not conform: the package holds no composition, so there is no order to read in");
  EXPECT_TRUE(base::Is(none.ok() ? base::Error() : none.error(), ErrNotConform()));

  // Listed in the index but without a file, which is a not-found error rather than a nonconforming
  // package.
  with_compositions("[\"" + FixtureID("composition_", "C9") + "\"]");
  base::Result<SceneReader> missing = NewSceneReader(ctx_, root);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "tolq: scene reader needs the composition: tolq: composition at " +
                                           pkg_.Path("story/composition/" + FixtureID("composition_", "C9") + ".json") +
                                           ": tolq: document not found");
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound()));

  // With no index there is no composition to look up. The wording differs from the missing
  // composition above, though both wrap ErrNotFound().
  fs::remove(pkg_.Path("story/story.json"));
  base::Result<SceneReader> no_index = NewSceneReader(ctx_, root);
  ASSERT_FALSE(no_index.ok());
  EXPECT_EQ(no_index.error().message(), "tolq: scene reader needs the index to find a composition: tolq: story at " +
                                            pkg_.Path("story/story.json") + ": tolq: document not found");
  EXPECT_TRUE(base::Is(no_index.error(), ErrNotFound()));
}

TEST_F(SceneReaderTest, DisplayNamesComeFromParsedEntriesOnly) {
  CopyFixture();
  const std::string john = FixtureID("character_", "K1");
  // Returns the two cue lines of scene S1 in brackets. Each call opens a new reader, so a registry
  // written just before is seen whether it is loaded at opening or later. Failures come back as
  // text and show up in the comparison.
  auto cues = [&]() -> std::string {
    base::Result<SceneReader> reader = NewSceneReaderFor(ctx_, pkg_.root(), kComposition);
    if (!reader.ok()) return reader.error().message();
    base::Result<std::string> text = reader->SceneText(ctx_, kScene1);
    if (!text.ok()) return text.error().message();
    // The line before each parenthetical or line of Mara's is a cue.
    std::string out;
    std::string prev;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (line == "(quietly)" || line == "Are you?") out += "[" + prev + "]";
      prev = line;
    }
    return out;
  };

  // Without a registry (or with one that cannot be read) every speaker is
  // named by identifier.
  fs::remove(pkg_.Path("story/character/registry.json"));
  EXPECT_EQ(cues(), "[" + john + "][" + kMara + "]");
  // Cut off inside the array, so it does not parse; rendering must still succeed and fall back to
  // identifiers.
  pkg_.Write("story/character/registry.json", "{\"names\": [");
  EXPECT_EQ(cues(), "[" + john + "][" + kMara + "]");

  // Two parsed names for one character give one display name, the first by
  // key; an authored entry never gives one, however it sorts.
  CharacterRegistry reg;
  // "a mara" sorts before "mara" but is authored and passed over, which leaves MARA. "johnny"
  // sorts before "jon" because h comes before n, so John is shown as JOHNNY.
  reg.names["a mara"] = {kMara, "Mara (authored)", "authored"};
  reg.names["johnny"] = {john, "JOHNNY", "parsed"};
  reg.names["jon"] = {john, "JON", "parsed"};
  reg.names["mara"] = {kMara, "MARA", "parsed"};
  base::Result<std::string> bytes = jsonx::Marshal(reg);
  ASSERT_TRUE(bytes.ok());
  pkg_.Write("story/character/registry.json", *bytes);
  EXPECT_EQ(cues(), "[JOHNNY][MARA]");
}

TEST_F(SceneReaderTest, MissingDocumentsAreNotFound) {
  CopyFixture();
  // One reader, opened while the package was complete, serves all the failures below, because
  // scene and event documents are read at the time of the call.
  base::Result<SceneReader> reader = NewSceneReader(ctx_, pkg_.root());
  ASSERT_TRUE(reader.ok()) << reader.error().message();

  // A scene with a document but no segment.
  base::Result<std::string> unsequenced = reader->SceneText(ctx_, kScene3);
  ASSERT_FALSE(unsequenced.ok());
  EXPECT_EQ(unsequenced.error().message(),
            "tolq: tolq: document not found: scene " + kScene3 + " is not sequenced by the composition");
  EXPECT_TRUE(base::Is(unsequenced.error(), ErrNotFound()));
  EXPECT_EQ(Msg(reader->Events(ctx_, kScene3).error()), unsequenced.error().message());

  // A missing event document, named with its scene.
  const std::string event_rel = "story/event/" + kMaraLine + "/event.json";
  // One missing event fails the whole scene; no text comes back with the line left out.
  fs::remove(pkg_.Path(event_rel));
  base::Result<std::string> no_event = reader->SceneText(ctx_, kScene1);
  ASSERT_FALSE(no_event.ok());
  EXPECT_EQ(no_event.error().message(), "tolq: scene " + kScene1 + " event " + kMaraLine + ": tolq: story/event at " +
                                            pkg_.Path(event_rel) + ": tolq: document not found");
  EXPECT_TRUE(base::Is(no_event.error(), ErrNotFound()));

  // A missing scene document comes first.
  const std::string scene_rel = "story/scene/" + kScene1 + "/scene.json";
  // Mara's event is still missing here, so two documents are gone and the message shows which one
  // is looked for first.
  fs::remove(pkg_.Path(scene_rel));
  base::Result<std::string> no_scene = reader->SceneText(ctx_, kScene1);
  ASSERT_FALSE(no_scene.ok());
  EXPECT_EQ(no_scene.error().message(),
            "tolq: scene " + kScene1 + ": tolq: story/scene at " + pkg_.Path(scene_rel) + ": tolq: document not found");
  EXPECT_TRUE(base::Is(no_scene.error(), ErrNotFound()));
}

TEST_F(SceneReaderTest, TheReaderKeepsItsCompositionAndRereadsEvents) {
  CopyFixture();
  base::Result<SceneReader> reader = NewSceneReader(ctx_, pkg_.root());
  ASSERT_TRUE(reader.ok());

  // Later changes to the composition are not seen; changes to an event are.
  Composition changed = reader->composition();
  // Segment 0 is the section, 1 is scene S1 and 2 is scene S2. The edits go to a copy, so the open
  // reader could learn of them only by rereading the file.
  changed.segments[1].events.clear();
  changed.segments[2].events = {{kAction, 0, 0}, {kAction, 10, 0}};
  base::Result<std::string> bytes = jsonx::MarshalIndent(changed, "  ");
  ASSERT_TRUE(bytes.ok());
  pkg_.Write("story/composition/" + kComposition + ".json", *bytes);
  Event action;
  action.id = kAction;
  action.text = "Silence.";
  action.centered = true;
  bytes = jsonx::Marshal(action);
  ASSERT_TRUE(bytes.ok());
  pkg_.Write("story/event/" + kAction + "/event.json", *bytes);

  base::Result<std::string> text = reader->SceneText(ctx_, kScene1);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Compares the part before John's cue. S1 keeps its events although the file now gives it none,
  // while the action shows its new text; its centering leaves no mark in the rendering.
  EXPECT_EQ(text->substr(0, text->find("\n\nJOHN")), "INT. KITCHEN - NIGHT\n\nSilence.");

  // A fresh reader follows the new order; an event placed twice comes twice.
  base::Result<SceneReader> fresh = NewSceneReader(ctx_, pkg_.root());
  ASSERT_TRUE(fresh.ok());
  base::Result<std::string> moved = fresh->SceneText(ctx_, kScene2);
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(*moved, "EXT. ROOF - DAWN\n\nSilence.\n\nSilence.");
  // S1 lost its events but still has a segment, so it reads as an empty scene and not as a
  // not-found error.
  base::Result<std::string> bare = fresh->SceneText(ctx_, kScene1);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*bare, "INT. KITCHEN - NIGHT");
}

// A pair of parentheses is added unless the text both opens with one and closes with one. Only the
// two ends matter, so "(a) then (b)" stays as it is, while "(half" becomes "((half)". A lone "("
// cannot serve as both ends and becomes "(()".
TEST_F(SceneReaderTest, AParentheticalShowsOnePairOfParentheses) {
  CopyFixture();
  base::Result<SceneReader> reader = NewSceneReader(ctx_, pkg_.root());
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  const std::string rel = "story/event/" + kJohnLine + "/event.json";
  base::Result<std::string> stored = base::ReadFile(pkg_.Path(rel));
  ASSERT_TRUE(stored.ok());
  Event line;
  // Starting from the stored event keeps its speaker and text, so the cases differ in the
  // parenthetical alone.
  ASSERT_FALSE(jsonx::Unmarshal(*stored, &line));
  // The import stores "(beat)"; older packages may hold "beat".
  const std::pair<std::string, std::string> cases[] = {
      {"(beat)", "(beat)"}, {"beat", "(beat)"},   {"(V.O.)", "(V.O.)"}, {"(a) then (b)", "(a) then (b)"},
      {"(half", "((half)"}, {"half)", "(half))"}, {"()", "()"},         {"(", "(()"},
      {")", "())"},
  };
  for (const auto& [parenthetical, shown] : cases) {
    line.parenthetical = parenthetical;
    base::Result<std::string> bytes = jsonx::MarshalIndent(line, "  ");
    ASSERT_TRUE(bytes.ok());
    pkg_.Write(rel, *bytes + "\n");
    base::Result<std::string> text = reader->SceneText(ctx_, kScene1);
    ASSERT_TRUE(text.ok()) << text.error().message();
    // The cue before and the dialogue after pin both ends of the parenthetical's line, so doubled
    // parentheses would not match.
    EXPECT_NE(text->find("\n\nJOHN\n" + shown + "\nI'm home.\n\n"), std::string::npos) << parenthetical << ":\n"
                                                                                       << *text;
  }
}

TEST(IdentityTextTest, JoinsTextsWithOneLineFeed) {
  // Gives each event a parenthetical too, so that any use of it by IdentityText would show in the
  // results.
  auto events = [](std::vector<std::string> texts) {
    std::vector<Event> out;
    for (std::string& t : texts) {
      Event e;
      e.text = std::move(t);
      e.parenthetical = "ignored";
      out.push_back(std::move(e));
    }
    return out;
  };
  EXPECT_EQ(IdentityText({}), "");
  // A line feed that belongs to a text is kept. Empty texts still count for the separators: three
  // texts get two, so "", "b", "" gives "\nb\n".
  EXPECT_EQ(IdentityText(events({"a\n"})), "a\n");
  EXPECT_EQ(IdentityText(events({"a", "b"})), "a\nb");
  EXPECT_EQ(IdentityText(events({"", "b", ""})), "\nb\n");
}

TEST(ReadFountainTest, ReturnsTheBytesAsStored) {
  const base::Context ctx = base::Background();
  base::Result<std::string> fixture = ReadFountain(ctx, kFixture.string());
  ASSERT_TRUE(fixture.ok()) << fixture.error().message();
  // The stored text, not a rendering: it has MARA where SceneText shows her identifier, a "^"
  // after John's line, and both scenes.
  EXPECT_EQ(*fixture,
            "INT. KITCHEN - NIGHT\n\nRain hammers the window.\nMara waits.\n\nJOHN\n(quietly)\nI'm home. ^\n\nMARA\n"
            "Are you?\n\nCUT TO:\n\nEXT. ROOF - DAWN\n");

  storetest::TestPackage pkg;
  base::Result<std::string> missing = ReadFountain(ctx, pkg.root());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "tolq: the fountain text at " + pkg.Path("text.fountain") + ": tolq: document not found");
  EXPECT_TRUE(base::Is(missing.error(), ErrNotFound()));

  // The file is still missing here, so ErrCanceled() shows that cancellation is noticed before a
  // missing file is reported.
  auto [done, cancel] = base::WithCancel(ctx);
  cancel();
  EXPECT_TRUE(base::Is(ReadFountain(done, pkg.root()).error(), base::ErrCanceled()));

  pkg.Write("text.fountain", "");
  base::Result<std::string> empty = ReadFountain(ctx, pkg.root());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");

  static constexpr char kRaw[] = "\xef\xbb\xbfTITLE: X\r\nINT. A\r\n\xff\x00tail";
  // The explicit length is needed because the bytes contain a NUL: building from the pointer alone
  // would stop there and lose "tail". The - 1 drops the literal's own terminator.
  const std::string raw(kRaw, sizeof kRaw - 1);
  pkg.Write("text.fountain", raw);
  base::Result<std::string> bytes = ReadFountain(ctx, pkg.root());
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, raw);

  fs::remove(pkg.Path("text.fountain"));
  pkg.MakeDir("text.fountain");
  base::Result<std::string> dir = ReadFountain(ctx, pkg.root());
  ASSERT_FALSE(dir.ok());
  // rfind at position 0 tests for a prefix, leaving the rest of the message open. Something does
  // exist at the path, so the error must not count as not-found.
  EXPECT_EQ(dir.error().message().rfind("tolq: reading " + pkg.Path("text.fountain") + ": ", 0), 0u)
      << dir.error().message();
  EXPECT_FALSE(base::Is(dir.error(), ErrNotFound()));
}

}  // namespace
}  // namespace tolq
