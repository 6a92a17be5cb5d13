/*
 * Pins down the exact error texts, the order of the validation rules, the kinds derived from ids
 * and the JSON form of events. The helpers build an event that passes Validate, and each table
 * case then changes it and compares the complete message. Cases that break two rules at once fix
 * which one is reported, so reordering checks in Validate fails here even when the same events are
 * still refused.
 */
#include "tolqprotocol/story/event.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

// Maps success to an empty string, so a table case with an empty want expects the event to pass.
std::string Msg(const base::Error& err) { return err ? err.message() : ""; }

// Has only the form of a digest, which is all the validation looks at; no text was hashed to get
// it.
const std::string kHash = "sha256:" + std::string(64, 'a');
const std::string kSpeaker = TestID("character_", 1);

// Yields a valid event for each of the five kinds. The speaker is set for dialogue alone because
// dialogue requires one and the other kinds refuse it.
Event Make(std::string_view prefix) {
  Event e;
  e.id = TestID(prefix, 1);
  // The two-byte letter makes byte and code point counts differ, which the emphasis cases depend
  // on.
  e.text = "h\u00e9llo";  // 5 code points in 6 bytes
  if (prefix == "dialogue_") e.character_id = kSpeaker;
  return e;
}

// The defaults suit kinds other than dialogue, which must have no cue and no parenthetical lines.
// A valid dialogue case has to pass a cue smaller than first.
EventSourceLines Lines(int64_t first, int64_t last, int64_t cue = 0, std::vector<int64_t> parens = {}) {
  return EventSourceLines{kHash, first, last, cue, std::move(parens)};
}

TEST(EventTest, ValidateReportsTheFirstBrokenRule) {
  const std::string nc = "tolq: document does not conform: ";
  // These ids must equal the ones Make produces from the same arguments, since the expected
  // messages quote them.
  const std::string action = TestID("action_", 1);
  const std::string dialogue = TestID("dialogue_", 1);
  const std::string transition = TestID("transition_", 1);
  const std::string lyric = TestID("lyric_", 1);
  const std::string synopsis = TestID("synopsis_", 1);
  // Source line errors name the event before the sentinel's text, because Validate wraps an error
  // that already carries it. Emphasis errors have the sentinel's text first.
  const std::string lines_nc = "event " + dialogue + ": " + nc;
  struct Case {
    std::string name;
    std::string prefix;
    std::function<void(Event&)> change;
    std::string want;
  };
  // Each row holds a name, the prefix given to Make, the change to apply and the full expected
  // message.
  const std::vector<Case> cases = {
      {"plain kinds", "action_", [](Event&) {}, ""},
      {"dialogue", "dialogue_", [](Event&) {}, ""},
      {"transition", "transition_", [](Event&) {}, ""},
      {"lyric", "lyric_", [](Event&) {}, ""},
      {"synopsis", "synopsis_", [](Event&) {}, ""},
      {"id", "action_", [](Event& e) { e.id = TestID("scene_", 1); },
       nc + "event id \"" + TestID("scene_", 1) + "\" carries none of the five event prefixes followed by a ULID"},
      {"text", "action_", [](Event& e) { e.text.clear(); }, nc + "event " + action + " has no text"},
      // Centering and simultaneity.
      {"centered action", "action_", [](Event& e) { e.centered = true; }, ""},
      {"centered dialogue", "dialogue_", [](Event& e) { e.centered = true; },
       nc + "dialogue_ event " + dialogue + " is centered; centering is a property of an action element (RFC 0036)"},
      {"simultaneous dialogue", "dialogue_", [](Event& e) { e.simultaneous = true; }, ""},
      {"simultaneous transition", "transition_", [](Event& e) { e.simultaneous = true; },
       nc + "transition_ event " + transition +
           " is simultaneous; only dialogue is spoken alongside dialogue (RFC 0038 §3.2)"},
      // Speakers and parentheticals.
      {"lyric with a speaker", "lyric_", [](Event& e) { e.character_id = kSpeaker; },
       nc + "lyric_ event " + lyric + " declares a speaker; only dialogue has one"},
      {"synopsis with a parenthetical", "synopsis_", [](Event& e) { e.parenthetical = "beat"; },
       nc + "synopsis_ event " + synopsis + " declares a parenthetical; only dialogue has one"},
      {"speaker before parenthetical", "action_",
       [](Event& e) {
         // "x" is no valid character id, but on an action any non-empty speaker is refused without
         // looking at its form. The parenthetical is wrong as well and must not be the one
         // reported.
         e.character_id = "x";
         e.parenthetical = "beat";
       },
       nc + "action_ event " + action + " declares a speaker; only dialogue has one"},
      {"dialogue with parenthetical", "dialogue_", [](Event& e) { e.parenthetical = "quietly"; }, ""},
      {"dialogue without speaker", "dialogue_", [](Event& e) { e.character_id.clear(); },
       nc + "dialogue event " + dialogue + " has no valid speaker (character_ ULID)"},
      {"dialogue with a location as speaker", "dialogue_", [](Event& e) { e.character_id = TestID("location_", 1); },
       nc + "dialogue event " + dialogue + " has no valid speaker (character_ ULID)"},
      {"emphasis before speaker", "dialogue_",
       [](Event& e) {
         e.character_id.clear();
         // The style is valid and the length is not, so the span fails on length before the
         // missing speaker is looked at.
         e.emphasis = {{0, 0, "bold"}};
       },
       nc + "event " + dialogue +
           ": emphasis[0]: length 0; a zero-length emphasis is not something a writer can express"},
      {"source lines before speaker", "dialogue_",
       [](Event& e) {
         e.character_id.clear();
         e.source_lines = Lines(3, 3, 3);
       },
       lines_nc + "dialogue source lines need a cue line before its spoken lines"},
      // Emphasis against code points, not bytes.
      {"span inside", "action_",
       [](Event& e) {
         // Both spans end exactly at the text's end: 0 > 5 - 5 and 4 > 5 - 1 are both false. They
         // also overlap on the last code point, which is allowed because spans are not compared
         // with each other.
         e.emphasis = {{0, 5, "italic"}, {4, 1, "boldItalic"}};
       },
       ""},
      {"span past the end", "action_",
       [](Event& e) {
         // Offset 1 exceeds 5 - 5 = 0, so the span is refused. Measured against the 6 bytes it
         // would fit, so this case fails if the count ever becomes one of bytes.
         e.emphasis = {{1, 5, "underline"}};
       },
       nc + "event " + action + ": emphasis[0]: 1..6 lies outside 5 code points of text"},
      {"second span", "action_",
       [](Event& e) {
         // The first span is good, so the error must carry index 1. The end is printed as -1 + 1 =
         // 0.
         e.emphasis = {{0, 1, "bold"}, {-1, 1, "bold"}};
       },
       nc + "event " + action + ": emphasis[1]: -1..0 lies outside 5 code points of text"},
      {"style is case-sensitive", "action_",
       [](Event& e) {
         e.emphasis = {{0, 1, "Bold"}};
       },
       nc + "event " + action + ": emphasis[0]: \"Bold\" is not one of italic, bold, boldItalic, underline"},
      {"length before offset", "action_",
       [](Event& e) {
         // The offset is out of range too, but the length is checked first and is what the message
         // reports.
         e.emphasis = {{-3, 0, "bold"}};
       },
       nc + "event " + action +
           ": emphasis[0]: length 0; a zero-length emphasis is not something a writer can express"},
      {"huge length", "action_",
       [](Event& e) {
         // Here 5 - length is -9223372036854775802, and offset 1 is greater, so the span is
         // refused. Adding offset and length instead would overflow; the wrapped sum shows up only
         // as the printed end.
         e.emphasis = {{1, std::numeric_limits<int64_t>::max(), "bold"}};
       },
       nc + "event " + action + ": emphasis[0]: 1..-9223372036854775808 lies outside 5 code points of text"},
      // Source lines.
      {"dialogue cue before", "dialogue_", [](Event& e) { e.source_lines = Lines(3, 3, 2); }, ""},
      {"dialogue cue on the first line", "dialogue_", [](Event& e) { e.source_lines = Lines(3, 3, 3); },
       lines_nc + "dialogue source lines need a cue line before its spoken lines"},
      {"dialogue without cue", "dialogue_", [](Event& e) { e.source_lines = Lines(3, 3); },
       lines_nc + "dialogue source lines need a cue line before its spoken lines"},
      {"action with cue", "action_", [](Event& e) { e.source_lines = Lines(3, 3, 2); },
       "event " + action + ": " + nc + "only dialogue source lines carry a cue line"},
      {"action with parenthetical lines", "action_", [](Event& e) { e.source_lines = Lines(3, 4, 0, {4}); },
       "event " + action + ": " + nc + "only dialogue source lines carry parenthetical lines"},
      {"action lines", "action_", [](Event& e) { e.source_lines = Lines(7, 9); }, ""},
      {"parentheticals inside", "dialogue_",
       [](Event& e) {
         // Parenthetical lines may start on the event's first line; 4 and 5 both lie in 4..6 and
         // ascend.
         e.source_lines = Lines(4, 6, 3, {4, 5});
       },
       ""},
      {"parentheticals repeated", "dialogue_",
       [](Event& e) {
         // The second 4 is not greater than the one before it, so a repeat fails just as a
         // descending pair does.
         e.source_lines = Lines(4, 6, 3, {4, 4});
       },
       lines_nc + "parenthetical lines must be sorted, distinct and inside the event's lines"},
      {"parentheticals unsorted", "dialogue_",
       [](Event& e) {
         e.source_lines = Lines(4, 6, 3, {5, 4});
       },
       lines_nc + "parenthetical lines must be sorted, distinct and inside the event's lines"},
      {"parenthetical outside", "dialogue_", [](Event& e) { e.source_lines = Lines(4, 6, 3, {7}); },
       lines_nc + "parenthetical lines must be sorted, distinct and inside the event's lines"},
      {"upper-case digest", "dialogue_",
       [](Event& e) {
         e.source_lines = Lines(4, 6, 3);
         // Range and cue are valid here, so the upper-case digits alone cause the refusal.
         e.source_lines->source_hash = "sha256:" + std::string(64, 'A');
       },
       lines_nc + "event source lines need a source hash and an ordered line range"},
      {"63 digits", "dialogue_",
       [](Event& e) {
         e.source_lines = Lines(4, 6, 3);
         // Drops one digit and leaves everything else valid, so the digest's length is what is
         // tested.
         e.source_lines->source_hash.pop_back();
       },
       lines_nc + "event source lines need a source hash and an ordered line range"},
      {"line 0", "action_", [](Event& e) { e.source_lines = Lines(0, 1); },
       "event " + action + ": " + nc + "event source lines need a source hash and an ordered line range"},
      {"range backwards", "action_", [](Event& e) { e.source_lines = Lines(5, 4); },
       "event " + action + ": " + nc + "event source lines need a source hash and an ordered line range"},
  };
  for (const Case& c : cases) {
    // A fresh event for each case keeps one change from leaking into the next.
    Event event = Make(c.prefix);
    c.change(event);
    base::Error err = event.Validate();
    EXPECT_EQ(Msg(err), c.want) << c.name;
    // Matching text is not enough: every failure must also be recognisable through base::Is,
    // whichever wrapping path it took.
    EXPECT_TRUE(!err || base::Is(err, ErrNotConform())) << c.name;
  }
}

// Shows that the emphasis error has two separate causes, the sentinel and the span's own error,
// rather than one chain.
TEST(EventTest, EmphasisErrorIsWrappedBesideTheSentinel) {
  Event e = Make("action_");
  e.emphasis = {{0, 1, "loud"}};
  base::Error err = e.Validate();
  // Fatal on mismatch because the lines below index into the causes.
  ASSERT_EQ(err.causes().size(), 2u);
  EXPECT_TRUE(err.causes()[0].SameAs(ErrNotConform()));
  EXPECT_EQ(err.causes()[1].message(), "emphasis[0]: \"loud\" is not one of italic, bold, boldItalic, underline");
  EXPECT_FALSE(base::Is(err.causes()[1], ErrNotConform()));
  // Without spans there is nothing to check, so even an empty text passes.
  EXPECT_FALSE(validateEmphasis("", {}));
  // With no code points the bound is 0 - 1 = -1, so any span is refused, even at offset 0.
  EXPECT_EQ(Msg(validateEmphasis("", {{0, 1, "bold"}})), "emphasis[0]: 0..1 lies outside 0 code points of text");
}

TEST(EventTest, KindsByPrefix) {
  struct Case {
    std::string id;
    std::string want;
  };
  // Covers both ends of the id rule: a lower-case ULID is accepted and still yields the prefix,
  // while a foreign prefix, a bare prefix, a letter outside the alphabet and an empty id yield an
  // empty kind.
  const std::vector<Case> cases = {
      {TestID("action_", 1), "action_"},
      {TestID("dialogue_", 1), "dialogue_"},
      {TestID("transition_", 1), "transition_"},
      {TestID("lyric_", 1), "lyric_"},
      {TestID("synopsis_", 1), "synopsis_"},
      {"dialogue_01aryz6s41tsv4rrffq69g5fav", "dialogue_"},
      {TestID("scene_", 1), ""},
      {"dialogue_", ""},
      {"dialogue_01ARYZ6S41TSV4RRFFQ69G5FAU", ""},  // U is not in the alphabet
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EventPrefixOf(c.id), c.want) << c.id;
    // Only the id is set, since the kind depends on no other field and needs no valid event.
    Event e;
    e.id = c.id;
    EXPECT_EQ(e.Kind(), c.want);
    EXPECT_EQ(e.IsDialogue(), c.want == "dialogue_");
  }
  for (const char* style : {"italic", "bold", "boldItalic", "underline"}) EXPECT_TRUE(ValidEmphasisStyle(style));
  // Near misses in letter case must fail, because styles are compared exactly.
  for (const char* style : {"Bold", "bolditalic", "", "strike"}) EXPECT_FALSE(ValidEmphasisStyle(style));
}

TEST(EventTest, JsonForm) {
  // All optional fields keep their defaults, so only id and text may appear in the output.
  Event e = Make("action_");
  base::Result<std::string> bytes = jsonx::Marshal(e);
  ASSERT_TRUE(bytes.ok());
  // Compared as one string, so member order counts as well; it follows the order of the field
  // table. The accented letter is expected unescaped.
  EXPECT_EQ(*bytes, "{\"id\":\"" + e.id + "\",\"text\":\"h\u00e9llo\"}");

  e = Make("dialogue_");
  e.simultaneous = true;
  e.parenthetical = "beat";
  e.emphasis = {{0, 2, "bold"}};
  // The empty parenthetical list must leave no "parentheticalLines" member, just as the unset
  // centered flag leaves no "centered".
  e.source_lines = Lines(4, 5, 3);
  bytes = jsonx::Marshal(e);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "{\"id\":\"" + e.id + "\",\"text\":\"h\u00e9llo\",\"characterId\":\"" + kSpeaker +
                        "\",\"simultaneous\":true,\"emphasis\":[{\"offset\":0,\"length\":2,\"style\":\"bold\"}],"
                        "\"parenthetical\":\"beat\",\"sourceLines\":{\"sourceHash\":\"" +
                        kHash + "\",\"firstLine\":4,\"lastLine\":5,\"cueLine\":3}}");

  Event read;
  // Unmarshal returns an Error, so false means that it succeeded.
  ASSERT_FALSE(jsonx::Unmarshal(bytes.value(), &read));
  // Must be fatal, since the next line dereferences the optional.
  ASSERT_TRUE(read.source_lines.has_value());
  EXPECT_EQ(read.source_lines->cue_line, 3);
  EXPECT_FALSE(read.Validate());
}

}  // namespace
}  // namespace tolq
