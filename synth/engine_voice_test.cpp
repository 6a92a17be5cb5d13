/*
 * Drives the engine through the life of a provider voice: design, handoff, deletion, resolution,
 * and the import of recordings for a clone. The fixture opens an engine on a temporary directory,
 * and designed() takes one request through Accept, Next and Run with a scripted adapter, so tests
 * start from a finished generation. Deletion tests pass in a deleter that can block or fail and
 * then read the stored generation back through Get. The last test injects a file system fault
 * instead and checks what the failed import leaves behind.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/fault_fs_testing.h"
#include "base/tempdir_testing.h"
#include "synth/engine_testing.h"
#include "synth/error.h"
#include "synth/open.h"

namespace synth {
namespace {

// Renders an error as one comparable string: Fail(kConflict, "voice_delete") gives
// "conflict/voice_delete", and an empty detail gives the bare category. An error without an Error
// record falls back to its message, so a failed comparison still shows what came.
std::string category(const base::Error& err) {
  const Error* e = Find(err);
  return e ? e->category + (e->detail.empty() ? "" : "/" + e->detail) : err.message();
}

// With block set, a DeleteVoice call reports through entered and then waits for release, which
// lets a test act while the deletion is under way. One instance can block a single call, because a
// second set_value on entered would throw.
class BlockingDeleter : public VoiceDeleter {
 public:
  std::promise<void> entered;
  std::promise<void> release;
  // Must stay declared after release: members initialise in declaration order, and this one takes
  // its future from that promise.
  std::shared_future<void> released{release.get_future().share()};
  base::Error result;
  bool block = false;
  int calls = 0;
  base::Error DeleteVoice(const base::Context&, const ProviderVoiceRef&) override {
    ++calls;
    if (block) {
      entered.set_value();
      released.wait();
    }
    return result;
  }
};

class EngineVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalogue agrees to every task, so a refusal seen in these tests comes from the engine's
    // own rules.
    catalog->answer = [](const ProviderRef&, const Task&) -> base::Result<bool> { return true; };
    auto e = OpenEngine(base::Context(), tmp.path() + "/spool", std::string(32, 'k'), catalog,
                        EngineOptions{clock.Fn(), SequentialIDs()});
    ASSERT_TRUE(e.ok());
    engine = *e;
  }
  // A succeeded voice-design generation holding a custom voice and a preview.
  Generation designed(const std::string& key, const std::string& ownership = kOwnershipCustom) {
    Request r;
    r.task = VoiceDesign{"a warm voice", {"gemini", "developer-api"}};
    r.provider = {"gemini-tts", "m", "design"};
    r.cost = {std::nullopt, true};
    r.idempotency_key = key;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns a Generation.
    EXPECT_TRUE(engine->Accept(ctx, r).ok());
    Generation g = **engine->Next(ctx);
    ScriptedAdapter adapter;
    adapter.creates_voices = true;
    adapter.execute_voice = [&](auto&, auto&, auto&) {
      VoiceOutput out;
      // Key "a" with custom ownership yields the id "voice_a"; any other ownership yields the
      // stock-style id "Kore".
      out.voice.voice = ProviderVoiceRef{"gemini-tts",
                                         ownership == kOwnershipCustom ? "voice_" + key : "Kore",
                                         {"gemini", "developer-api"},
                                         "design",
                                         "1",
                                         ownership,
                                         {}};
      out.voice.state = kVoicePendingHandoff;
      out.bytes = "RIFF-sample";
      out.media_type = "audio/wav";
      return out;
    };
    RunResult run = engine->Run(ctx, &adapter, g);
    EXPECT_FALSE(run.err) << run.err.message();
    return run.generation;
  }

  base::ScopedTempDir tmp;
  base::Context ctx;
  TestClock clock;
  std::shared_ptr<TestCatalog> catalog = std::make_shared<TestCatalog>();
  std::shared_ptr<Engine> engine;
};

// Consuming a generation normally strips its content, but a voice whose deletion is in flight has
// to survive on the tombstone so that the deletion's outcome can still be recorded there.
TEST_F(EngineVoiceTest, ConsumeDuringABlockedDeleterKeepsTheTombstone) {
  Generation g = designed("a");
  ASSERT_EQ(g.artifacts.size(), 1u);
  EXPECT_EQ(g.artifacts[0].role, kRolePreview);
  BlockingDeleter deleter;
  deleter.block = true;
  // launch::async forces a separate thread. A deferred call would not start until get(), and the
  // wait on entered below would hang.
  auto deleting = std::async(std::launch::async, [&] { return engine->DeleteVoice(ctx, g.id, &deleter); });
  // Once this returns, the engine is inside the deleter, so Consume is certain to overlap the
  // deletion.
  deleter.entered.get_future().wait();
  auto tomb = engine->Consume(ctx, g.id);
  ASSERT_TRUE(tomb.ok()) << tomb.error().message();
  ASSERT_TRUE(tomb->voice);  // "deleting" keeps the voice on the tombstone
  EXPECT_EQ(tomb->voice->state, kVoiceDeleting);
  deleter.release.set_value();
  auto done = deleting.get();
  ASSERT_TRUE(done.ok()) << done.error().message();
  Generation stored = *engine->Get(ctx, g.id);
  EXPECT_FALSE(stored.task);
  EXPECT_TRUE(stored.artifacts.empty());
  ASSERT_TRUE(stored.voice);
  EXPECT_EQ(stored.voice->state, kVoiceDeleted);
  EXPECT_TRUE(stored.voice->deletion_attempted);
  // g is the copy taken before Consume, so it still holds the artifact id whose stored content is
  // now gone.
  EXPECT_TRUE(IsCategory(engine->Artifact(ctx, g.artifacts[0].id).error(), kNotFound));
}

// Walks one voice from pending handoff to active, then through a failed deletion to clean-up
// pending, and finally to deleted by explicit resolution.
TEST_F(EngineVoiceTest, HandoffFailedDeletionAndResolution) {
  Generation g = designed("b");
  auto acked = engine->AcknowledgeVoiceHandoff(ctx, g.id);
  ASSERT_TRUE(acked.ok());
  EXPECT_EQ(acked->voice->state, kVoiceActive);
  // A repeated acknowledgement succeeds, so a caller that lost the first answer can send it again.
  EXPECT_TRUE(engine->AcknowledgeVoiceHandoff(ctx, g.id).ok());
  // Resolution applies to a deletion whose outcome is open; an active voice has none, hence the
  // conflict.
  EXPECT_EQ(category(engine->ResolveVoiceDeletion(ctx, g.id).error()), "conflict/voice_reconciliation");
  BlockingDeleter failing;
  failing.result = Fail(kProviderRejected, "provider_status_500");
  EXPECT_EQ(category(engine->DeleteVoice(ctx, g.id, &failing).error()), "provider_rejected/provider_status_500");
  Generation after = *engine->Get(ctx, g.id);
  EXPECT_EQ(after.voice->state, kVoiceCleanupPending);
  EXPECT_TRUE(after.voice->deletion_attempted);
  // After a failed attempt the engine refuses to try again by itself. The count of 1 below proves
  // that the second call did not reach the deleter.
  EXPECT_EQ(category(engine->DeleteVoice(ctx, g.id, &failing).error()), "conflict/voice_reconciliation");
  EXPECT_EQ(failing.calls, 1);
  // A speech task naming the voice is refused while it awaits clean-up.
  Request speech = SpeechRequest("x", "speak");
  std::get<SpeechSynthesis>(speech.task).voice = VoiceRef{.provider = after.voice->voice};
  EXPECT_EQ(category(engine->Accept(ctx, speech).error()), "invalid_input/voice_unavailable");
  // Resolving marks the voice deleted without a deleter, which is how the clean-up pending state
  // ends here.
  auto resolved = engine->ResolveVoiceDeletion(ctx, g.id);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->voice->state, kVoiceDeleted);
  BlockingDeleter unused;
  // Deleting an already deleted voice succeeds without another provider call.
  EXPECT_TRUE(engine->DeleteVoice(ctx, g.id, &unused).ok());
  EXPECT_EQ(unused.calls, 0);
  // The voice is already deleted, yet a null deleter is still an error, so that check comes before
  // the shortcut for deleted voices.
  EXPECT_EQ(category(engine->DeleteVoice(ctx, g.id, nullptr).error()), "internal/voice_delete");
  EXPECT_EQ(category(engine->DeleteVoice(ctx, std::string(32, 'f'), &unused).error()), "not_found");
}

TEST_F(EngineVoiceTest, OnlyTerminalCustomVoicesAreDeleted) {
  Generation stock = designed("c", kOwnershipStock);
  BlockingDeleter deleter;
  EXPECT_EQ(category(engine->DeleteVoice(ctx, stock.id, &deleter).error()), "conflict/voice_delete");
  ASSERT_TRUE(engine->Accept(ctx, SpeechRequest("x", "running")).ok());
  Generation running = **engine->Next(ctx);
  EXPECT_EQ(category(engine->DeleteVoice(ctx, running.id, &deleter).error()), "conflict/voice_delete");
  // Both refusals, for the stock voice and for the running generation, came before any provider
  // call.
  EXPECT_EQ(deleter.calls, 0);
}

TEST_F(EngineVoiceTest, ImportedCloneInputsFeedAVoiceCloneRun) {
  std::string source = TestWAV(24000, 1, 480000), consent = TestWAV(24000, 1, 48000);
  EXPECT_EQ(category(engine->ImportVoiceCloneInputs(ctx, TestWAV(44100, 1, 8), consent).error()),
            "invalid_input/voice_input");
  EXPECT_EQ(category(engine->ImportVoiceCloneInputs(ctx, source, TestWAV(24000, 2, 8)).error()),
            "invalid_input/voice_input");
  // The WAV header takes 44 bytes, so the file is exactly 33554432 bytes, or 32 MiB; a file of
  // that size is still accepted.
  std::string max_size = TestWAV(24000, 1, 33554432 - 44);
  ASSERT_EQ(max_size.size(), 33554432u);
  EXPECT_TRUE(engine->ImportVoiceCloneInputs(ctx, max_size, consent).ok());
  auto in = engine->ImportVoiceCloneInputs(ctx, source, consent);
  ASSERT_TRUE(in.ok()) << in.error().message();
  // Importing identical recordings again makes a new generation with equal hashes: imports are not
  // merged by content.
  auto again = engine->ImportVoiceCloneInputs(ctx, source, consent);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->generation_id, in->generation_id);
  EXPECT_EQ(again->source_sha256, in->source_sha256);
  Generation imported = *engine->Get(ctx, in->generation_id);
  EXPECT_EQ(imported.state, kSucceeded);
  EXPECT_EQ(imported.artifacts[0].expires_at, in->expires_at);
  // A clone run loads both recordings and lists them as its inputs.
  Request r;
  VoiceConsent consent_record{true, "me", {"narration"}, {}, "form", std::nullopt, {}, true};
  r.task = VoiceClone{in->source_artifact_id, in->consent_artifact_id, in->source_sha256,
                      in->consent_sha256,     consent_record,          {"gemini", "developer-api"}};
  r.provider = {"gemini-tts", "m", "clone"};
  r.cost = {std::nullopt, true};
  r.idempotency_key = "clone";
  ASSERT_TRUE(engine->Accept(ctx, r).ok());
  Generation g = **engine->Next(ctx);
  ScriptedAdapter adapter;
  adapter.creates_voices = true;
  Inputs seen;
  // The empty output is enough here, since the test looks at the inputs that reach the adapter and
  // not at the outcome of the run.
  adapter.execute_voice = [&](auto&, auto&, const Inputs& inputs) {
    seen = inputs;
    return VoiceOutput{};
  };
  RunResult run = engine->Run(ctx, &adapter, g);
  // "source" and "consent" are also the names under which GeminiTTS::CreateVoice looks up its
  // inputs.
  EXPECT_EQ(seen["source"], source);
  EXPECT_EQ(seen["consent"], consent);
  ASSERT_EQ(run.generation.input_artifacts.size(), 2u);
  EXPECT_EQ(run.generation.input_artifacts[1].id, in->consent_artifact_id);
}

TEST_F(EngineVoiceTest, ConsentWriteFailureLeavesAFailedInputGeneration) {
  base::FaultInjectingFileSystem faults;
  // Result needs an initial value to outlive the block below; the placeholder error would show up
  // in the category check if the import did not assign it.
  base::Result<VoiceCloneInputs> r = base::Error::New("unset");
  {
    // The faulty file system is in place for this block alone, so List below reads through the
    // normal one.
    base::ScopedFileSystemForTesting use(faults);
    faults.FailCall(base::FsOp::kRename, 4, EIO);  // record, binding, source, then the consent
    r = engine->ImportVoiceCloneInputs(ctx, TestWAV(24000, 1, 480000), TestWAV(24000, 1, 4800));
  }
  EXPECT_EQ(category(r.error()), "internal/input_store");
  // The failure was local, and the flag tells the caller that the provider was not involved.
  EXPECT_TRUE(Find(r.error())->no_provider_work);
  std::vector<Generation> all = *engine->List(ctx);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].state, kFailed);
  ASSERT_TRUE(all[0].error);
  EXPECT_EQ(all[0].error->detail, "input_store");
  EXPECT_TRUE(all[0].artifacts.empty());  // content dropped
}

}  // namespace
}  // namespace synth
