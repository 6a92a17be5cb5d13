/*
 * Drives the signal event rules and JSON form from literal text. The validation table builds each
 * record from a valid head and a valid signal, spoils one part, decodes it and compares the
 * resulting sentence. The encoding test covers what must survive a round trip, what is dropped and
 * which timestamp text is refused.
 */
#include "tolqprotocol/story/signal_event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/errors_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {
namespace {

// The members before "signal" of a valid record, without braces, so that a case can swap in its
// own head.
const char kHead[] =
    R"("signalEventId":"ev-1","signalId":"sig-1","eventType":"detected","timestamp":"2024-05-01T10:00:00Z")";

// An event record of the given members before "signal", and the signal.
std::string Record(const std::string& signal, const std::string& head = kHead) {
  return "{" + head + R"(,"signal":)" + signal + "}";
}

// A valid signal whose signalId matches the one in kHead; the cases edit copies of it.
const std::string kSignal =
    R"({"signalId":"sig-1","severity":"high","domain":"pacing","scope":{"kind":"scene","targets":["scene_1"]},)"
    R"("message":"slow"})";

TEST(SignalEventTest, ValidationSentences) {
  struct Case {
    std::string json;
    std::string sentence;  // empty: valid
  };
  // Replaces the first occurrence of from. The text must be present exactly as written in kSignal:
  // otherwise find returns npos and replace throws std::out_of_range.
  auto with = [](std::string signal, const std::string& from, const std::string& to) {
    signal.replace(signal.find(from), from.size(), to);
    return signal;
  };
  // The head cases leave later rules broken as well, to pin the order. With both ids empty the
  // signalEventId is reported; with signalId missing and eventType "Detected" it is the signalId;
  // with a bad eventType and no timestamp it is the eventType. The capital in "Detected" also
  // shows that matching is case-sensitive.
  const std::vector<Case> cases = {
      {Record(kSignal), ""},
      {Record(with(kSignal, R"("targets":["scene_1"])", R"("targets":[])")), ""},
      {Record(kSignal, R"("signalEventId":"","signalId":"")"), "signal event declares no signalEventId"},
      {Record(kSignal, R"("signalEventId":"ev-1","eventType":"Detected")"), "signal event ev-1 declares no signalId"},
      {Record(kSignal, R"("signalEventId":"ev-1","signalId":"sig-1","eventType":"Detected")"),
       "signal event ev-1 carries eventType \"Detected\"; the schema enumerates [detected acknowledged resolved "
       "dismissed reopened]"},
      {Record(kSignal, R"("signalEventId":"ev-1","signalId":"sig-1","eventType":"reopened")"),
       "signal event ev-1 carries no timestamp"},
      {Record(kSignal, R"("signalEventId":"ev-1","signalId":"sig-1","eventType":"reopened",)"
                       R"("timestamp":"0001-01-01T02:00:00+02:00")"),
       "signal event ev-1 carries no timestamp"},
      {Record(with(kSignal, R"("signalId":"sig-1")", R"("signalId":"sig-2")")),
       "signal event ev-1 is about \"sig-1\" and carries a signal identifying as \"sig-2\""},
      {Record(with(kSignal, R"("severity":"high")", R"("severity":"critical")")),
       "signal event ev-1 carries severity \"critical\"; the schema enumerates [low medium high]"},
      {Record(with(kSignal, R"("domain":"pacing")", R"("domain":"plot")")),
       "signal event ev-1 carries domain \"plot\"; the schema enumerates [dialogue character structure scene-purpose "
       "continuity pacing tone relationships other]"},
      {Record(with(kSignal, R"("kind":"scene")", R"("kind":"range")")),
       "signal event ev-1 carries scope kind \"range\"; the schema enumerates [story scene character location object "
       "node entity]"},
      {Record(with(kSignal, R"(,"targets":["scene_1"])", "")),
       "signal event ev-1 declares no scope targets; an empty list is legal and an absent one is not"},
      {Record(with(kSignal, R"("targets":["scene_1"])", R"("targets":null)")),
       "signal event ev-1 declares no scope targets; an empty list is legal and an absent one is not"},
      {Record(with(kSignal, R"("message":"slow")", R"("message":"")")),
       "signal event ev-1 carries no message; a signal with nothing to say is one nobody can act on"},
  };
  for (const Case& c : cases) {
    SignalEvent e;
    // An error converts to true, so ASSERT_FALSE demands success. Even the nonconforming records
    // must decode, since their faults are left for Validate to report.
    ASSERT_FALSE(jsonx::Unmarshal(c.json, &e)) << c.json;
    coretest::ExpectNonconformSentence(e.Validate(), c.sentence, c.json);
  }
}

TEST(SignalEventTest, EncodingKeepsTheTimestampAndLeavesOutEmptyMembers) {
  SignalEvent e;
  // The input carries an empty provenance object and an empty note, neither of which may appear in
  // the output; the .25 fraction and the +02:00 offset must come back unchanged.
  ASSERT_FALSE(jsonx::Unmarshal(
      Record(R"({"signalId":"sig-1","severity":"low","domain":"tone","scope":{"kind":"story","targets":[]},)"
             R"("message":"m","provenance":{}})",
             R"("signalEventId":"ev-1","signalId":"sig-1","eventType":"detected",)"
             R"("timestamp":"2024-05-01T10:00:00.25+02:00","note":"")"),
      &e));
  auto bytes = jsonx::Marshal(e);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, R"({"signalEventId":"ev-1","signalId":"sig-1","eventType":"detected","timestamp":)"
                    R"("2024-05-01T10:00:00.25+02:00","signal":{"signalId":"sig-1","severity":"low","domain":"tone",)"
                    R"("scope":{"kind":"story","targets":[]},"message":"m"}})");

  // A default event writes its zero time as ordinary text rather than omitting it, and reading
  // that text back must give a time that IsZero still recognizes.
  SignalEvent zero;
  bytes = jsonx::Marshal(zero);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_NE(bytes->find(R"("timestamp":"0001-01-01T00:00:00Z")"), std::string::npos) << *bytes;
  SignalEvent back;
  ASSERT_FALSE(jsonx::Unmarshal(*bytes, &back));
  EXPECT_TRUE(back.timestamp.IsZero());

  // Here an error is the expected result, hence EXPECT_TRUE.
  EXPECT_TRUE(jsonx::Unmarshal(R"({"timestamp":"2024-05-01"})", &back)) << "a date alone is not a timestamp";
}

}  // namespace
}  // namespace tolq
