/*
 * Drives the worker against a real engine in a temporary directory, with a fake in place of the
 * service manager. Most checks call SynthWorkerPass directly, so they run on the test's own thread
 * and need no waiting; one test starts the real loop and ends it from its sleep hook. What counts
 * is which services were asked or started, what was announced and what state the engine stored. A
 * last test covers how engine events become envelopes.
 */
#include "zarnud/internal/synthd/worker.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/tempdir_testing.h"
#include "base/thread.h"
#include "synth/error.h"
#include "zarnud/internal/synthd/bootstrap.h"
#include "zarnud/internal/synthd/synthd_testing.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::synthd {
namespace {

// Counts the calls per service and plays a start that always succeeds. The lock covers the two
// methods only; the tests read the maps directly, after the passes have returned.
class FakeStarter : public EngineStarter {
 public:
  std::map<std::string, EngineService> services;
  std::map<std::string, int> statuses, starts;

  EngineService Status(const std::string& id) override {
    std::lock_guard<std::mutex> hold(mu_);
    statuses[id]++;
    // An id that was never set up gets a default entry, neither running nor provisioned.
    return services[id];
  }
  base::Result<EngineService> Start(const base::Context&, const std::string& id) override {
    std::lock_guard<std::mutex> hold(mu_);
    starts[id]++;
    // Later Status calls see the service running, which is what lets a test tell one start from
    // two.
    services[id].state = "running";
    return services[id];
  }

 private:
  std::mutex mu_;
};

// Gives each test a fresh engine, one service that is set up but stopped and one that is not set
// up. options_ points back into the fixture, at starter_ and through the broadcast callback, so a
// worker must not outlive it.
class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() {
    engine_ = TestEngine(tmp_.path());
    starter_.services[kServiceKitten] = {"Synth Kitten", "stopped", true};
    starter_.services[kServiceImage] = {"Synth Image", "stopped", false};
    options_.engine = engine_;
    options_.engines = &starter_;
    options_.broadcast = [this](const events::Envelope& e) { envelopes_.push_back(e); };
    options_.services = SynthServiceAddresses();
    // Nothing listens there: a run that gets that far fails on its own.
    options_.services.services.kitten = "http://127.0.0.1:9";
    options_.services.services.image = "http://127.0.0.1:9";
    options_.services.services.speech = "http://127.0.0.1:9";
    options_.voices_dir = tmp_.path() + "/voices";
  }

  // Puts a request in the engine's queue without running it. Requests within a test use different
  // keys, so that they count as separate generations. If Accept fails, the test is marked failed
  // and an empty generation comes back.
  synth::Generation queue(synth::Task task, synth::ProviderRef provider, const std::string& key) {
    synth::Request req;
    req.task = std::move(task);
    req.provider = std::move(provider);
    req.cost.unpriced_consent = true;
    req.idempotency_key = key;
    base::Result<synth::Generation> g = engine_->Accept(base::Context(), req);
    EXPECT_TRUE(g.ok()) << g.error().message();
    return g.ok() ? *g : synth::Generation{};
  }

  // Reads the generation afresh, since the copy from queue() does not follow later changes. The
  // result is dereferenced unchecked, so the id must exist.
  synth::Generation stored(const std::string& id) { return *engine_->Get(base::Context(), id); }

  // Declared first and so destroyed last, after the engine that works in this directory.
  base::ScopedTempDir tmp_;
  std::shared_ptr<synth::Engine> engine_;
  FakeStarter starter_;
  std::vector<events::Envelope> envelopes_;
  WorkerOptions options_;
};

// The first pass finds the service stopped, announces it and starts it; the second finds it
// running and does neither. The runs themselves get no further than the dead address, so the test
// asks only that both have left the queue.
TEST_F(WorkerTest, StartsAStoppedServiceOnceAndAnnouncesIt) {
  synth::SpeechSynthesis line;
  line.text = "The lamp is still burning.";
  line.voice = synth::VoiceRef{};
  line.voice->speaker = "Bella";
  synth::Generation a = queue(line, KittenSpeechProvider(), "a");
  line.text = "Again.";
  synth::Generation b = queue(line, KittenSpeechProvider(), "b");
  EXPECT_EQ(SynthWorkerPass(base::Context(), options_), std::chrono::milliseconds(0));
  EXPECT_EQ(SynthWorkerPass(base::Context(), options_), std::chrono::milliseconds(0));
  EXPECT_EQ(starter_.starts[kServiceKitten], 1);
  ASSERT_EQ(envelopes_.size(), 1u);
  EXPECT_EQ(envelopes_[0].Kind, "synth");
  EXPECT_EQ(envelopes_[0].Type, "synth.progress");
  EXPECT_EQ(envelopes_[0].GenerationID, a.id);
  EXPECT_EQ(envelopes_[0].Data.text, R"({"done":0,"engine":"Synth Kitten","stage":"engine-starting","total":0})");
  EXPECT_NE(stored(a.id).state, synth::kQueued);
  EXPECT_NE(stored(b.id).state, synth::kQueued);
  // Both generations are claimed by now, so this look finds an empty queue.
  EXPECT_EQ(SynthWorkerPass(base::Context(), options_), std::chrono::milliseconds(200));
}

// Execute gives up before both the announcement and the start, so the fake counts no start and no
// envelope arrives. The failure is stored with the generation, with the display name in its text.
TEST_F(WorkerTest, AServiceNotSetUpIsNeverStarted) {
  synth::ImageGeneration image;
  image.prompt = "a lighthouse";
  synth::Generation g = queue(image, {"local", "mlx", "local-mlx"}, "image");
  SynthWorkerPass(base::Context(), options_);
  EXPECT_EQ(starter_.starts[kServiceImage], 0);
  EXPECT_TRUE(envelopes_.empty());
  synth::Generation failed = stored(g.id);
  EXPECT_EQ(failed.state, synth::kFailed);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->category, synth::kProviderUnavailable);
  EXPECT_EQ(failed.error->detail,
            "Synth Image is not set up — set it up in Settings > On-device engines, then try again");
  EXPECT_TRUE(failed.error->no_provider_work);
}

// StartingAdapter asks for the status before anything else, so an empty statuses map shows that it
// ran for neither generation.
TEST_F(WorkerTest, OverriddenAndHostedAddressesStartNothing) {
  // A local speech engine taken from its override, and a hosted voice.
  options_.services.overridden = {kServiceSpeech};
  synth::SpeechSynthesis speech;
  speech.text = "Hello.";
  queue(speech, LocalSpeechProvider(), "local");
  synth::SpeechSynthesis hosted = speech;
  hosted.voice = synth::VoiceRef{};
  hosted.voice->provider = synth::ProviderVoiceRef{"gemini-tts",
                                                   "voice_ada1",
                                                   {"gemini", "developer-api"},
                                                   "gemini-flash-tts-design-2026-10-12",
                                                   "rev-1",
                                                   "custom",
                                                   {}};
  queue(hosted, {"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-speech-2026-10-12"}, "hosted");
  SynthWorkerPass(base::Context(), options_);
  SynthWorkerPass(base::Context(), options_);
  EXPECT_TRUE(starter_.statuses.empty());
  EXPECT_TRUE(starter_.starts.empty());
  EXPECT_TRUE(envelopes_.empty());
}

// Looks at both waits, then at a thread that cannot be started.
TEST_F(WorkerTest, TheLoopSleepsAfterAnEmptyLookAndAFailedClaim) {
  auto [cancelled, cancel_now] = base::WithCancel(base::Background());
  cancel_now();
  // Calls the pass directly because the loop would see the cancelled context first and never get
  // to the claim.
  EXPECT_EQ(SynthWorkerPass(cancelled, options_), std::chrono::seconds(1));

  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::vector<std::chrono::milliseconds> sleeps;
  options_.sleep = [&, cancel = cancel](std::chrono::milliseconds d) {
    sleeps.push_back(d);
    // Cancelling inside the second sleep ends the loop at its next check, so exactly two sleeps
    // are recorded.
    if (sleeps.size() == 2) cancel();
  };
  base::Result<std::unique_ptr<SynthWorker>> worker = SynthWorker::Start(ctx, options_);
  ASSERT_TRUE(worker.ok());
  (*worker)->Wait();
  // Wait has joined the thread, so nothing writes to sleeps any more.
  EXPECT_EQ(sleeps,
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200), std::chrono::milliseconds(200)}));

  // Set up only after the first worker has had its thread, since it makes thread starts fail while
  // it lives.
  base::ScopedThreadStartRefusal refuse;
  base::Result<std::unique_ptr<SynthWorker>> unstarted = SynthWorker::Start(ctx, options_);
  ASSERT_FALSE(unstarted.ok());
  // Searching backwards from position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(unstarted.error().message().rfind("start the synthesis worker: start thread: ", 0), 0u);
}

}  // namespace
}  // namespace zarnud::synthd

namespace zarnud::synthd {
namespace {

// The event's kind gains the prefix "synth.", and its stage and counts become the JSON data. The
// "succeeded" event has no stage and zero counts, and its data stays empty instead of holding an
// object of zeros.
TEST(EngineEventsTest, EveryEngineEventIsRebroadcastAsASynthEnvelope) {
  synth::Event progress{7, "gen_1", "progress", synth::Instant(base::Time{1767225600, 5, 0}), "speech.render", 1, 2};
  events::Envelope e = EventEnvelope(progress);
  EXPECT_EQ(e.Kind, "synth");
  EXPECT_EQ(e.Type, "synth.progress");
  EXPECT_EQ(e.GenerationID, "gen_1");
  EXPECT_EQ(e.Timestamp, (base::Time{1767225600, 5, 0}));
  EXPECT_EQ(e.Data.text, R"({"done":1,"stage":"speech.render","total":2})");
  events::Envelope done = EventEnvelope({8, "gen_1", "succeeded", progress.at, "", 0, 0});
  EXPECT_EQ(done.Type, "synth.succeeded");
  EXPECT_TRUE(done.Data.empty());
  EXPECT_TRUE(done.JobID.empty() && done.ServiceID.empty() && done.ProjectPath.empty());
}

}  // namespace
}  // namespace zarnud::synthd
