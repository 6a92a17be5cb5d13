/*
 * Pins the rules of the generation record as plain values, with no store or engine involved: voice
 * reference shape, terminal states, cost policy, cancellation marks, direction outcomes, retention
 * and tombstones. It also checks the error texts and category lookup that the record's methods
 * rely on. Time is passed in as fixed instants, so no test depends on the clock.
 */
#include "synth/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "synth/error.h"

namespace synth {
namespace {

Instant at(int64_t s, int32_t ns = 0) { return Instant(base::Time{s, ns, 0}); }

// Fills scope, profile and revision with non-empty values, so only the id and ownership under test
// decide validity. The expiry stays zero.
ProviderVoiceRef voice(std::string id, std::string ownership) {
  return ProviderVoiceRef{"gemini-tts", std::move(id), {"acct", "proj"}, "p1", "r1", std::move(ownership), {}};
}

TEST(RecordTest, ValidProviderVoiceTable) {
  // The 128 and 129 letter rows bracket the length limit. "Kore" appears under three ownerships to
  // show that the same id can pass or fail by ownership alone.
  struct Case {
    std::string id;
    std::string ownership;
    bool valid;
  } cases[] = {
      {"voicekey_abc", "stock", false},
      {"voice_abc", "custom", true},
      {"Kore", "custom", false},
      {"Kore", "stock", true},
      {"1abc", "stock", false},
      {std::string(128, 'a'), "stock", true},
      {std::string(129, 'a'), "stock", false},
      {"Kore", "other", false},
      {"a.b", "stock", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidProviderVoice(voice(c.id, c.ownership)), c.valid) << c.id;
  // Starts from a reference the table proved valid, so the cleared revision is the only possible
  // cause of the refusal.
  ProviderVoiceRef r = voice("Kore", "stock");
  r.revision.clear();
  EXPECT_FALSE(ValidProviderVoice(r));
}

TEST(RecordTest, TerminalStatesAndCostPolicy) {
  for (const char* s : {"succeeded", "failed", "cancelled", "indeterminate", "expired", "partially_succeeded"}) {
    EXPECT_TRUE(IsTerminal(s)) << s;
  }
  // "Queued" with a capital shows that an unknown text is simply not terminal, rather than matched
  // loosely.
  for (const char* s : {"", "Queued", "queued", "accepted", "running", "cancel_requested"}) {
    EXPECT_FALSE(IsTerminal(s)) << s;
  }
  EXPECT_FALSE((CostPolicy{CostCeiling{0, "usd"}, false}.Valid()));
  EXPECT_FALSE((CostPolicy{CostCeiling{1, ""}, false}.Valid()));
  // NaN compares false with everything, so a check written as "not below or equal to 0" would let
  // it through.
  EXPECT_FALSE((CostPolicy{CostCeiling{std::nan(""), "usd"}, false}.Valid()));
  EXPECT_FALSE(CostPolicy{}.Valid());
  EXPECT_TRUE((CostPolicy{std::nullopt, true}.Valid()));
  EXPECT_TRUE((CostPolicy{CostCeiling{0.5, "usd"}, false}.Valid()));
}

TEST(RecordTest, ErrorText) {
  EXPECT_EQ(Fail(kNotFound).message(), "synth: not_found");
  EXPECT_EQ(Fail(kInternal, "store").message(), "synth: internal: store");
  // The category and the no_provider_work flag must still be found beneath an added layer of
  // context; a plain error below has nothing to find.
  base::Error wrapped = base::Wrap(Fail(kInvalidInput, "voice_input", true), "run");
  ASSERT_NE(Find(wrapped), nullptr);
  EXPECT_TRUE(Find(wrapped)->no_provider_work);
  EXPECT_EQ(Find(base::Error::New("plain")), nullptr);
}

TEST(RecordTest, CancelMarks) {
  Generation g;
  g.state = kQueued;
  // An empty error converts to false, so ASSERT_FALSE here demands success.
  ASSERT_FALSE(g.RequestCancel());
  EXPECT_EQ(g.state, kCancelRequested);
  EXPECT_EQ(g.cancellation, (Cancellation{.requested = true}));
  // The repeated request must fail without disturbing the record, or the ObserveCancel after it
  // would not succeed.
  EXPECT_TRUE(IsCategory(g.RequestCancel(), kConflict));
  ASSERT_FALSE(g.ObserveCancel(true));
  EXPECT_EQ(g.state, kCancelled);
  // In order: requested, supported, submitted, accepted, observed. Supported stays false because
  // neither step sets it.
  EXPECT_EQ(g.cancellation, (Cancellation{true, false, true, true, true}));
  Generation done;
  done.state = kSucceeded;
  EXPECT_TRUE(IsCategory(done.ObserveCancel(false), kConflict));
  EXPECT_EQ(done.state, kSucceeded);
}

TEST(RecordTest, DirectionsAndDirectedInstruct) {
  Generation g;
  g.task = SpeechSynthesis{.text = "hi"};
  // One empty entry, not an empty list: the single speech text has a slot even without a
  // direction.
  EXPECT_EQ(g.Directions(), std::vector<std::string>{""});
  Dialogue d;
  d.lines = {DialogueLine{.role = "a"},
             DialogueLine{.role = "b", .voice = VoiceRef{.instruct = "calm"}, .direction = "whisper"},
             DialogueLine{.role = "c"}};
  g.task = d;
  EXPECT_EQ(g.Directions(), (std::vector<std::string>{"", "instruct", ""}));
  d.lines[1].voice.ref_audio.data = "RIFF";
  // The task holds its own copy of the dialogue, so the edit to d counts only after this
  // assignment.
  g.task = d;
  EXPECT_EQ(g.Directions()[1], "not_applied");
  g.direction_outcomes = {"metadata"};
  EXPECT_EQ(g.Directions(), std::vector<std::string>{"metadata"});
  // The outcomes are cleared as well, since recorded ones would be returned whatever the task is.
  g.task = ThreeD{"x"};
  g.direction_outcomes.clear();
  EXPECT_TRUE(g.Directions().empty());

  EXPECT_EQ(DirectedInstruct("", VoiceRef{.instruct = "calm"}), "calm");
  EXPECT_EQ(DirectedInstruct("angry", VoiceRef{.instruct = "calm", .ref_audio = {"x"}}), "calm");
  EXPECT_EQ(DirectedInstruct("angry", VoiceRef{.instruct = "calm", .speaker = "Vivian"}), "angry");
  EXPECT_EQ(DirectedInstruct("angry", VoiceRef{}), "angry");
  EXPECT_EQ(DirectedInstruct("angry", VoiceRef{.instruct = "A calm voice. . "}), "A calm voice. angry");
}

TEST(RecordTest, RetentionAndTombstones) {
  Instant t = at(1767225600);
  Generation g;
  g.id = "a";
  g.state = kSucceeded;
  g.task = SpeechSynthesis{.text = "hi"};
  g.artifacts = {Artifact{.id = "b"}};
  g.voice = VoiceCreationResult{voice("voice_x", "custom"), kVoiceActive, false};
  DeclareRetention(g, t);
  EXPECT_EQ(g.record_expires_at, Add(t, std::chrono::hours(720)));
  EXPECT_EQ(g.artifacts[0].expires_at, Add(t, std::chrono::hours(168)));
  // The boundary belongs to the expired side: true at exactly 168 hours, false one nanosecond
  // earlier.
  Instant due = Add(t, std::chrono::hours(168));
  EXPECT_TRUE(g.artifacts[0].Expired(due));
  EXPECT_FALSE(g.artifacts[0].Expired(Add(due, std::chrono::nanoseconds(-1))));
  // Default values have a zero expiry, which must never read as past.
  EXPECT_FALSE(Artifact{}.Expired(due));
  EXPECT_FALSE(Generation{}.RecordExpired(due));
  // The single artifact kept the record whole; without it DeclareRetention would have dropped the
  // task.
  ASSERT_TRUE(g.task.has_value());

  Generation ts = g.Tombstone();
  EXPECT_FALSE(ts.task);
  EXPECT_TRUE(ts.artifacts.empty());
  EXPECT_FALSE(ts.voice);  // active voices are not kept
  g.voice->state = kVoicePendingHandoff;
  EXPECT_TRUE(g.Tombstone().voice);

  // The opposite case: with no artifacts the record shrinks at once, yet still carries its 720
  // hour expiry.
  Generation failed;
  failed.state = kFailed;
  failed.task = Music{.caption = "c"};
  failed.direction_outcomes = {"instruct"};
  DeclareRetention(failed, t);
  EXPECT_FALSE(failed.task);
  EXPECT_TRUE(failed.direction_outcomes.empty());
  EXPECT_EQ(failed.record_expires_at, Add(t, std::chrono::hours(720)));
}

}  // namespace
}  // namespace synth
