/*
 * Runs an engine over a spool in a temporary directory, with a stepping clock, numbered ids and a
 * scripted adapter, so that ids, times and event order can be predicted. The usual path is accept,
 * which stores a request under its idempotency key, then claim, which takes a queued record
 * through Next, then Run, which hands it to the adapter and settles it. Tests read the outcome
 * back from the stored record, the error's category and detail, and the events. Store failures
 * come from failing a chosen rename, and a restart is acted out by opening another engine on the
 * same spool. The last test drives the event log alone.
 */
#include "synth/engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/fault_fs_testing.h"
#include "base/sha256.h"
#include "synth/engine_testing.h"
#include "synth/error.h"
#include "synth/open.h"
#include "synth/spool.h"

namespace synth {
namespace {

const std::string kKey(32, 'k');

// Google Test builds a new fixture for each test, so every test starts with an empty spool and a
// fresh clock. Within one test these outlive reopen, which is how a later engine finds the earlier
// records.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void reopen() {
    // The fixture lets go of the old engine first, so that two engines do not hold the same spool
    // at once.
    engine.reset();
    auto e = OpenEngine(ctx, tmp.path() + "/home/synth-spool", kKey, catalog, EngineOptions{clock.Fn(), ids});
    ASSERT_TRUE(e.ok()) << e.error().message();
    engine = *e;
    // Events from the earlier engine are dropped; after a reopen, eventTypes covers only what the
    // new engine reports.
    events.clear();
    // Observers are called on whichever thread is using the engine, several at once in the
    // sixteen-thread test, so the list is guarded by events_mu.
    engine->Observe([this](const Event& ev) {
      std::lock_guard<std::mutex> l(events_mu);
      events.push_back(ev);
    });
  }
  // Reads the engine's own log from the start rather than the list kept by the observer, so it
  // also covers events from before Observe was called.
  std::vector<std::string> replayedTypes() {
    std::vector<std::string> out;
    for (const Event& e : engine->Replay(0)) out.push_back(e.type);
    return out;
  }
  std::vector<std::string> eventTypes() {
    std::lock_guard<std::mutex> l(events_mu);
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(e.type);
    return out;
  }
  // A refusal fails the test without stopping it and gives a default Generation, so later checks
  // in the same test may fail as a consequence.
  Generation accept(std::string text, std::string key) {
    auto g = engine->Accept(ctx, SpeechRequest(std::move(text), std::move(key)));
    EXPECT_TRUE(g.ok()) << g.error().message();
    return g.ok() ? *g : Generation{};
  }
  // Needs a queued record to be waiting. An empty queue counts as a test failure here, so tests
  // that expect one call Next themselves.
  Generation claim() {
    auto n = engine->Next(ctx);
    EXPECT_TRUE(n.ok() && n->has_value());
    return n.ok() && n->has_value() ? **n : Generation{};
  }

  base::ScopedTempDir tmp;
  base::Context ctx;
  TestClock clock;
  // Copies of this function share one counter, so a reopened engine carries on the sequence
  // instead of giving out ids that are already in the spool.
  std::function<base::Result<std::string>()> ids = SequentialIDs();
  std::shared_ptr<TestCatalog> catalog = std::make_shared<TestCatalog>();
  std::shared_ptr<Engine> engine;
  std::mutex events_mu;
  std::vector<Event> events;
};

// Flattens an error for comparison: category "indeterminate" with detail "timeout" becomes
// "indeterminate/timeout", and an empty detail leaves the bare category. An error that carries no
// synth Error gives its message, so it shows up as a readable mismatch.
std::string category(const base::Error& err) {
  const Error* e = Find(err);
  return e ? e->category + (e->detail.empty() ? "" : "/" + e->detail) : err.message();
}

// Several requests break two rules at once, and the category that comes back shows which check
// runs first: provider support before cost, and cost before the idempotency key.
TEST_F(EngineTest, AcceptRefusalsInCheckingOrder) {
  auto bad = [](Request r) { return r; };
  Request ok = SpeechRequest("x", "k");
  struct Case {
    std::string name;
    Request request;
    std::string want;
  };
  Request unsupported_bad_cost = ok;
  unsupported_bad_cost.provider.provider = "elsewhere";
  unsupported_bad_cost.cost = {};
  Request bad_cost_no_key = ok;
  bad_cost_no_key.cost = {};
  bad_cost_no_key.idempotency_key.clear();
  Request no_key = ok;
  no_key.idempotency_key.clear();
  Request nul_key = ok;
  // The explicit length keeps the leading NUL; built from the bare literal, the string would be
  // empty and would repeat the empty-key case. Keys that start with NUL are reserved, and
  // ImportVoiceCloneInputs stores its records under such keys.
  nul_key.idempotency_key = std::string("\0abc", 4);
  Request nan = ok;
  std::get<SpeechSynthesis>(nan.task).temperature = std::nan("");
  Request bad_voice = ok;
  std::get<SpeechSynthesis>(bad_voice.task).voice = VoiceRef{.provider = ProviderVoiceRef{.id = "voicekey_x"}};
  Request expired_voice = ok;
  // The expiry is the clock's current reading, and each reading moves the clock on by a
  // millisecond, so any later reading finds the voice expired.
  std::get<SpeechSynthesis>(expired_voice.task).voice =
      VoiceRef{.provider = ProviderVoiceRef{"gemini-tts", "Kore", {"a", "p"}, "pr", "r", "stock", clock.Now()}};
  std::vector<Case> cases = {
      {"voice binding", bad_voice, "invalid_input/voice_binding"},
      {"voice expired", expired_voice, "invalid_input/voice_expired"},
      {"unsupported before cost", unsupported_bad_cost, "unsupported_profile"},
      {"cost before key", bad_cost_no_key, "cost_policy_rejected"},
      {"empty key", no_key, "invalid_input/idempotency"},
      {"NUL key", nul_key, "invalid_input/idempotency_reserved"},
      {"NaN", nan, "internal/digest"},
  };
  for (const Case& c : cases) {
    auto r = engine->Accept(ctx, bad(c.request));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(category(r.error()), c.want) << c.name;
  }
  // Only a NUL in first place is reserved; one further on is an ordinary key byte.
  Request later_nul = ok;
  later_nul.idempotency_key = std::string("a\0b", 3);
  EXPECT_TRUE(engine->Accept(ctx, later_nul).ok());
  // An error from the catalogue is reported as its own category, apart from a plain "no", which
  // gives unsupported_profile.
  catalog->answer = [](const ProviderRef&, const Task&) -> base::Result<bool> { return base::Error::New("down"); };
  EXPECT_EQ(category(engine->Accept(ctx, ok).error()), "catalogue_unavailable");
  // The failing catalogue is still installed, yet the cancelled context decides the result.
  auto [done, cancel] = base::WithCancel(ctx);
  cancel();
  EXPECT_TRUE(base::Is(engine->Accept(done, ok).error(), base::ErrCanceled()));
  // An engine built without its parts answers with an error from each of these methods instead of
  // using a null store.
  Engine unconfigured(nullptr, nullptr);
  EXPECT_EQ(category(unconfigured.Accept(ctx, ok).error()), "internal/engine_not_configured");
  EXPECT_EQ(category(unconfigured.Get(ctx, "x").error()), "internal/engine_not_configured");
  EXPECT_EQ(category(unconfigured.DeleteArtifact(ctx, "x")), "internal/engine_not_configured");
}

// Repeating a key with an equal request returns the first record, while the same key with a
// different request is a conflict. Labels count in that comparison. The two events belong to k1
// and k2: neither the repeat nor the conflict adds one.
TEST_F(EngineTest, IdempotencyBindsOneRecordPerKey) {
  Generation first = accept("x", "k1");
  EXPECT_EQ(first.state, kQueued);
  Generation again = accept("x", "k1");
  EXPECT_EQ(again.id, first.id);
  Request changed = SpeechRequest("x", "k1");
  changed.labels = {{"a", "b"}};
  EXPECT_EQ(category(engine->Accept(ctx, changed).error()), "idempotency_conflict");
  EXPECT_NE(accept("x", "k2").id, first.id);
  EXPECT_EQ(eventTypes(), (std::vector<std::string>{"queued", "queued"}));
}

TEST_F(EngineTest, SixteenThreadsAdmittingOneKeyGiveOneRecordAndOneEvent) {
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed. A refused Accept leaves its slot
  // empty, which differs from got[0] unless all were refused, and then the count of one record
  // fails.
  std::vector<std::string> got(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      auto g = engine->Accept(ctx, SpeechRequest("same", "one-key"));
      if (g.ok()) got[i] = g->id;
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& id : got) EXPECT_EQ(id, got[0]);
  EXPECT_EQ(engine->List(ctx)->size(), 1u);
  EXPECT_EQ(eventTypes(), std::vector<std::string>{"queued"});
}

TEST_F(EngineTest, NextClaimsOldestThenByIdAndRunSucceeds) {
  Instant t = clock.Now();
  // Accept reads the clock and so moves it on. Setting it back to t before each Accept gives both
  // records the same created_at, which leaves the id as the only way to order them.
  clock.Set(t);
  Generation a = accept("a", "ka");
  clock.Set(t);
  Generation b = accept("b", "kb");
  ASSERT_LT(a.id, b.id);
  ASSERT_EQ(Compare(a.created_at, b.created_at), 0);
  Generation c = claim();
  EXPECT_EQ(c.id, a.id);
  EXPECT_EQ(c.state, kRunning);
  ScriptedAdapter adapter;
  adapter.reports_directions = true;
  adapter.directions = {"instruct"};
  adapter.execute = [](const base::Context& rctx, const Generation&, const Inputs&) -> base::Result<Output> {
    // The run's context carries the progress callback. This one call is what puts "progress"
    // between "running" and "succeeded" in the events below.
    const ProgressFunc* p = ProgressFrom(rctx);
    if (p) (*p)("load.weights", 1, 2);
    return Output{"RIFF-bytes", "audio/wav"};
  };
  RunResult r = engine->Run(ctx, &adapter, c);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.bytes, "RIFF-bytes");
  EXPECT_EQ(r.generation.state, kSucceeded);
  ASSERT_EQ(r.generation.artifacts.size(), 1u);
  const synth::Artifact& art = r.generation.artifacts[0];
  EXPECT_EQ(art.role, kRoleOutput);
  EXPECT_EQ(art.sha256, base::Sha256Hex("RIFF-bytes"));
  // Both periods count from completion: content is kept for 168 hours (7 days), the record itself
  // for 720 hours (30 days).
  EXPECT_EQ(art.expires_at, Add(*r.generation.completed_at, std::chrono::hours(168)));
  EXPECT_EQ(r.generation.record_expires_at, Add(*r.generation.completed_at, std::chrono::hours(720)));
  EXPECT_EQ(r.generation.direction_outcomes, std::vector<std::string>{"instruct"});
  EXPECT_EQ(engine->Artifact(ctx, art.id)->bytes, "RIFF-bytes");
  // The two queued events are those of a and b; the other three belong to a, as b has not been
  // claimed yet.
  EXPECT_EQ(eventTypes(), (std::vector<std::string>{"queued", "queued", "running", "progress", "succeeded"}));
  // A second run of the same generation is refused.
  EXPECT_EQ(category(engine->Run(ctx, &adapter, c).err), "conflict/state");
  EXPECT_EQ(claim().id, b.id);
  // An empty queue is a successful result with no value, not an error.
  EXPECT_FALSE(engine->Next(ctx)->has_value());
}

TEST_F(EngineTest, RunFailureTable) {
  struct Case {
    std::string name;
    std::function<void(ScriptedAdapter&, Generation&)> arrange;
    std::string want_err;
    std::string want_state;
    std::string want_recorded;  // the recorded error, if any
  };
  std::vector<Case> cases = {
      {"plain adapter error",
       [](ScriptedAdapter& a, Generation&) {
         // An error without a category comes out as bare "internal", both to the caller and in the
         // record, so the adapter's text appears in neither category nor detail.
         a.execute = [](auto&, auto&, auto&) -> base::Result<Output> { return base::Error::New("secret text"); };
       },
       "internal", kFailed, "internal"},
      {"indeterminate adapter error",
       [](ScriptedAdapter& a, Generation&) {
         // An indeterminate error puts the record into its own terminal state instead of failed.
         a.execute = [](auto&, auto&, auto&) -> base::Result<Output> { return Fail(kIndeterminate, "timeout"); };
       },
       "indeterminate/timeout", kIndeterminateState, "indeterminate/timeout"},
      {"provider rejected",
       [](ScriptedAdapter& a, Generation&) {
         a.execute = [](auto&, auto&, auto&) -> base::Result<Output> { return Fail(kProviderRejected, "", true); };
       },
       "provider_rejected", kFailed, "provider_rejected"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own key; with a repeated one, Accept would return the settled record of
    // the case before and claim would find nothing queued.
    accept("x", "key-" + std::to_string(n++));
    Generation g = claim();
    ScriptedAdapter adapter;
    c.arrange(adapter, g);
    RunResult r = engine->Run(ctx, &adapter, g);
    EXPECT_EQ(category(r.err), c.want_err);
    EXPECT_EQ(engine->Get(ctx, g.id)->state, c.want_state);
    auto stored = *engine->Get(ctx, g.id);
    ASSERT_TRUE(stored.error);
    EXPECT_EQ(stored.error->category + (stored.error->detail.empty() ? "" : "/" + stored.error->detail),
              c.want_recorded);
    EXPECT_FALSE(stored.task);  // no artifacts: a tombstone at once
  }
  ScriptedAdapter adapter;
  // Run takes only a record that has been claimed; a queued one is refused and stays in the queue
  // for the claim below.
  Generation queued = accept("x", "not-claimed");
  EXPECT_EQ(category(engine->Run(ctx, &adapter, queued).err), "conflict/state");
  Generation g = claim();
  EXPECT_EQ(category(engine->Run(ctx, nullptr, g).err), "internal/adapter");
  Generation unclaimed = g;
  // The id has the right form but no record, which shows that Run looks the record up in the store
  // and does not go by the Generation passed in.
  unclaimed.id = std::string(32, 'f');
  EXPECT_EQ(category(engine->Run(ctx, &adapter, unclaimed).err), "not_found");
}

// Accept admits all three requests; what they lack is found only when they run. The final count of
// zero calls covers the three runs together, so each was refused before the adapter was reached.
TEST_F(EngineTest, RunInputFailures) {
  ScriptedAdapter adapter;
  // A LoRA the index does not list.
  Request lora = SpeechRequest("", "lora");
  lora.task = ImageGeneration{.prompt = "p", .loras = {LoRAUse{"lora-" + std::string(32, '0'), 1}}};
  ASSERT_TRUE(engine->Accept(ctx, lora).ok());
  RunResult r = engine->Run(ctx, &adapter, claim());
  EXPECT_EQ(category(r.err), "not_found/lora");
  EXPECT_TRUE(Find(r.err)->no_provider_work);
  EXPECT_EQ(r.generation.state, kFailed);
  // A missing 3-D input image.
  Request three = SpeechRequest("", "3d");
  three.task = ThreeD{std::string(32, 'e')};
  ASSERT_TRUE(engine->Accept(ctx, three).ok());
  r = engine->Run(ctx, &adapter, claim());
  EXPECT_EQ(category(r.err), "not_found/input_image");
  // A voice task with an adapter that creates no voices.
  Request design = SpeechRequest("", "design");
  // creates_voices is false by default, so AsVoiceCreation returns null and Run has nothing to
  // hand a voice task to.
  design.task = VoiceDesign{"warm", {"a", "p"}};
  ASSERT_TRUE(engine->Accept(ctx, design).ok());
  r = engine->Run(ctx, &adapter, claim());
  EXPECT_EQ(category(r.err), "unsupported_task");
  EXPECT_TRUE(Find(r.err)->no_provider_work);
  EXPECT_EQ(adapter.calls.load(), 0);
}

TEST_F(EngineTest, CancelQueuedAndRunning) {
  Generation q = accept("q", "kq");
  auto c = engine->Cancel(ctx, q.id);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->state, kCancelled);
  EXPECT_EQ(c->cancellation, (Cancellation{true, true, false, false, true}));
  EXPECT_EQ(c->record_expires_at, Add(*c->completed_at, std::chrono::hours(720)));

  accept("r", "kr");
  Generation running = claim();
  ScriptedAdapter adapter;
  // These flags are shared between the worker and the test thread, hence atomic.
  std::atomic<bool> started{false};
  std::atomic<bool> saw_cancel{false};
  adapter.execute = [&](const base::Context& rctx, auto&, auto&) -> base::Result<Output> {
    started = true;
    rctx.Wait();  // ends when the run is cancelled
    saw_cancel = true;
    return Fail(kProviderUnavailable);
  };
  RunResult result;
  // The test waits until the adapter is inside execute, so that Cancel meets a run in progress; an
  // earlier Cancel would take the path at the end of this test, where the adapter is not called.
  // The result is read only after join.
  std::thread worker([&] { result = engine->Run(ctx, &adapter, running); });
  while (!started) std::this_thread::yield();
  auto rc = engine->Cancel(ctx, running.id);
  worker.join();
  ASSERT_TRUE(rc.ok());
  // Compared with the queued case, the third flag is now set and the fifth is clear.
  EXPECT_EQ(rc->cancellation, (Cancellation{true, true, true, false, false}));
  EXPECT_TRUE(saw_cancel);
  // The adapter returned kProviderUnavailable, but the cancellation settled the record first and
  // decides what Run reports.
  EXPECT_EQ(category(result.err), "conflict/cancelled");
  EXPECT_EQ(engine->Get(ctx, running.id)->state, kCancelled);
  // A terminal record is returned as it is, with no event.
  size_t before = eventTypes().size();
  EXPECT_EQ(engine->Cancel(ctx, running.id)->state, kCancelled);
  EXPECT_EQ(eventTypes().size(), before);
  // Cancelled between claim and run: the adapter is never called.
  accept("s", "ks");
  Generation claimed = claim();
  ASSERT_TRUE(engine->Cancel(ctx, claimed.id).ok());
  ScriptedAdapter untouched;
  EXPECT_EQ(category(engine->Run(ctx, &untouched, claimed).err), "conflict/cancelled");
  EXPECT_EQ(untouched.calls.load(), 0);
}

TEST_F(EngineTest, OutputStoreFailureThroughTheSeam) {
  accept("x", "k");
  Generation g = claim();
  ScriptedAdapter adapter;
  base::FaultInjectingFileSystem faults;
  RunResult r;
  {
    // Installed after accept and claim, so their renames are not counted. It ends with the block,
    // and the checks below use the normal file system again.
    base::ScopedFileSystemForTesting use(faults);
    // The first rename is the output blob's.
    faults.FailCall(base::FsOp::kRename, 1, EIO);
    r = engine->Run(ctx, &adapter, g);
  }
  // Only one rename fails, so the later write that marks the record failed goes through. The
  // caller sees the detail "store", while the record keeps the more exact "output_store".
  EXPECT_EQ(category(r.err), "internal/store");
  EXPECT_EQ(r.generation.state, kFailed);
  ASSERT_TRUE(r.generation.error);
  EXPECT_EQ(r.generation.error->detail, "output_store");
  EXPECT_EQ(engine->Get(ctx, g.id)->state, kFailed);
}

TEST_F(EngineTest, FinishStoreFailureLeavesRecordRunningUntilResume) {
  accept("x", "k");
  Generation g = claim();
  ScriptedAdapter adapter;
  // A failing adapter produces no output blob, so the first rename during the run is the one that
  // would store the final state.
  adapter.execute = [](auto&, auto&, auto&) -> base::Result<Output> { return Fail(kProviderUnavailable); };
  base::FaultInjectingFileSystem faults;
  RunResult r;
  {
    base::ScopedFileSystemForTesting use(faults);
    faults.FailCall(base::FsOp::kRename, 1, EIO);
    r = engine->Run(ctx, &adapter, g);
  }
  EXPECT_EQ(category(r.err), "internal/store");
  EXPECT_EQ(engine->Get(ctx, g.id)->state, kRunning);
  reopen();  // the opening resumes
  Generation settled = *engine->Get(ctx, g.id);
  // The final write was lost and the stored record still says running, so the opening settles it
  // as indeterminate instead of running it again or calling it failed.
  EXPECT_EQ(settled.state, kIndeterminateState);
  ASSERT_TRUE(settled.error);
  EXPECT_EQ(settled.error->category, kIndeterminate);
  EXPECT_FALSE(settled.record_expires_at.IsZero());
  // Resume ran inside the opening, before any observer: its event replays.
  EXPECT_EQ(replayedTypes(), std::vector<std::string>{"indeterminate"});
}

TEST_F(EngineTest, ResumeQueuesAcceptedAndDeclaresMissingRetention) {
  // A record left "accepted" (its queued update failed) and its key.
  base::FaultInjectingFileSystem faults;
  base::Result<Generation> first = base::Error::New("unset");
  {
    base::ScopedFileSystemForTesting use(faults);
    faults.FailCall(base::FsOp::kRename, 3, EIO);  // record, binding, then the queued update
    first = engine->Accept(ctx, SpeechRequest("x", "k"));
  }
  EXPECT_EQ(category(first.error()), "internal/store");
  // The binding was written before the failure, so the retry finds the same record under its key.
  // It comes back still accepted: repeating Accept does not queue it, the next opening does.
  Generation again = accept("x", "k");
  EXPECT_EQ(again.state, kAccepted);
  reopen();
  EXPECT_EQ(engine->Get(ctx, again.id)->state, kQueued);
  EXPECT_EQ(replayedTypes(), std::vector<std::string>{"queued"});
  EXPECT_EQ(claim().id, again.id);
}

// Next also sweeps expired records, so calling it on an empty queue is how this test triggers a
// sweep.
TEST_F(EngineTest, ConsumeAndExpirySweep) {
  accept("x", "k");
  Generation g = claim();
  ScriptedAdapter adapter;
  RunResult r = engine->Run(ctx, &adapter, g);
  ASSERT_FALSE(r.err);
  Instant done = *r.generation.completed_at;
  std::string blob = r.generation.artifacts[0].id;
  // One nanosecond before the content expires nothing happens.
  clock.Set(Add(done, std::chrono::hours(168) - std::chrono::nanoseconds(1)));
  ASSERT_FALSE(engine->Next(ctx)->has_value());
  EXPECT_TRUE(engine->Get(ctx, g.id)->task);
  // Now returns the set instant before it steps, so this is exactly the 168-hour mark: content
  // expires on reaching it, not after. The record stays behind as a tombstone without task or
  // artifacts until 720 hours, when it goes too.
  clock.Set(Add(done, std::chrono::hours(168)));
  ASSERT_FALSE(engine->Next(ctx)->has_value());
  Generation swept = *engine->Get(ctx, g.id);
  EXPECT_FALSE(swept.task);
  EXPECT_TRUE(swept.artifacts.empty());
  EXPECT_TRUE(IsCategory(engine->Artifact(ctx, blob).error(), kNotFound));
  clock.Set(Add(done, std::chrono::hours(720)));
  ASSERT_FALSE(engine->Next(ctx)->has_value());
  EXPECT_TRUE(IsCategory(engine->Get(ctx, g.id).error(), kNotFound));

  accept("y", "k2");
  Generation h = claim();
  // Only a finished generation can be consumed; this one is still running.
  EXPECT_EQ(category(engine->Consume(ctx, h.id).error()), "conflict/state");
  RunResult r2 = engine->Run(ctx, &adapter, h);
  auto t1 = engine->Consume(ctx, h.id);
  // Consuming again returns the same tombstone, so a caller may repeat the call.
  auto t2 = engine->Consume(ctx, h.id);
  ASSERT_TRUE(t1.ok() && t2.ok());
  EXPECT_EQ(*t1, *t2);
  EXPECT_FALSE(t1->task);
  EXPECT_TRUE(IsCategory(engine->Artifact(ctx, r2.generation.artifacts[0].id).error(), kNotFound));
}

TEST_F(EngineTest, DeleteArtifactChecksTheIdWithoutTouchingTheStore) {
  base::FaultInjectingFileSystem faults;
  base::ScopedFileSystemForTesting use(faults);
  // The ids have an upper-case letter, one character too few, one too many, and a path. Each is
  // refused by its form before any file is opened or removed, so "../x" is not turned into a file
  // name.
  for (std::string id : {std::string(32, 'A'), std::string(31, 'a'), std::string(33, 'a'), std::string("../x")}) {
    EXPECT_EQ(category(engine->DeleteArtifact(ctx, id)), "invalid_input/artifact_id") << id;
  }
  EXPECT_EQ(faults.Calls(base::FsOp::kRemove) + faults.Calls(base::FsOp::kOpen), 0);
  EXPECT_EQ(category(engine->DeleteArtifact(ctx, std::string(32, 'a'))), "not_found");
}

// Builds the safetensors layout: an eight-byte little-endian header length, the JSON header, then
// tensor bytes, which are filler here. For {"a":1} the length is 7, giving a first byte of 7 and
// seven zeros. Shifting keeps that order on any host.
std::string safetensors(std::string header) {
  std::string out(8, '\0');
  uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return out + header + "TENSORDATA";
}

TEST_F(EngineTest, LoRAStore) {
  EXPECT_TRUE(engine->LoRAs(ctx)->empty());
  std::string w = safetensors("{\"a\":1}");
  auto first = engine->PutLoRA(ctx, LoRA{.name = "one", .base = "flux2-klein-4b"}, w);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->id, "lora-" + base::Sha256Hex(w).substr(0, 32));
  // The id comes from the weights alone, so the same bytes under another name and base return the
  // first entry unchanged.
  auto second = engine->PutLoRA(ctx, LoRA{.name = "two", .base = "flux2-klein-9b"}, w);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(engine->LoRAs(ctx)->size(), 1u);
  EXPECT_EQ(category(engine->PutLoRA(ctx, LoRA{.base = "FLUX2-klein-4b"}, w).error()), "invalid_input/lora_base");
  // In order: a length prefix far larger than the one byte after it, a header length of one, a
  // header starting with a space instead of a brace, and a length of one again. Length two with
  // "{}" is accepted below.
  for (std::string bad : {std::string(9, 'x'), safetensors("{").substr(0, 8) + "{xxxxxxxxx", safetensors(" {}"),
                          std::string("\x01\0\0\0\0\0\0\0{}", 10)}) {
    EXPECT_EQ(category(engine->PutLoRA(ctx, LoRA{.base = "flux2-klein-4b"}, bad).error()),
              "invalid_input/lora_weights");
  }
  EXPECT_TRUE(IsSafetensors(std::string("\x02\0\0\0\0\0\0\0{}", 10)));
  // An image task naming it gets its weights and base.
  Request img = SpeechRequest("", "img");
  img.task = ImageGeneration{.prompt = "p", .loras = {LoRAUse{first->id, 0}}};
  ASSERT_TRUE(engine->Accept(ctx, img).ok());
  ScriptedAdapter adapter;
  Inputs seen;
  adapter.execute = [&](auto&, auto&, const Inputs& in) -> base::Result<Output> {
    seen = in;
    return Output{"PNG", "image/png"};
  };
  ASSERT_FALSE(engine->Run(ctx, &adapter, claim()).err);
  EXPECT_EQ(seen["lora:" + first->id], w);
  // The base is that of the first PutLoRA; the second call did not replace it.
  EXPECT_EQ(seen["lora-base:" + first->id], "flux2-klein-4b");
  ASSERT_FALSE(engine->DeleteLoRA(ctx, first->id));
  EXPECT_TRUE(engine->LoRAs(ctx)->empty());
  EXPECT_EQ(category(engine->DeleteLoRA(ctx, first->id)), "not_found/lora");
  // The index is itself stored as an artifact, and deleting the last entry leaves an empty list in
  // it.
  EXPECT_EQ(engine->Artifact(ctx, "lora-index")->bytes, "[]");
}

TEST(EventLogTest, NumbersReplaysAndObserverOrder) {
  EventLog log;
  std::vector<std::string> seen;
  log.Append("a", "queued", {});
  EXPECT_EQ(log.Replay(0).size(), 1u);
  // Numbers start at 1 and Replay includes the number given, so Replay(0) and Replay(1) both begin
  // with the first event.
  EXPECT_EQ(log.Replay(1)[0].seq, 1u);
  log.Append("b", "queued", {});
  bool nested = false;
  // Appending "d" sends 3 to the first observer, which appends "c" as 4 before returning. That
  // event goes to both observers at once, and only then does the second receive 3. Observers may
  // therefore append, but must not count on rising numbers. The nested flag stops the recursion
  // after one round.
  log.Observe([&](const Event& e) {
    seen.push_back("first:" + std::to_string(e.seq));
    if (!nested) {
      nested = true;
      log.Append("c", "progress", {});
    }
  });
  log.Observe([&](const Event& e) { seen.push_back("second:" + std::to_string(e.seq)); });
  log.Append("d", "running", {});
  EXPECT_EQ(seen, (std::vector<std::string>{"first:3", "first:4", "second:4", "second:3"}));
  EXPECT_EQ(log.Replay(4).size(), 1u);
  EXPECT_TRUE(log.Replay(5).empty());
}

}  // namespace
}  // namespace synth
