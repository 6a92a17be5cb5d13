#include "synth/commission_runners.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/tempdir_testing.h"
#include "synth/engine_testing.h"
#include "synth/error.h"
#include "synth/gemini_testing.h"
#include "synth/spool.h"

namespace synth {
namespace {

const std::string kKey = "gk-runner-key";
const int64_t kNow = 1796083200;  // 2026-12-01T00:00:00Z, after both profiles were reviewed

// The key every request of these tests carries.
class Key : public StaticKey {
 public:
  Key() : StaticKey(kKey) {}
};

// The extra text goes in just before the closing brace, so it must be empty or start with a comma,
// as in ,"sample_audio":{...}.
std::string voiceRecord(const std::string& extra = "") {
  return R"({"id":"voice_d1","type":"prompted","expire_time":"2027-02-01T00:00:00Z")" + extra + "}";
}

class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() {
    auto spool = Spool::Open(tmp.path() + "/synth-spool", std::string(32, 'k'));
    // EXPECT, not ASSERT: a fatal assertion returns from the function, which GoogleTest does not
    // support in a constructor.
    EXPECT_TRUE(spool.ok());
    EngineOptions o;
    o.now = clock.Fn();
    o.new_id = SequentialIDs();
    // The spool is moved into the engine, so tests reach stored commissions through the engine
    // alone.
    engine = std::make_unique<Engine>(std::make_shared<TestCatalog>(), std::shared_ptr<Store>(std::move(*spool)), o);
    // The runner reads its own clock for the deadline; without this line it would use the system
    // time while the engine stayed at kNow.
    options.now = clock.Fn();
  }

  CommissionOutcome design(const GeminiCommissionApproval& a) {
    return RunGeminiDesignCommission(ctx, *engine, a, std::make_shared<Key>(),
                                     std::make_shared<ToStandIn>(standin.base()), options);
  }
  CommissionOutcome stock(const GeminiCommissionApproval& a) {
    return RunGeminiStockCommission(ctx, *engine, a, std::make_shared<Key>(),
                                    std::make_shared<ToStandIn>(standin.base()), options);
  }
  // Queues the creation reply with a clip in it. The later read-back reply has none, so a captured
  // preview must come from this one.
  void queueDesignCreate() {
    const std::string wav = base::Base64Encode(TestWAV(24000, 1, 4));
    standin.Queue(200, voiceRecord(R"(,"sample_audio":{"data":")" + wav + R"(","mime_type":"audio/wav"})"));
  }

  // Declared before the engine and so destroyed after it: the directory outlasts the store that
  // works in it. The clock below outlasts the engine in the same way.
  base::ScopedTempDir tmp;
  base::Context ctx;
  TestClock clock{kNow};
  std::unique_ptr<Engine> engine;
  StandIn standin;
  CommissionRunOptions options;
};

TEST(CommissionCatalogTest, AnswersVoiceDesignAndSpeechOnListedTTSModels) {
  CommissionCatalog embedded;
  const ProviderRef ref{"gemini-tts", "gemini-3.8-flash-tts", "p"};
  EXPECT_TRUE(*embedded.SupportsTask(ref, VoiceDesign{}));
  EXPECT_TRUE(*embedded.SupportsTask(ref, SpeechSynthesis{}));
  EXPECT_FALSE(*embedded.SupportsTask(ref, ImageGeneration{}));
  EXPECT_FALSE(*embedded.SupportsTask({"gemini-tts", "no-such-model", "p"}, SpeechSynthesis{}));
  EXPECT_FALSE(*embedded.SupportsTask({"no-such-provider", "gemini-3.8-flash-tts", "p"}, SpeechSynthesis{}));
  // The model lookup says yes to everything, so only the provider's kind can cause the refusal.
  CommissionCatalog not_tts([](std::string_view) { return std::optional<std::string>("llm"); },
                            [](std::string_view, std::string_view) { return true; });
  EXPECT_FALSE(*not_tts.SupportsTask(ref, SpeechSynthesis{}));
}

TEST(CommissionProfilesTest, TheDatedProfilesPassTheirReview) {
  const Instant after(base::Time{kNow, 0, 0});
  EXPECT_TRUE(GeminiDesignCommissionProfile().Valid(after));
  EXPECT_TRUE(GeminiStockCommissionProfile().Valid(after));
  EXPECT_EQ(GeminiDesignCommissionProfile().sources.interactions_openapi,
            GeminiStockCommissionProfile().sources.interactions_openapi);
  EXPECT_NE(GeminiDesignCommissionProfile().sources.pricing, GeminiStockCommissionProfile().sources.pricing);
  // Not before the day each was reviewed.
  EXPECT_FALSE(GeminiDesignCommissionProfile().Valid(Instant(base::Time{1791763199, 0, 0})));
}

TEST_F(RunnerTest, AProviderCatalogueWithoutTheModelRefusesBothAtInstallation) {
  CommissionCatalog missing([](std::string_view) { return std::optional<std::string>("tts"); },
                            [](std::string_view, std::string_view) { return false; });
  // Replaces the catalogue for the runner only; the engine keeps the one it was built with. The
  // object must outlive both runs below, as the options hold a plain pointer.
  options.catalog = &missing;
  CommissionOutcome d = design({"approval-1", "k1"});
  EXPECT_TRUE(d.status.id.empty());
  EXPECT_TRUE(IsCategory(d.err, kUnsupportedProfile));
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // wrapped error's text open.
  EXPECT_EQ(d.err.message().rfind("gemini design commission: install the profile: ", 0), 0u) << d.err.message();
  CommissionOutcome s = stock({"approval-1", "k2"});
  EXPECT_TRUE(s.status.id.empty());
  EXPECT_EQ(s.err.message().rfind("gemini stock commission: install the profile: ", 0), 0u) << s.err.message();
  EXPECT_TRUE(standin.Log().empty());
}

TEST_F(RunnerTest, ADesignRunMakesItsFiveCallsAndConfirmsTheCleanup) {
  // The five replies answer create, get, list, speech and delete, in that order.
  queueDesignCreate();
  standin.Queue(200, voiceRecord());
  standin.Queue(200, R"({"voices":[{"id":"Kore","type":"prebuilt"}]})");
  standin.Queue(200, SpeechReply(TestWAV(24000, 1, 8)));
  standin.Queue(200, "{}");
  CommissionOutcome o = design({"approval-1", "k1"});
  ASSERT_FALSE(o.err) << o.err.message();
  EXPECT_FALSE(o.status.id.empty());
  EXPECT_TRUE(o.status.cleanup_confirmed);
  EXPECT_TRUE(o.status.preview_captured && o.status.speech_captured);
  EXPECT_EQ(o.status.next, "");
  EXPECT_EQ(standin.Log().size(), 5u);
  EXPECT_EQ(standin.Log().back(), "DELETE /v1beta/voices/voice_d1 key=" + kKey);

  // The same key a moment later makes another request (its deadline moved):
  // refused at beginning, nothing sent.
  clock.Set(Instant(base::Time{kNow + 1, 0, 0}));
  // The digest covers the deadline, which is now 1796086801 instead of 1796086800, so the key is
  // already bound to a different request.
  CommissionOutcome again = design({"approval-1", "k1"});
  EXPECT_TRUE(again.status.id.empty());
  EXPECT_TRUE(IsCategory(again.err, kIdempotencyConflict));
  EXPECT_EQ(again.err.message().rfind("gemini design commission: begin: ", 0), 0u) << again.err.message();
  EXPECT_EQ(standin.Log().size(), 5u);
}

TEST_F(RunnerTest, FailedStepsEndWithTheirErrorAndOnlyTheCleanupTheyNeed) {
  // A refused speech step still deletes the voice.
  queueDesignCreate();
  standin.Queue(200, voiceRecord());
  // An empty list does not fail a design run, which speaks with the voice it made; a stock run
  // given the same reply ends with an error.
  standin.Queue(200, R"({"voices":[]})");
  standin.Queue(400, R"({"error":{"status":"INVALID_ARGUMENT","message":"no"}})");
  standin.Queue(200, "{}");
  CommissionOutcome speech = design({"approval-1", "k1"});
  // The delete after the refused speech succeeds, yet the outcome still carries the speech error.
  EXPECT_TRUE(IsCategory(speech.err, "provider_rejected")) << speech.err.message();
  EXPECT_EQ(speech.status.error_step, "speech");
  EXPECT_TRUE(speech.status.cleanup_confirmed);
  EXPECT_EQ(standin.Log().back(), "DELETE /v1beta/voices/voice_d1 key=" + kKey);

  // A creation refused before the provider names a voice ends there.
  const size_t calls = standin.Log().size();
  // A single reply is enough: no voice exists, so no delete follows.
  standin.Queue(400, R"({"error":{"status":"INVALID_ARGUMENT","message":"no"}})");
  // Needs its own key, because "k1" is bound to the commission above.
  CommissionOutcome create = design({"approval-1", "k2"});
  EXPECT_TRUE(create.err);
  EXPECT_EQ(create.status.error_step, "create");
  EXPECT_FALSE(create.status.cleanup_pending);
  EXPECT_EQ(create.status.next, "");
  EXPECT_EQ(standin.Log().size(), calls + 1);
}

TEST_F(RunnerTest, AStockRunSpeaksWithAPrebuiltVoiceOrSaysThereIsNone) {
  standin.Queue(200, R"({"voices":[{"id":"Kore","type":"prebuilt"}]})");
  standin.Queue(200, SpeechReply(TestWAV(24000, 1, 8)));
  CommissionOutcome o = stock({"approval-1", "s1"});
  ASSERT_FALSE(o.err) << o.err.message();
  EXPECT_TRUE(o.status.speech_captured);
  EXPECT_FALSE(o.status.preview_captured);
  EXPECT_FALSE(o.status.cleanup_pending);
  EXPECT_EQ(o.status.next, "");
  EXPECT_EQ(standin.Log().size(), 2u);

  // With no prebuilt voice to speak with, the run ends in not_found, reported both in the status
  // and as the outcome's error.
  standin.Queue(200, R"({"voices":[]})");
  CommissionOutcome none = stock({"approval-1", "s2"});
  EXPECT_EQ(none.status.error_category, "not_found");
  EXPECT_EQ(none.status.error_detail, "no_stock_voice");
  EXPECT_FALSE(none.status.speech_captured);
  EXPECT_TRUE(IsCategory(none.err, kNotFound));
}

TEST_F(RunnerTest, TheSweepRemovesCleanCommissionsThirtyDaysAfterTheirDeadline) {
  // A finished stock run holds no voice; a design run whose delete was
  // refused keeps its voice outstanding.
  standin.Queue(200, R"({"voices":[{"id":"Kore","type":"prebuilt"}]})");
  standin.Queue(200, SpeechReply(TestWAV(24000, 1, 8)));
  CommissionOutcome clean = stock({"approval-1", "s1"});
  ASSERT_FALSE(clean.err) << clean.err.message();
  queueDesignCreate();
  standin.Queue(200, voiceRecord());
  standin.Queue(200, R"({"voices":[]})");
  standin.Queue(200, SpeechReply(TestWAV(24000, 1, 8)));
  // Answers the delete, the fifth call, so the voice is never confirmed as gone.
  standin.Reply(500, R"({"error":{"status":"INTERNAL","message":"down"}})");
  CommissionOutcome kept = design({"approval-1", "d1"});
  ASSERT_TRUE(kept.err);
  ASSERT_FALSE(kept.status.cleanup_confirmed);

  // The hour matches the deadline the runner sets from the same clock.
  const int64_t deadline = kNow + 3600;
  const int64_t thirty_days = 2592000;
  // The last second at which the finished run is still kept; one second later, at 1798678800, it
  // goes. The limit itself therefore counts as past.
  clock.Set(Instant(base::Time{deadline + thirty_days - 1, 0, 0}));
  // Asking the engine for work is what sets off the sweep; moving the clock alone removes nothing.
  ASSERT_TRUE(engine->Next(ctx).ok());
  EXPECT_FALSE(engine->GetDesignCommission(ctx, clean.status.id).err);
  clock.Set(Instant(base::Time{deadline + thirty_days, 0, 0}));
  ASSERT_TRUE(engine->Next(ctx).ok());
  EXPECT_TRUE(IsCategory(engine->GetDesignCommission(ctx, clean.status.id).err, kNotFound));
  // Just as old but kept, because its record holds the voice reference that the outstanding delete
  // needs.
  CommissionOutcome still = engine->GetDesignCommission(ctx, kept.status.id);
  EXPECT_FALSE(still.err) << still.err.message();
  EXPECT_TRUE(still.status.expired);
  EXPECT_TRUE(still.status.cleanup_pending);
}

TEST_F(RunnerTest, AnEmptyApprovalIsRefusedAtBeginning) {
  // Each pair leaves out one half of the approval, and either gap alone must be refused.
  for (const GeminiCommissionApproval& a : {GeminiCommissionApproval{"", "k1"}, GeminiCommissionApproval{"ref", ""}}) {
    CommissionOutcome o = design(a);
    EXPECT_TRUE(o.status.id.empty());
    // Looks through the "begin" prefix for the engine's own error, whose category and detail are
    // checked next. The ASSERT guards the pointer before it is read.
    const Error* e = Find(o.err);
    ASSERT_NE(e, nullptr) << o.err.message();
    EXPECT_EQ(e->category, kInvalidInput);
    EXPECT_EQ(e->detail, "commission_authority");
    EXPECT_EQ(o.err.message().rfind("gemini design commission: begin: ", 0), 0u) << o.err.message();
  }
  EXPECT_TRUE(standin.Log().empty());
}

}  // namespace
}  // namespace synth
