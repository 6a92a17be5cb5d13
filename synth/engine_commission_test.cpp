#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/tempdir_testing.h"
#include "synth/engine.h"
#include "synth/engine_testing.h"
#include "synth/error.h"
#include "synth/gemini.h"
#include "synth/gemini_testing.h"
#include "synth/open.h"
#include "synth/spool.h"

namespace synth {
namespace {

const std::string kKey = "gk-commission-key";
const int64_t kNow = 1767225600;  // 2026-01-01T00:00:00Z

// The key every request of these tests carries.
class Key : public StaticKey {
 public:
  Key() : StaticKey(kKey) {}
};

// Must give the same profile on every call: the crash test opens one spool three times and
// installs it again each time.
DesignCommissionProfile designProfile() {
  DesignCommissionProfile p;
  p.id = "design-1";
  p.provider = {"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-design-2026-10-12"};
  p.scope = {"gemini", "developer-api"};
  p.reviewed_at = Instant(base::Time{kNow - 60, 0, 0});
  const std::string d(64, 'a');
  p.sources = {d, d, d, d, d, d};
  p.description = "a warm, low voice";
  p.speech_text = "The night was still.";
  p.max_response_bytes = 1 << 20;
  p.max_audio_bytes = 1 << 20;
  p.call_timeout = std::chrono::seconds(30);
  p.list_page_size = 5;
  return p;
}

// extra is spliced in before the closing brace, so it has to begin with a comma. Without it the
// record carries no audio, which is how the get step is answered.
std::string voiceRecord(const std::string& extra = "") {
  return R"({"id":"voice_d1","type":"prompted","expire_time":"2026-02-01T00:00:00Z")" + extra + "}";
}

class CommissionTest : public ::testing::Test {
 protected:
  CommissionTest() {
    auto spool = Spool::Open(tmp.path() + "/synth-spool", std::string(32, 'k'));
    EXPECT_TRUE(spool.ok());
    EngineOptions o;
    // The engine takes its time from the fixture's clock, so clock.Set carries a commission past
    // its deadline without waiting.
    o.now = clock.Fn();
    o.new_id = SequentialIDs();
    engine = std::make_unique<Engine>(catalog, std::shared_ptr<Store>(std::move(*spool)), o);
    catalog->answer = [](const ProviderRef&, const Task&) -> base::Result<bool> { return true; };
    // An error converts to true when it is set, so EXPECT_FALSE here means that the install
    // succeeded.
    EXPECT_FALSE(engine->InstallDesignCommissionProfile(ctx, catalog.get(), designProfile()));
  }

  // The deadline is one hour after kNow. Setting the clock to exactly kNow + 3600 already counts
  // as past it.
  DesignCommissionRequest request(const std::string& key) {
    return {key, "design-1", {"approval-7", true, true, true}, Instant(base::Time{kNow + 3600, 0, 0})};
  }

  // Claims and performs steps until none is left; the steps performed.
  std::vector<std::string> runAll(const std::string& id, CommissionOutcome* last) {
    std::vector<std::string> steps;
    // A full run takes five steps; ten only bounds a commission that would never finish. The usual
    // way out is the break, when a claim is refused because nothing is left to do. If the first
    // claim is refused, *last stays as it was.
    for (int i = 0; i < 10; ++i) {
      CommissionOutcome next = engine->NextDesignCommission(ctx, id);
      if (next.err) break;
      steps.push_back(next.status.next);
      *last = engine->AdvanceDesignCommission(ctx, id, std::make_shared<Key>(),
                                              std::make_shared<ToStandIn>(standin.base()));
    }
    return steps;
  }

  // Members are destroyed in reverse order, so the folder and the clock outlive the engine that
  // uses them.
  base::ScopedTempDir tmp;
  base::Context ctx;
  TestClock clock{kNow};
  std::shared_ptr<TestCatalog> catalog = std::make_shared<TestCatalog>();
  std::unique_ptr<Engine> engine;
  StandIn standin;
};

TEST_F(CommissionTest, DesignRunMakesFiveCallsAndEndsWithCleanupConfirmed) {
  const std::string wav = base::Base64Encode(TestWAV(24000, 1, 4));
  standin.Queue(200, voiceRecord(R"(,"sample_audio":{"data":")" + wav +
                                 R"(","mime_type":"audio/wav"},"usage":{"total_input_tokens":5})"));
  standin.Queue(200, voiceRecord());
  // The listing does not hold voice_d1, and the run goes on to the speech step all the same.
  standin.Queue(200, R"({"voices":[{"id":"Kore","type":"prebuilt"}]})");
  standin.Queue(200, SpeechReply(TestWAV(24000, 1, 8)));
  standin.Queue(200, "{}");
  CommissionOutcome begun = engine->BeginDesignCommission(ctx, request("k1"));
  ASSERT_FALSE(begun.err) << begun.err.message();
  EXPECT_EQ(begun.status.next, "create");
  // The same key and request answer the same commission; another request
  // under the key is refused.
  EXPECT_EQ(engine->BeginDesignCommission(ctx, request("k1")).status.id, begun.status.id);
  // Differs from the first request only in its deadline, two hours on instead of one, and that is
  // enough for a conflict.
  DesignCommissionRequest other = request("k1");
  other.expires_at = Instant(base::Time{kNow + 7200, 0, 0});
  EXPECT_TRUE(IsCategory(engine->BeginDesignCommission(ctx, other).err, kIdempotencyConflict));

  CommissionOutcome last;
  std::vector<std::string> steps = runAll(begun.status.id, &last);
  EXPECT_EQ(steps, (std::vector<std::string>{"create", "get", "list", "speech", "delete"}));
  EXPECT_FALSE(last.err) << last.err.message();
  EXPECT_TRUE(last.status.cleanup_confirmed);
  EXPECT_FALSE(last.status.cleanup_pending);
  EXPECT_EQ(last.status.next, "");
  EXPECT_TRUE(last.status.preview_captured && last.status.speech_captured);
  EXPECT_EQ(last.status.create_usage.input_tokens, 5);
  // One request for each step, in order: create, get by id, list, speech through interactions,
  // delete.
  EXPECT_EQ(standin.Log(),
            (std::vector<std::string>{"POST /v1beta/voices key=" + kKey, "GET /v1beta/voices/voice_d1 key=" + kKey,
                                      "GET /v1beta/voices key=" + kKey, "POST /v1beta/interactions key=" + kKey,
                                      "DELETE /v1beta/voices/voice_d1 key=" + kKey}));
  // True asks for the speech clip: the bytes must be the WAV of the fourth reply, not the preview
  // of the first.
  auto speech = engine->ReadDesignCommissionAudio(ctx, begun.status.id, true);
  ASSERT_TRUE(speech.ok()) << speech.error().message();
  EXPECT_EQ(speech->bytes, TestWAV(24000, 1, 8));
  EXPECT_TRUE(engine->ReadDesignCommissionAudio(ctx, begun.status.id, false).ok());
  EXPECT_TRUE(IsCategory(engine->NextDesignCommission(ctx, begun.status.id).err, kConflict));
  // After the deadline the clips are gone.
  clock.Set(Instant(base::Time{kNow + 3600, 0, 0}));
  EXPECT_TRUE(IsCategory(engine->ReadDesignCommissionAudio(ctx, begun.status.id, true).error(), kNotFound));
  // The commission's record can still be read after the deadline, but speech_captured has gone
  // back to false along with its clip.
  CommissionOutcome expired = engine->GetDesignCommission(ctx, begun.status.id);
  EXPECT_TRUE(expired.status.expired && !expired.status.speech_captured);
}

// Once a voice exists, a failed step does not end the run: the claim after the refused speech is
// the delete, so the voice does not stay behind at the provider.
TEST_F(CommissionTest, ARefusedSpeechStepStillDeletesTheVoice) {
  const std::string wav = base::Base64Encode(TestWAV(24000, 1, 4));
  // Here the preview is nested under "prompted" instead of standing at the top level as in the
  // test above; it is captured from either place.
  standin.Queue(200, voiceRecord(R"(,"prompted":{"sample_audio":{"data":")" + wav + R"(","mime_type":"audio/wav"}})"));
  standin.Queue(200, voiceRecord());
  standin.Queue(200, R"({"voices":[]})");
  standin.Queue(400, R"({"error":{"status":"INVALID_ARGUMENT","message":"no"}})");
  standin.Queue(200, "");
  CommissionOutcome begun = engine->BeginDesignCommission(ctx, request("k2"));
  ASSERT_FALSE(begun.err);
  CommissionOutcome last;
  std::vector<std::string> steps = runAll(begun.status.id, &last);
  EXPECT_EQ(steps, (std::vector<std::string>{"create", "get", "list", "speech", "delete"}));
  EXPECT_TRUE(last.status.cleanup_confirmed);
  // The error fields go on naming the speech step even though the delete after it succeeded.
  EXPECT_EQ(last.status.error_step, "speech");
  EXPECT_EQ(last.status.error_category, "provider_rejected");
  // rfind from position 0 can match only at the start, so this checks a prefix and lets more text
  // follow the code.
  EXPECT_EQ(last.status.provider_status.rfind("provider_status_400", 0), 0u) << last.status.provider_status;
  EXPECT_EQ(last.status.provider_message, "");  // the delete that followed succeeded
  EXPECT_EQ(standin.Log().back(), "DELETE /v1beta/voices/voice_d1 key=" + kKey);
  EXPECT_TRUE(last.status.preview_captured);
  EXPECT_FALSE(last.status.speech_captured);
}

TEST_F(CommissionTest, ApprovalMustFitAndClaimsAreExclusive) {
  DesignCommissionRequest no_cleanup = request("k3");
  // Withholding this one permission is enough for a refusal. Neither refused begin uses up the key
  // "k3", which the full request takes further down.
  no_cleanup.permission.cleanup = false;
  CommissionOutcome refused = engine->BeginDesignCommission(ctx, no_cleanup);
  EXPECT_EQ(*Find(refused.err), (Error{kInvalidInput, "commission_authority", true}));
  EXPECT_TRUE(refused.status.id.empty());
  DesignCommissionRequest unknown = request("k3");
  unknown.profile = "never-installed";
  EXPECT_TRUE(IsCategory(engine->BeginDesignCommission(ctx, unknown).err, kUnsupportedProfile));
  // An installed id is bound to its content: the same "design-1" with a page size of 6 instead of
  // 5 is a conflict.
  DesignCommissionProfile changed = designProfile();
  changed.list_page_size = 6;
  EXPECT_TRUE(IsCategory(engine->InstallDesignCommissionProfile(ctx, catalog.get(), changed), kConflict));

  CommissionOutcome begun = engine->BeginDesignCommission(ctx, request("k3"));
  ASSERT_FALSE(begun.err);
  auto key = std::make_shared<Key>();
  // A step has to be claimed before it is performed. The transport can be null because neither
  // Advance in this test gets as far as sending.
  EXPECT_TRUE(IsCategory(engine->AdvanceDesignCommission(ctx, begun.status.id, key, nullptr).err, kConflict));
  EXPECT_FALSE(engine->NextDesignCommission(ctx, begun.status.id).err);
  // The first claim is still open, so a second one is refused.
  EXPECT_TRUE(IsCategory(engine->NextDesignCommission(ctx, begun.status.id).err, kConflict));
  // Claimed before the deadline, performed after it: not sent, and with no
  // voice the commission ends.
  clock.Set(Instant(base::Time{kNow + 3600, 0, 0}));
  CommissionOutcome late = engine->AdvanceDesignCommission(ctx, begun.status.id, key, nullptr);
  EXPECT_EQ(late.status.error_detail, "commission_expired");
  EXPECT_EQ(late.status.next, "");
  EXPECT_TRUE(standin.Log().empty());
}

// Answers each request with what reply gives for it.
class ScriptedTransport : public Transport {
 public:
  // Must be set before the first RoundTrip, since calling an empty std::function throws.
  std::function<base::Result<HTTPReply>(const HTTPRequest&)> reply;
  base::Result<HTTPReply> RoundTrip(const base::Context&, const HTTPRequest& req, size_t, size_t) override {
    return reply(req);
  }
};

// Opens the spool as each process of the crash test does, with the clock fixed at kNow so that the
// deadline cannot pass. A failed open is recorded and gives null, which the parent asserts on.
std::shared_ptr<Engine> openCommissionEngine(const std::string& dir) {
  auto catalog = std::make_shared<TestCatalog>();
  catalog->answer = [](const ProviderRef&, const Task&) -> base::Result<bool> { return true; };
  EngineOptions o;
  o.now = [] { return Instant(base::Time{kNow, 0, 0}); };
  auto e = OpenEngine(base::Background(), dir, std::string(32, 'k'), catalog, o);
  EXPECT_TRUE(e.ok()) << e.error().message();
  if (!e.ok()) return nullptr;
  EXPECT_FALSE((*e)->InstallDesignCommissionProfile(base::Background(), catalog.get(), designProfile()));
  return *e;
}

// Three engines use one spool in turn. The first begins the commission, the child's is killed
// while its get step waits for a reply, and the parent's finds that step unfinished. The next
// claim settles the lost step as indeterminate and moves to the delete, because create had already
// stored the voice.
TEST(CommissionCrashTest, KilledMidStepWithItsVoiceRecordedIsOrphanedAndItsDeleteRuns) {
  base::ScopedTempDir tmp;
  const std::string dir = tmp.path() + "/synth-spool";
  DesignCommissionRequest req{
      "crash", "design-1", {"approval-7", true, true, true}, Instant(base::Time{kNow + 3600, 0, 0})};
  std::string id;
  {
    // The scope ends this engine before the child opens the spool, which admits one engine at a
    // time.
    auto engine = openCommissionEngine(dir);
    ASSERT_TRUE(engine);
    CommissionOutcome begun = engine->BeginDesignCommission(base::Background(), req);
    ASSERT_FALSE(begun.err) << begun.err.message();
    id = begun.status.id;
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    auto engine = openCommissionEngine(dir);
    auto t = std::make_shared<ScriptedTransport>();
    const std::string wav = base::Base64Encode(TestWAV(24000, 1, 4));
    // The POST of the create step gets its voice. The next request is the get, which signals the
    // parent and never returns, so the kill lands on a step that is claimed but unanswered.
    t->reply = [&](const HTTPRequest& r) -> base::Result<HTTPReply> {
      if (r.method == "POST") {
        return HTTPReply{200, voiceRecord(R"(,"sample_audio":{"data":")" + wav + R"(","mime_type":"audio/wav"})")};
      }
      (void)!write(fds[1], "x", 1);  // mid-"get": the voice is recorded
      for (;;) pause();
    };
    // The second round should hang inside reply. Reaching an _exit(3) means the kill point was
    // missed, and the parent sees a plain exit instead of a signal.
    for (int i = 0; i < 2; ++i) {
      if (engine->NextDesignCommission(base::Background(), id).err) _exit(3);
      (void)engine->AdvanceDesignCommission(base::Background(), id, std::make_shared<Key>(), t);
    }
    _exit(3);
  }
  // With its own write end still open, the parent's read would never see end of file if the child
  // died without writing.
  close(fds[1]);
  char c = 0;
  ssize_t n = read(fds[0], &c, 1);
  close(fds[0]);
  if (n == 1) kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);

  StandIn standin;
  standin.Reply(200, "{}");
  auto engine = openCommissionEngine(dir);
  ASSERT_TRUE(engine);
  CommissionOutcome seen = engine->GetDesignCommission(base::Background(), id);
  // Reading the status settles nothing: the get step still shows as in flight until the next
  // claim.
  EXPECT_TRUE(seen.status.in_flight && seen.status.cleanup_pending);
  EXPECT_EQ(seen.status.next, "get");
  CommissionOutcome next = engine->NextDesignCommission(base::Background(), id);
  ASSERT_FALSE(next.err) << next.err.message();
  EXPECT_TRUE(next.status.indeterminate);
  EXPECT_EQ(next.status.error_category, "indeterminate");
  EXPECT_EQ(next.status.next, "delete");
  CommissionOutcome done = engine->AdvanceDesignCommission(base::Background(), id, std::make_shared<Key>(),
                                                           std::make_shared<ToStandIn>(standin.base()));
  ASSERT_FALSE(done.err) << done.err.message();
  EXPECT_TRUE(done.status.cleanup_confirmed);
  // The delete is the only request: the interrupted get is not repeated, and list and speech are
  // skipped.
  EXPECT_EQ(standin.Log(), std::vector<std::string>{"DELETE /v1beta/voices/voice_d1 key=" + kKey});
}

}  // namespace
}  // namespace synth
