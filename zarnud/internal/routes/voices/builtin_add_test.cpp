// Adding built-in voices in process: the hosted stand-in lists the stock
// voices, a test worker runs the auditions, and the job's clock is a fake
// that the job's own waits move forward once the worker is idle.
#include "zarnud/internal/routes/voices/builtin_add.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/tempdir_testing.h"
#include "base/timescale_testing.h"
#include "base/ulid.h"
#include "synth/engine_testing.h"
#include "synth/gemini_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/profiles_testing.h"
#include "voice/registry.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/jobs/registry.h"
#include "zarnud/internal/routes/voices/handlers.h"
#include "zarnud/internal/routes/voices/voice_samples.h"
#include "zarnud/internal/synthd/synthd_testing.h"

namespace zarnud::voicesd {
namespace {

using synthd::Call;

// Three prebuilt voices and one of type "prompted". The listing must leave the prompted one out,
// and a request to add it must be refused.
constexpr const char* kStock = R"({"voices":[{"id":"Kore","type":"prebuilt"},{"id":"Puck","type":"prebuilt"},)"
                               R"({"id":"Charon","type":"prebuilt"},{"id":"voice_mine","type":"prompted",)"
                               R"("expire_time":"2099-01-01T00:00:00Z"}]})";

// The override of count is pasted in as it is, so a test can send a number that does not match the
// voices. The cost member carries the explicit policy that validate demands.
std::string addBody(const std::vector<std::string>& ids, const std::string& count = "") {
  std::string voices;
  for (const std::string& id : ids) {
    if (!voices.empty()) voices += ",";
    voices += R"({"provider":"gemini-tts","voiceId":")" + id + R"("})";
  }
  std::string n = count.empty() ? std::to_string(ids.size()) : count;
  return R"({"voices":[)" + voices + R"(],"count":)" + n + R"(,"cost":{"unpriced_consent":true}})";
}

// Three threads meet here: the test's own, the executor's job and the worker that plays the
// synthesis side. The fake time, the pass numbers and the recorded claims and submissions are
// shared between them under mu_. Only the job's clock is fake; the worker and the deadlines of the
// tests run on real time.
class BuiltinAddTest : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_.Reply(200, kStock);
    auto hosted = std::make_shared<synth::Hosted>();
    hosted->profiles = synth::CertifiedGeminiProfiles();
    hosted->credentials = std::make_shared<synth::StaticKey>("test-key");
    hosted->transport = std::make_shared<synth::ToStandIn>(provider_.base());
    add_ = std::make_shared<BuiltinAdd>();
    add_->source.hosted = hosted;
    // Reports the key as present; with "absent" the source offers no voices and gives a reason
    // instead, as the last test shows.
    add_->source.custody = [](const base::Context&, const std::string&) -> base::Result<custody::Status> {
      custody::Status s;
      s.state = "present";
      return s;
    };
    add_->engine = synthd::TestEngine(dir_.path());
    ASSERT_NE(add_->engine, nullptr);
    add_->voices_dir = dir_.path() + "/voices";
    add_->executor = &executor_;
    // Counts the saves but still calls the real saver, so the tests can also look at the files on
    // disk.
    add_->save_sample = [this, keep = ProfileSampleSaver()](const std::string& voices, const std::string& id,
                                                            const std::string& wav) {
      samples_++;
      return keep(voices, id, wav);
    };
    add_->clock.now = [this] {
      std::lock_guard<std::mutex> hold(mu_);
      return now_;
    };
    // A wait moves the clock by its whole length once the worker has
    // nothing left to claim: the job's time passes only while it waits on
    // the worker, never while the worker is slow to get to its audition.
    add_->clock.sleep = [this](const base::Context& ctx, std::chrono::nanoseconds d) {
      std::unique_lock<std::mutex> hold(mu_);
      // Only a pass that begins after this point counts. If pass 7 is the latest, it may have read
      // the queue before the audition got there, so its being idle proves nothing; pass 8 or a
      // later one must come up empty. worker_gone_ ends the wait once there will be no more
      // passes.
      const uint64_t asked = passes_begun_;
      worker_idle_.wait(hold, [&] { return idle_pass_ > asked || worker_gone_; });
      // Carries whole seconds out of the nanoseconds: 900 ms plus a poll of 250 ms is 1150 ms,
      // which adds 1 s and leaves 150 ms.
      int64_t ns = now_.nanos + d.count() % 1000000000;
      now_.unix_seconds += d.count() / 1000000000 + ns / 1000000000;
      now_.nanos = static_cast<int32_t>(ns % 1000000000);
      // True means that ctx has ended, as BuiltinClock::sleep requires.
      return ctx.Done();
    };
    // The pacing spaces the submissions, so the fake time is taken when a
    // generation is queued, not when the worker happens to claim it.
    add_->engine->Observe([this](const synth::Event& e) {
      if (e.type != synth::kQueued) return;
      std::lock_guard<std::mutex> hold(mu_);
      queued_.push_back(now_);
    });
    // Started last, because the worker uses the engine right away.
    worker_ = std::thread([this] { work(); });
  }

  // The worker goes first: on its way out it sets worker_gone_, which frees a job blocked in the
  // fake sleep. Only then are the jobs cancelled and waited for, since their clock and saver use
  // members of this fixture.
  void TearDown() override {
    stop_ = true;
    worker_.join();
    executor_.CancelAll();
    executor_.WaitIdle(base::ScaledBound(std::chrono::seconds(10)));
  }

  // Runs queued auditions: a voice in fail_ fails, one in hold_ is never
  // claimed; the fake time of each claim is kept. Each pass over the queue
  // is numbered; a pass that ran nothing marks the worker idle.
  void work() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      uint64_t pass = 0;
      {
        std::lock_guard<std::mutex> hold(mu_);
        // The number is taken before the queue is read, so an idle pass with a higher number is
        // known to have looked at the queue later.
        pass = ++passes_begun_;
      }
      bool ran = false;
      std::vector<synth::Generation> all = add_->engine->List(base::Context()).value();
      for (const synth::Generation& g : all) {
        if (g.state != "queued") continue;
        std::string voice = std::get<synth::SpeechSynthesis>(*g.task).voice->provider->id;
        // A held voice stays queued without setting ran, so the pass still counts as idle. That
        // lets the fake clock run on until await gives up.
        if (hold_.count(voice)) continue;
        base::Result<std::optional<synth::Generation>> next = add_->engine->Next(base::Context());
        if (!next.ok() || !next->has_value()) continue;
        {
          std::lock_guard<std::mutex> hold(mu_);
          claims_.emplace_back(voice, now_);
        }
        synth::ScriptedAdapter adapter;
        // Worked out here and captured by value, so the adapter does not touch the fixture.
        bool fail = fail_.count(voice) > 0;
        adapter.execute = [fail](auto&, auto&, auto&) -> base::Result<synth::Output> {
          if (fail) return synth::Fail(synth::kProviderRejected, "audition");
          // The media type must be "audio/wav", the one addOne accepts as the audition's clip.
          return synth::Output{synth::TestWAV(24000, 1, 4800), "audio/wav"};
        };
        add_->engine->Run(base::Context(), &adapter, **next);
        ran = true;
      }
      if (!ran) {
        std::lock_guard<std::mutex> hold(mu_);
        idle_pass_ = pass;
        worker_idle_.notify_all();
      }
    }
    // Wakes a job that is still waiting for an idle pass; without it TearDown could wait for that
    // job in vain.
    std::lock_guard<std::mutex> hold(mu_);
    worker_gone_ = true;
    worker_idle_.notify_all();
  }

  // The job's record once it has ended (completed or failed) and left the
  // executor; none when it does not end in good time.
  std::optional<jobs::Job> ended(const std::string& id) {
    // Real time, since the fake clock moves only while a job sleeps.
    const auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(30));
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<jobs::Job> job = registry_.Get(id);
      // The status alone is not enough: RunBuiltinAdd completes the job before its function
      // returns and gives the semaphore back, so a test that asked again at once could be refused.
      // IsActive covers that gap.
      if (job && (job->Status == "completed" || job->Status == "failed") && !executor_.IsActive(id)) return job;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // Starts a job and waits for its end; its record.
  jobs::Job runJob(const std::string& body) {
    synthd::Answer started = Call(BuiltinAddHandler(add_), "POST", "/api/voices/builtin", body);
    EXPECT_EQ(started.status, 201) << started.body;
    std::map<std::string, jsonx::RawValue> answer;
    // Unmarshal returns an error, so false means success.
    EXPECT_FALSE(jsonx::Unmarshal(started.body, &answer));
    std::string id = answer["job_id"].text;
    // The raw value still has its JSON quotes, which are cut off here. The size check covers an
    // answer without a job_id, whose text is empty.
    id = id.size() > 2 ? id.substr(1, id.size() - 2) : id;
    if (std::optional<jobs::Job> job = ended(id)) return *job;
    ADD_FAILURE() << "job " << id << " did not end";
    return {};
  }

  // Reads the registry from disk each time, so it shows what the job has really stored.
  std::vector<voice::Profile> profiles() { return voice::LoadProfiles(add_->voices_dir).value(); }

  base::ScopedTempDir dir_;
  synth::StandIn provider_;
  jobs::Registry registry_;
  events::Broadcaster bus_;
  // Declared after the registry and the bus it points to, so it is destroyed before them.
  jobs::Executor executor_{&registry_, &bus_};
  std::shared_ptr<BuiltinAdd> add_;
  std::mutex mu_;
  std::condition_variable worker_idle_;
  uint64_t passes_begun_ = 0;  // the number of the worker's latest pass
  uint64_t idle_pass_ = 0;     // the latest pass that ran nothing
  bool worker_gone_ = false;
  base::Time now_{1767225600, 0, 0};
  std::vector<std::pair<std::string, base::Time>> claims_;
  std::vector<base::Time> queued_;
  std::set<std::string> fail_, hold_;
  std::atomic<int> samples_{0};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

TEST_F(BuiltinAddTest, NewVoicesAreAuditionedTwentySecondsApartAndAnAddedOneIsNot) {
  std::string kept_id = base::GenerateEntityID("voice_profile_").value();
  // An active stock profile, renamed to Kore. inLibrary compares the binding's provider and voice
  // id, so this makes Kore count as already added.
  voice::Profile kore = voicetest::StockBound(kept_id);
  kore.provider_binding->voice.id = "Kore";
  kore.provider_voice_id = "Kore";
  voicetest::Seed(add_->voices_dir, {kore});

  jobs::Job job = runJob(addBody({"Kore", "Puck", "Charon"}));
  EXPECT_EQ(job.Status, "completed") << job.Error;
  EXPECT_EQ(job.ExitCode, 0);
  std::vector<voice::Profile> now = profiles();
  ASSERT_EQ(now.size(), 3u);
  // Only Kore carries alreadyAdded, since the field is left out when false. The results follow the
  // order of the request.
  EXPECT_EQ(job.Result.text, R"({"added":[{"voiceId":"Kore","profileId":")" + kept_id +
                                 R"(","alreadyAdded":true},{"voiceId":"Puck","profileId":")" + now[1].id +
                                 R"("},{"voiceId":"Charon","profileId":")" + now[2].id + R"("}]})");
  for (size_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(now[i].provider_binding);
    EXPECT_EQ(now[i].provider_binding->origin, "stock");
    EXPECT_EQ(now[i].provider_binding->state, "active");
    EXPECT_EQ(now[i].sample_count, 1);
    EXPECT_EQ(api::CountProfileSamples(add_->voices_dir, now[i].id), 1) << "the audition's audio is kept";
  }
  EXPECT_EQ(now[1].name, "Puck");
  // Two saves for three voices: Kore returns before any audition and so before keepSample.
  EXPECT_EQ(samples_, 2);
  // The worker is still running, so the recorded lists are read under the lock.
  std::lock_guard<std::mutex> hold(mu_);
  ASSERT_EQ(claims_.size(), 2u);
  EXPECT_EQ(claims_[0].first, "Puck");
  ASSERT_EQ(queued_.size(), 2u);
  // Fake time passes only in the job's sleeps, and polling counts toward the gap: after one poll
  // of 0.25 s the pacer waits the other 19.75 s. The upper bound shows that the wait is not added
  // on top of the polling.
  int64_t apart = queued_[1].unix_seconds - queued_[0].unix_seconds;
  EXPECT_GE(apart, 20);
  EXPECT_LE(apart, 21);
}

TEST_F(BuiltinAddTest, AFailedAuditionRemovesItsDraftAndEndsTheJob) {
  fail_.insert("Puck");
  // Charon stands second to show that the loop stops: it is neither auditioned nor mentioned in
  // the result. Puck's draft was created before its audition, so an empty registry means that
  // releaseDraft removed it.
  jobs::Job job = runJob(addBody({"Puck", "Charon"}));
  EXPECT_EQ(job.Status, "failed");
  EXPECT_EQ(job.Result.text, R"({"added":[],"failedVoiceId":"Puck","audition":"failed"})");
  EXPECT_EQ(job.Error, "a built-in voice's audition did not complete: audition ended failed");
  EXPECT_TRUE(profiles().empty());
}

TEST_F(BuiltinAddTest, AnAuditionStillRunningFailsTheJobAndIsResumedByTheSameRequest) {
  hold_.insert("Puck");
  // Called directly and not through runJob, because the second request has to arrive while this
  // job still holds the semaphore. The job needs 721 polls to get past 180 s, and each waits for a
  // fresh pass of the worker, which takes at least a real millisecond.
  synthd::Answer started = Call(BuiltinAddHandler(add_), "POST", "/api/voices/builtin", addBody({"Puck"}));
  ASSERT_EQ(started.status, 201) << started.body;
  EXPECT_EQ(Call(BuiltinAddHandler(add_), "POST", "/api/voices/builtin", addBody({"Charon"})).body,
            R"({"error":{"code":"BUILTIN_VOICES_ADDING","message":"built-in voices are already being added"}})"
            "\n");
  std::map<std::string, jsonx::RawValue> answer;
  ASSERT_FALSE(jsonx::Unmarshal(started.body, &answer));
  std::string id = answer["job_id"].text.substr(1, answer["job_id"].text.size() - 2);
  std::optional<jobs::Job> job = ended(id);
  ASSERT_TRUE(job) << "job " << id << " did not end";
  EXPECT_EQ(job->Status, "failed");
  EXPECT_EQ(job->Error,
            "a built-in voice's audition did not complete: audition still running; asking again resumes it");
  // No "audition" member: a timeout is not a final state, so the error carries no AuditionEnded.
  EXPECT_EQ(job->Result.text, R"({"added":[],"failedVoiceId":"Puck"})");
  // The draft outlives the timeout; its id is kept to compare with the profile the second job ends
  // up with.
  ASSERT_EQ(profiles().size(), 1u);
  std::string draft = profiles()[0].id;

  hold_.clear();
  jobs::Job again = runJob(addBody({"Puck"}));
  EXPECT_EQ(again.Status, "completed") << again.Error;
  ASSERT_EQ(profiles().size(), 1u);
  EXPECT_EQ(profiles()[0].id, draft);
  // Still a single generation after two jobs: the second submission had the same idempotency key
  // and met the first audition instead of starting another.
  EXPECT_EQ(add_->engine->List(base::Context())->size(), 1u);
}

TEST_F(BuiltinAddTest, RequestsAreCheckedBeforeAnyProviderCall) {
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  std::vector<Case> cases = {
      {R"({"voices":[{"provider":"gemini-tts","voiceId":"Puck"}],"cost":{"unpriced_consent":true}})", 400,
       "count must equal the number of voices named (1): each costs one audition line"},
      {addBody({"Puck"}, "2"), 400, "count must equal the number of voices named (1): each costs one audition line"},
      {addBody({"Puck", "Puck"}), 400, "voice \"Puck\" is named twice"},
      {R"({"voices":[],"count":0})", 400, "name at least one built-in voice"},
      {R"({"voices":[{"provider":"gemini-tts","voiceId":"Puck"}],"count":1})", 400,
       "adding a built-in voice requires an explicit cost policy: each costs one audition line"},
      {"[", 400, "invalid JSON"},
  };
  for (const Case& c : cases) {
    synthd::Answer got = Call(BuiltinAddHandler(add_), "POST", "/api/voices/builtin", c.body);
    EXPECT_EQ(got.status, c.status) << c.body;
    // The message is searched for in its JSON form, because the quotes around a voice name are
    // escaped in the body.
    EXPECT_NE(got.body.find(*jsonx::Marshal(c.message)), std::string::npos) << got.body;
  }
  // None of the bodies above got as far as Discover. The custom voice comes after this check
  // because it passes validate and is refused only against the list, which takes a provider call.
  EXPECT_TRUE(provider_.Log().empty());
  synthd::Answer custom = Call(BuiltinAddHandler(add_), "POST", "/api/voices/builtin", addBody({"voice_mine"}));
  EXPECT_EQ(custom.body, R"({"error":{"code":"INVALID_REQUEST","message":"\"voice_mine\" is not a built-in voice )"
                         R"(this engine can speak"}})"
                         "\n");
  EXPECT_EQ(Call(BuiltinAddHandler(add_), "GET", "/api/voices/builtin").status, 405);
}

TEST_F(BuiltinAddTest, TheListingServesStockVoicesAndRefusesAListWithoutEnd) {
  server::Handler list = BuiltinVoicesHandler(add_->source);
  EXPECT_EQ(Call(list, "GET", "/api/synth/voices/builtin").body,
            R"({"voices":[{"provider":"gemini-tts","voiceId":"Kore"},{"provider":"gemini-tts","voiceId":"Puck"},)"
            R"({"provider":"gemini-tts","voiceId":"Charon"}],"ready":true})"
            "\n");
  // The same reply answers each request and always names a next page, so the list never ends by
  // itself.
  provider_.Reply(200, R"({"voices":[{"id":"Kore","type":"prebuilt"}],"next_page_token":"more"})");
  size_t before = provider_.Log().size();
  synthd::Answer bound = Call(list, "GET", "/api/synth/voices/builtin");
  EXPECT_EQ(bound.status, 502);
  EXPECT_EQ(bound.body, R"({"error":{"code":"BUILTIN_VOICES_INCOMPLETE","maxPages":50,"message":"the provider's )"
                        R"(voice list ran past 50 pages of 100; a partial list is not served","pageSize":100}})"
                        "\n");
  // One request per page up to the limit of 50, and none after it.
  EXPECT_EQ(provider_.Log().size() - before, 50u);

  // A copy, so the fixture's own source keeps its key.
  BuiltinVoiceSource keyless = add_->source;
  keyless.custody = [](const base::Context&, const std::string&) -> base::Result<custody::Status> {
    custody::Status s;
    s.state = "absent";
    return s;
  };
  before = provider_.Log().size();
  EXPECT_EQ(Call(BuiltinVoicesHandler(keyless), "GET", "/api/synth/voices/builtin").body,
            R"({"voices":[],"ready":false,"reason":"Built-in voices need a Gemini API key."})"
            "\n");
  // The log has not grown: without a key the provider is not asked at all.
  EXPECT_EQ(provider_.Log().size(), before);
}

}  // namespace
}  // namespace zarnud::voicesd
