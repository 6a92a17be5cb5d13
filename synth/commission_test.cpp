/*
 * Checks the commission records and helpers as plain values: profile and request validation, the
 * status drawn from a record, the reduction of store errors and the parsing of usage counts. No
 * store or engine takes part, and validity is judged at the constant kNow, so limits can be tested
 * to the nanosecond. Each profile case changes its own fresh copy of one valid profile, so a
 * refusal can be traced to the change that case made.
 */
#include "synth/commission.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/context.h"
#include "synth/error.h"

namespace synth {
namespace {

const int64_t kNow = 1767225600;
// nanos lets a case sit a single nanosecond past a limit that is otherwise counted in seconds.
Instant at(int64_t s, int32_t nanos = 0) { return Instant(base::Time{s, nanos, 0}); }
const std::string kDigest(64, 'a');

// Must stay valid at kNow: the row "as reviewed" asserts it, and the refusal rows prove something
// only while the unchanged profile passes. The review lies 60 seconds in the past because one
// second in the future is already refused.
DesignCommissionProfile designProfile() {
  DesignCommissionProfile p;
  p.id = "design-1";
  p.provider = {"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-design-2026-10-12"};
  p.scope = {"gemini", "developer-api"};
  p.reviewed_at = at(kNow - 60);
  p.sources = {kDigest, kDigest, kDigest, kDigest, kDigest, kDigest};
  p.description = "a warm, low voice";
  p.speech_text = "The night was still.";
  p.max_response_bytes = 1 << 20;
  p.max_audio_bytes = 1 << 20;
  p.call_timeout = std::chrono::seconds(30);
  p.list_page_size = 5;
  return p;
}

TEST(CommissionRecordsTest, ProfileReviewTable) {
  struct Case {
    const char* name;
    std::function<void(DesignCommissionProfile&)> change;
    bool valid;
  } cases[] = {
      {"as reviewed", [](auto&) {}, true},
      {"timeout of exactly 90 s", [](auto& p) { p.call_timeout = std::chrono::seconds(90); }, true},
      {"upper-case digest", [](auto& p) { p.sources.pricing = std::string(64, 'F'); }, true},
      {"stock without design source",
       [](auto& p) {
         // A stock profile must carry no description, so the flag and the cleared text go
         // together; setting the flag alone is the refused case "stock with a description".
         p.stock = true;
         p.description.clear();
         p.sources.voice_design.clear();
       },
       true},
      {"design without design source", [](auto& p) { p.sources.voice_design.clear(); }, false},
      {"stock with a description", [](auto& p) { p.stock = true; }, false},
      {"never reviewed", [](auto& p) { p.reviewed_at = Instant(); }, false},
      {"reviewed in the future", [](auto& p) { p.reviewed_at = at(kNow + 1); }, false},
      {"speech text with <", [](auto& p) { p.speech_text = "a <b>"; }, false},
      {"blank speech text", [](auto& p) { p.speech_text = " \t"; }, false},
      {"page size 0", [](auto& p) { p.list_page_size = 0; }, false},
      {"page size 11", [](auto& p) { p.list_page_size = 11; }, false},
      {"audio bound over 4 MiB", [](auto& p) { p.max_audio_bytes = 4194305; }, false},
      {"timeout over 90 s", [](auto& p) { p.call_timeout = std::chrono::seconds(90) + std::chrono::nanoseconds(1); },
       false},
      {"63 digits", [](auto& p) { p.sources.voices = std::string(63, 'a'); }, false},
      {"65 digits", [](auto& p) { p.sources.voices = std::string(65, 'a'); }, false},
      {"not hexadecimal", [](auto& p) { p.sources.voices = std::string(63, 'a') + "g"; }, false},
      {"invalid UTF-8 direction", [](auto& p) { p.direction = "\xff"; }, false},
  };
  for (const Case& c : cases) {
    DesignCommissionProfile p = designProfile();
    c.change(p);
    EXPECT_EQ(p.Valid(at(kNow)), c.valid) << c.name;
  }
  EXPECT_EQ(designProfile().CleanupCursor(), 4u);
  // The cursor follows the stock flag alone: the same profile answers 4 as a design and 2 as
  // stock, although this copy still has its description and would not pass Valid.
  DesignCommissionProfile stock = designProfile();
  stock.stock = true;
  EXPECT_EQ(stock.CleanupCursor(), 2u);
}

TEST(CommissionRecordsTest, RequestApprovalTable) {
  // The accepted deadlines lie after now and up to 86400 seconds later, that last instant
  // included. The NUL key is built with an explicit length, since a plain literal would end at the
  // NUL and test an empty key instead.
  struct Case {
    const char* name;
    std::string key;
    Instant expires;
    bool valid;
  } cases[] = {
      {"exactly 24 hours", "k", at(kNow + 86400), true},
      {"a nanosecond past 24 hours", "k", at(kNow + 86400, 1), false},
      {"deadline now", "k", at(kNow), false},
      {"257-byte key", std::string(257, 'k'), at(kNow + 60), false},
      {"blank key", "  ", at(kNow + 60), false},
      {"NUL first", std::string("\0k", 2), at(kNow + 60), false},
  };
  for (const Case& c : cases) {
    DesignCommissionRequest r{c.key, "design-1", {"approval-7", true, true, true}, c.expires};
    EXPECT_EQ(r.Valid(at(kNow)), c.valid) << c.name;
  }
  // The three true flags do not make up for a blank authorization reference.
  DesignCommissionRequest no_ref{"k", "design-1", {" ", true, true, true}, at(kNow + 60)};
  EXPECT_FALSE(no_ref.Valid(at(kNow)));
}

TEST(CommissionRecordsTest, StatusShowsCleanupOnlyForDesignedVoices) {
  DesignCommissionRecord r;
  r.id = "c1";
  r.profile = designProfile();
  r.cursor = 1;
  r.intent = kStepGet;
  r.voice.id = "voice_abc";
  r.preview = Artifact{};
  r.request.permission.authorization_ref = "approval-7";
  DesignCommissionStatus s = CommissionStatus(r);
  EXPECT_EQ(s.next, "get");
  EXPECT_TRUE(s.in_flight && s.cleanup_pending && s.preview_captured);
  EXPECT_FALSE(s.speech_captured);
  // Cursor 2 is the stock profile's cleanup cursor, so no step is left. The voice id is still set,
  // yet no cleanup is pending: a stock voice is not the commission's to delete.
  r.profile.stock = true;
  r.cursor = 2;
  r.intent.clear();
  s = CommissionStatus(r);
  EXPECT_EQ(s.next, "");
  EXPECT_FALSE(s.cleanup_pending || s.in_flight);
}

TEST(CommissionRecordsTest, StoreErrorsAreSanitised) {
  EXPECT_TRUE(base::Is(SafeCommissionError(base::ErrCanceled()), base::ErrCanceled()));
  EXPECT_EQ(SafeCommissionError(base::ErrDeadlineExceeded()).message(), base::ErrDeadlineExceeded().message());
  base::Error full = SafeCommissionError(base::Wrap(Fail(kCapacityExhausted, "disk /var/x"), "write"));
  // The category survives the wrapping, while the detail with its path is dropped.
  EXPECT_EQ(*Find(full), (Error{kCapacityExhausted, "", true}));
  EXPECT_EQ(*Find(SafeCommissionError(Fail(kNotFound, "c-17"))), (Error{kNotFound, "", false}));
  // Cancellation passes through only when bare; wrapped in a read error, it is reduced to internal
  // like other foreign errors.
  for (const base::Error& other : {base::Error::New("open /spool/x: EIO"), base::Wrap(base::ErrCanceled(), "read")}) {
    EXPECT_EQ(SafeCommissionError(other).message(), "synth: internal: commission_store");
  }
}

TEST(CommissionRecordsTest, UsageTable) {
  using U = DesignCommissionUsage;
  // One bad count voids the whole usage: 5 beside -1 yields no counts, not 5. 2147483648 is one
  // more than a signed 32-bit integer holds. Member names match in either case.
  struct Case {
    const char* body;
    U want;
  } cases[] = {
      {R"({"usage":{"total_input_tokens":5}})", U{5, std::nullopt, std::nullopt}},
      {R"({"USAGE":{"Total_Input_Tokens":5,"total_output_tokens":7,"total_tokens":12},"other":1})", U{5, 7, 12}},
      {R"({"usage":{"total_input_tokens":5,"total_tokens":-1}})", U{}},
      {R"({"usage":{"total_tokens":2147483648}})", U{}},
      {R"({"usage":{"total_tokens":1.5}})", U{}},
      {R"({"usage":null})", U{}},
      {"{}", U{}},
      {"not json", U{}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCommissionUsage(c.body), c.want) << c.body;
}

}  // namespace
}  // namespace synth
