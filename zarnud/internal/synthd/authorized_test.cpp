#include "zarnud/internal/synthd/authorized.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/waiting_testing.h"
#include "synth/engine_testing.h"
#include "synth/error.h"
#include "synth/gemini_testing.h"
#include "synth/hosted.h"
#include "synth/wire.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/profiles_testing.h"
#include "voice/registry.h"
#include "zarnud/internal/synthd/synthd_testing.h"

namespace zarnud::synthd {
namespace {

const synth::ProviderRef kSpeech = {"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-speech-2026-10-12"};

// The revision is a parameter so that a test can make the generation's voice agree or disagree
// with the binding saved in the profile.
synth::ProviderVoiceRef designedVoice(const std::string& revision = "rev-1") {
  synth::ProviderVoiceRef v{"gemini-tts",
                            "voice_ada1",
                            {"gemini", "developer-api"},
                            "gemini-flash-tts-design-2026-10-12",
                            revision,
                            "custom",
                            {}};
  v.expires_at = synth::Instant(base::Time{4070908800, 0, 0});  // 2099-01-01
  return v;
}

synth::Generation hostedSpeech(const synth::ProviderVoiceRef& voice, std::map<std::string, std::string> labels) {
  synth::Generation g;
  g.id = "gen_1";
  g.state = synth::kRunning;
  g.provider = kSpeech;
  synth::SpeechSynthesis s;
  s.text = "The lamp is still burning.";
  s.voice = synth::VoiceRef{};
  s.voice->provider = voice;
  g.task = s;
  g.cost.unpriced_consent = true;
  g.labels = std::move(labels);
  return g;
}

// An adapter that runs a function before handing the call on.
class Around : public synth::Adapter {
 public:
  // The function runs inside Execute, on the caller's thread. With AuthorizedSpeechAdapter wrapped
  // around this adapter, that is a moment when the guard has already let the call in and has not
  // yet returned.
  Around(synth::Adapter* inner, std::function<void()> before) : inner_(inner), before_(std::move(before)) {}
  base::Result<synth::Output> Execute(const base::Context& ctx, const synth::Generation& g,
                                      const synth::Inputs& inputs) override {
    before_();
    return inner_->Execute(ctx, g, inputs);
  }
  base::Error Validate(const synth::Task& task) const override { return inner_->Validate(task); }

 private:
  synth::Adapter* inner_;
  std::function<void()> before_;
};

class AuthorizedTest : public ::testing::Test {
 protected:
  AuthorizedTest() {
    tts_.profile = synth::CertifiedGeminiProfiles()[1];
    tts_.credentials = std::make_shared<synth::StaticKey>("test-key");
    tts_.transport = std::make_shared<synth::ToStandIn>(standin_.base());
    tts_.base_url = standin_.base();
    standin_.Reply(200, synth::SpeechReply(synth::TestWAV(24000, 1, 4)));
  }

  // A failed ASSERT returns from this helper alone, not from the test that called it, and needs
  // the void return type.
  void saveProfile(const std::string& json) {
    voice::Profile p;
    ASSERT_FALSE(jsonx::Unmarshal(json, &p, jsonx::Lenient()));
    voicetest::Seed(dir_.path(), {p});
  }

  base::ScopedTempDir dir_;
  synth::StandIn standin_;
  synth::GeminiTTS tts_;
};

TEST_F(AuthorizedTest, ABoundVoiceSpeaksOnceWithTheRegistryLocked) {
  saveProfile(BoundProfileJSON("voice_profile_ada"));
  std::atomic<bool> updated{false};
  // Declared outside the hook because the thread has to outlive it: a std::thread destroyed while
  // still joinable ends the program.
  std::thread update;
  // updated_during_call starts as true, so the test fails if the hook never runs.
  bool waited = false, updated_during_call = true;
  Around around(&tts_, [&] {
    update = std::thread([&] {
      (void)voice::UpdateProfile(dir_.path(), "voice_profile_ada", R"({"sampleCount":3})");
      updated = true;
    });
    // While the call runs, the update is seen waiting for the registry's
    // lock (or, were the registry not locked, it is seen done).
    const auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(10));
    // Waiting for a visible state instead of sleeping a fixed time keeps the test from passing
    // merely because the update thread was slow to start. The loop ends when the lock wait is
    // seen, when the update finishes, or at the deadline.
    while (!(waited = base::WaitsForFileLock(getpid())) && !updated && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    updated_during_call = updated.load();
  });
  AuthorizedSpeechAdapter adapter(&around, dir_.path());
  auto out = adapter.Execute(base::Context(),
                             hostedSpeech(designedVoice(), {{"hosted_voice_profile", "voice_profile_ada"}}), {});
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The join belongs after Execute. Inside the hook it would deadlock, with the call holding the
  // lock and waiting for a thread that needs that lock.
  update.join();
  EXPECT_TRUE(waited) << "the update was never seen waiting for the lock";
  EXPECT_FALSE(updated_during_call);  // the update waited for the call
  EXPECT_TRUE(updated);
  EXPECT_EQ(standin_.Log().size(), 1u);
}

TEST_F(AuthorizedTest, ARefusedVoiceNeverReachesTheProvider) {
  saveProfile(BoundProfileJSON("voice_profile_ada", "voice_ada1", "rev-2"));  // rebound since admission
  AuthorizedSpeechAdapter adapter(&tts_, dir_.path());
  struct Case {
    std::string name;
    synth::Generation g;
  };
  // Each case fails for its own reason. The first carries rev-1 against the saved rev-2. The other
  // two carry rev-2, so the revision is not what stops them: one names no profile, and the other
  // is sent by its "stock_audition" label to the pending-selection check, which finds none.
  std::vector<Case> cases = {
      {"rebound after admission", hostedSpeech(designedVoice(), {{"hosted_voice_profile", "voice_profile_ada"}})},
      {"no profile label", hostedSpeech(designedVoice("rev-2"), {})},
      {"audition without a pending selection",
       hostedSpeech(designedVoice("rev-2"), {{"hosted_voice_profile", "voice_profile_ada"}, {"stock_audition", "1"}})},
  };
  for (const Case& c : cases) {
    auto out = adapter.Execute(base::Context(), c.g, {});
    ASSERT_FALSE(out.ok()) << c.name;
    const synth::Error* e = synth::Find(out.error());
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->category, synth::kInvalidInput) << c.name;
    EXPECT_EQ(e->detail, "") << c.name;
    EXPECT_TRUE(e->no_provider_work) << c.name;
  }
  // Checked once after the loop, so it covers all three cases together.
  EXPECT_TRUE(standin_.Log().empty());
}

TEST_F(AuthorizedTest, AStockAuditionSpeaksOnlyForItsOwnRequest) {
  synth::ProviderVoiceRef stock{
      "gemini-tts", "Kore", {"gemini", "developer-api"}, "gemini-flash-tts-manage-2026-10-12", "r1", "stock", {}};
  synth::ProviderRef auditioner = {"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-stock-speech-2026-10-13"};
  synth::Generation g = hostedSpeech(stock, {{"hosted_voice_profile", "voice_profile_draft"}, {"stock_audition", "1"}});
  g.provider = auditioner;
  // The empty string is the idempotency key, matching the request the guard rebuilds. The digest
  // has to exist before the profile is saved, as it is part of the pending selection.
  synth::Request req{*g.task, g.provider, g.cost, "", g.labels};
  std::string digest = *synth::Digest(req);
  std::string selection = R"({"mode":"stock","voice":)" + *jsonx::Marshal(stock) + R"(,"speechProvider":)" +
                          *jsonx::Marshal(auditioner) + R"(,"requestDigest":")" + digest + R"(","keyHash":"sha256:)" +
                          std::string(64, 'a') + R"(","admissionId":"claim_)" + std::string(32, 'b') + "\"}";
  saveProfile(R"({"id":"voice_profile_draft","name":"Draft","provider":"gemini-tts","pendingStockSelection":)" +
              selection + "}");
  tts_.profile = synth::CertifiedGeminiProfiles()[3];
  AuthorizedSpeechAdapter adapter(&tts_, dir_.path());

  // Only the cost differs from g, while voice, provider, labels and saved profile stay the same,
  // so the refusal comes from the digest.
  synth::Generation costlier = g;
  costlier.cost.unpriced_consent = false;
  costlier.cost.ceiling = synth::CostCeiling{1, "usd"};
  auto refused = adapter.Execute(base::Context(), costlier, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(synth::Find(refused.error())->no_provider_work);
  EXPECT_TRUE(standin_.Log().empty());

  // The original request then succeeds against the same saved profile, which shows that the
  // refused attempt did not use up the pending selection. The single log entry below counts both
  // attempts.
  auto spoken = adapter.Execute(base::Context(), g, {});
  ASSERT_TRUE(spoken.ok()) << spoken.error().message();
  EXPECT_EQ(standin_.Log().size(), 1u);
}

}  // namespace
}  // namespace zarnud::synthd
