/*
 * Decodes hand-built feedback index JSON and checks two things: the exact sentence Validate
 * returns, and the bytes written back when optional parts are empty. Both tests start from one
 * valid head and one valid signal entry, which small helpers vary by text replacement, so a case
 * differs from a valid index just in the text it names. In the validation test decoding has to
 * succeed first, so a refusal there comes from Validate and not from the JSON reader.
 */
#include "tolqprotocol/story/feedback_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

// Members without the outer braces, which Index adds. The encoding test also expects this exact
// text at the start of the output, so member order and spacing must be those the encoder writes.
const char kHead[] = R"("indexVersion":1,"generatedAt":"2024-05-01T10:00:00Z","docId":"doc",)"
                     R"("source":{"signalsPath":"feedback/signals.jsonl"})";
const char kEntry[] =
    R"({"signalId":"sig-1","state":"presented","lastEventAt":"t","severity":"medium","domain":"tone",)"
    R"("scope":{"kind":"scene","targets":["scene_1"]}})";

// signals is raw JSON text: "{}" gives an empty map and "null" an explicit null, while an empty
// string leaves the member out altogether.
std::string Index(const std::string& head, const std::string& signals) {
  return "{" + head + (signals.empty() ? "" : R"(,"signals":)" + signals) + "}";
}

// kEntry with one text replaced, under the key sig-1.
std::string Entry(const std::string& from = "", const std::string& to = "") {
  std::string e = kEntry;
  // from must occur in kEntry: find would otherwise give npos and replace would throw
  // std::out_of_range. The first match alone is replaced.
  if (!from.empty()) e.replace(e.find(from), from.size(), to);
  return R"({"sig-1":)" + e + "}";
}

TEST(FeedbackStateTest, ValidationSentences) {
  struct Case {
    std::string json;
    std::string sentence;  // empty: valid
  };
  const std::string head = kHead;
  auto head_with = [&head](const std::string& from, const std::string& to) {
    std::string h = head;
    h.replace(h.find(from), from.size(), to);
    return h;
  };
  // Spelled exactly as in kEntry, since cases pass it as the text to find. Replacing it with
  // itself plus more text inserts a sibling member after scope.
  const std::string scene = R"("scope":{"kind":"scene","targets":["scene_1"]})";
  // Some cases break several rules at once and so fix the order of the checks. Version 0 without a
  // signals map must report the version; an empty source with baseline "Snapshot" must report the
  // source; baseline "Snapshot" with confidence 2 must report the baseline.
  const std::vector<Case> cases = {
      {Index(head, "{}"), ""},
      {Index(head, Entry()), ""},
      {Index(head_with(R"("indexVersion":1)", R"("indexVersion":0)"), ""),
       "feedback index declares indexVersion 0; the schema requires at least 1"},
      {Index(head_with(R"(2024-05-01T10:00:00Z)", ""), "{}"), "feedback index carries no generatedAt"},
      {Index(head_with(R"(2024-05-01T10:00:00Z)", "2024-05-01T10:00:00.5+02:00"), "{}"), ""},
      {Index(head_with(R"(2024-05-01T10:00:00Z)", "2024-05-01"), "{}"),
       "feedback index carries generatedAt \"2024-05-01\", which is not RFC 3339"},
      {Index(head_with(R"("docId":"doc")", R"("docId":"")"), "{}"), "feedback index names no docId"},
      {Index(head_with(R"("signalsPath":"feedback/signals.jsonl")", R"("signalsHash":"h")"), "{}"),
       "feedback index names no source signals path; an index that cannot say what it was folded from cannot be "
       "refreshed"},
      {Index(head, ""), "feedback index declares no signals map; an empty map is legal and an absent one is not"},
      {Index(head, "null"), "feedback index declares no signals map; an empty map is legal and an absent one is not"},
      {Index(head, Entry(R"("signalId":"sig-1")", R"("signalId":"sig-2")")),
       "feedback index keys a signal under \"sig-1\" and the record identifies as \"sig-2\""},
      {Index(head, Entry(R"("state":"presented")", R"("state":"open")")),
       "signal sig-1 carries state \"open\"; the index schema enumerates [detected presented acknowledged deferred "
       "resolved ignored archived]"},
      {Index(head, Entry(R"("lastEventAt":"t")", R"("lastEventAt":"")")), "signal sig-1 carries no lastEventAt"},
      {Index(head, Entry(R"("severity":"medium")", R"("severity":"Medium")")),
       "signal sig-1 carries severity \"Medium\"; the schema enumerates [low medium high]"},
      {Index(head, Entry(R"("domain":"tone")", R"("domain":"")")),
       "signal sig-1 carries domain \"\"; the schema enumerates [dialogue character structure scene-purpose "
       "continuity pacing tone relationships other]"},
      {Index(head, Entry(R"("kind":"scene")", R"("kind":"character")")),
       "signal sig-1 carries scope kind \"character\"; the index schema enumerates [story scene node entity range]"},
      {Index(head, Entry(scene, R"("scope":{"kind":"range","targets":["scene_1"]})")), ""},
      {Index(head, Entry(scene, R"("scope":{"kind":"scene","targets":[]})")),
       "signal sig-1 names no scope targets; the index schema requires at least one, unlike the stream's record"},
      {Index(head, Entry(scene, R"("scope":{"kind":"scene"})")),
       "signal sig-1 names no scope targets; the index schema requires at least one, unlike the stream's record"},
      {Index(head, Entry(scene, scene + R"(,"provenance":{"source":"","baseline":"Snapshot"})")),
       "signal sig-1 carries provenance source \"\"; the schema enumerates [rule statistical ai]"},
      {Index(head, Entry(scene, scene + R"(,"provenance":{"source":"ai","baseline":"Snapshot","confidence":2})")),
       "signal sig-1 carries baseline \"Snapshot\"; the schema enumerates [snapshot previous-draft assumption "
       "previous-run]"},
      {Index(head, Entry(scene, scene + R"(,"provenance":{"source":"rule","baseline":"","confidence":0})")), ""},
      {Index(head, Entry(scene, scene + R"(,"provenance":{"source":"rule","confidence":1.5})")),
       "signal sig-1 carries confidence 1.5; the schema bounds it to 0..1"},
  };
  for (const Case& c : cases) {
    FeedbackState s;
    // An error converts to true, so ASSERT_FALSE demands success; a failed decode ends the whole
    // test, not just this case.
    ASSERT_FALSE(jsonx::Unmarshal(c.json, &s)) << c.json;
    coretest::ExpectNonconformSentence(s.Validate(), c.sentence, c.json);
  }
}

// Values that are set but empty must vanish from the output: message, payload, indexes, the range
// and two provenance texts. A confidence of 0 is the exception and is written.
TEST(FeedbackStateTest, EmptyOptionalMembersAreLeftOut) {
  FeedbackState s;
  ASSERT_FALSE(
      jsonx::Unmarshal(Index(kHead, Entry(R"("domain":"tone")", R"("domain":"tone","message":"","payload":{})")), &s));
  s.indexes = FeedbackIndexes{FeedbackBySeverity{}, {}, {}, {}, {}};
  // at throws for a missing key, so these lines depend on the decode above having stored sig-1.
  s.signals->at("sig-1").provenance = FeedbackProvenance{"ai", "", "", 0.0};
  s.signals->at("sig-1").scope.range = FeedbackRange{};
  auto bytes = jsonx::Marshal(s);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, std::string("{") + kHead +
                        R"(,"signals":{"sig-1":{"signalId":"sig-1","state":"presented","lastEventAt":"t",)"
                        R"("severity":"medium","domain":"tone","scope":{"kind":"scene","targets":["scene_1"]},)"
                        R"("provenance":{"source":"ai","confidence":0}}}})");
}

}  // namespace
}  // namespace tolq
