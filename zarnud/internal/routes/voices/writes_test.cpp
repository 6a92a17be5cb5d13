// The voice-profile writes and the life of a hosted voice candidate, over
// the voice library's registry in a temporary folder, a spool engine, and
// the hosted provider's stand-in for voice deletion.
#include "zarnud/internal/routes/voices/writes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/encoding.h"
#include "base/tempdir_testing.h"
#include "synth/engine_testing.h"
#include "synth/gemini_testing.h"
#include "synth/json_codec.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "voice/registry.h"
#include "zarnud/internal/routes/voices/accept_candidate.h"
#include "zarnud/internal/routes/voices/handlers.h"
#include "zarnud/internal/routes/voices/listing.h"
#include "zarnud/internal/routes/voices/voices_testing.h"
#include "zarnud/internal/synthd/accept.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/candidates.h"
#include "zarnud/internal/synthd/synthd_testing.h"

namespace zarnud::voicesd {
namespace {

using synthd::Answer;
using synthd::Call;

// The choice shared by the design requests; a test that needs a refused choice alters its own copy
// of the request.
const synth::ProviderRef kDesign = {"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-design-2026-10-12"};

// Opened as binary so that two readings compare byte for byte. A file that cannot be opened reads
// as "".
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The message is marshalled because some messages contain quotes, such as those around a profile
// id, which must be escaped. The closing newline is part of the expected body.
std::string errorBody(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":)" + *jsonx::Marshal(message) + "}}\n";
}

// Joins a test engine, the library registry and the route handlers over one temporary folder; only
// the provider's end is scripted. The helpers create and read profiles through the library and not
// through registry_, so the registry's command log holds only what the code under test ran.
class VoiceWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    voices_ = dir_.path() + "/voices";
    registry_ = std::make_shared<LibraryRegistry>(voices_);
    engine_ = synthd::TestEngine(dir_.path());
    ASSERT_NE(engine_, nullptr);
    auto hosted = std::make_shared<synth::Hosted>();
    hosted->profiles = synth::CertifiedGeminiProfiles();
    // The key reappears in the provider's log lines, which lets a test check that a deletion
    // carried it.
    hosted->credentials = std::make_shared<synth::StaticKey>("test-key");
    hosted->transport = std::make_shared<synth::ToStandIn>(provider_.base());
    hosted_ = hosted;
    // Success is the starting reply; a test that needs a failed deletion sets another status just
    // before it.
    provider_.Reply(200, "{}");
    deps_.registry = registry_;
    deps_.engine = engine_;
    deps_.hosted = hosted_;
    // Capabilities always fail here, so the listing test also shows that voices are listed without
    // them.
    deps_.capabilities = [](const base::Context&) -> base::Result<std::map<std::string, jsonx::RawValue>> {
      return base::Error::New("down");
    };
  }

  // Records a failure without stopping the test and then returns an empty id.
  std::string create(voice::Profile p) {
    base::Result<voice::Profile> made = voice::CreateProfile(voices_, std::move(p));
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.ok() ? made->id : "";
  }

  // A profile that names the hosted provider but has no binding yet, which is what a design
  // request needs to attach its candidate to.
  std::string draft() {
    voice::Profile p;
    p.name = "Draft";
    p.provider = "gemini-tts";
    return create(p);
  }

  // Reads the profile anew on each call, so a check made after a request sees what that request
  // stored.
  voice::Profile stored(const std::string& id) {
    base::Result<voice::Profile> p = voice::GetProfile(voices_, id);
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? *p : voice::Profile{};
  }

  // Equal arguments build equal requests, which the test of a repeated request relies on.
  synthd::GenerationRequest design(const std::string& profile_id, const std::string& description) {
    synthd::GenerationRequest req;
    req.kind = "voice.design";
    req.voice_profile_id = profile_id;
    req.provider = kDesign;
    req.description = description;
    req.cost = synthd::GenerationCost{true, std::nullopt};
    return req;
  }

  base::Result<synth::Generation> ask(const synthd::GenerationRequest& req) {
    return synthd::AcceptGeneration(base::Context(), *engine_, *registry_, req);
  }

  // Runs the oldest queued generation; a voice creation makes the custom
  // voice voice_id unless no_work (then it fails before any provider work).
  synth::Generation run(const std::string& voice_id = "voice_sailor", bool no_work = false) {
    // The caller cannot choose the generation, so each test runs its queued one before it asks for
    // the next.
    base::Result<std::optional<synth::Generation>> next = engine_->Next(base::Context());
    EXPECT_TRUE(next.ok() && next->has_value());
    synth::ScriptedAdapter adapter;
    adapter.creates_voices = true;
    // Answers ordinary speech; creating a voice goes through execute_voice below.
    adapter.execute = [](auto&, auto&, auto&) -> base::Result<synth::Output> {
      return synth::Output{synth::TestWAV(24000, 1, 4800), "audio/wav"};
    };
    adapter.execute_voice = [&](auto&, auto&, auto&) {
      synth::VoiceOutput out;
      if (no_work) {
        out.err = synth::Fail(synth::kProviderUnavailable, "", true);
        return out;
      }
      // The instant lies 3600 seconds, one hour, after the moment of the run, so it is still ahead
      // whenever the test is started.
      out.voice.voice = {"gemini-tts",
                         voice_id,
                         {"gemini", "developer-api"},
                         kDesign.profile,
                         "1",
                         "custom",
                         synth::Instant(base::Time{base::Now().unix_seconds + 3600, 0, 0})};
      // The state a new voice waits in until its candidate is accepted, which turns it to
      // "active", or deleted.
      out.voice.state = synth::kVoicePendingHandoff;
      out.bytes = synth::TestWAV(24000, 1, 4800);
      out.media_type = "audio/wav";
      return out;
    };
    return engine_->Run(base::Context(), &adapter, **next).generation;
  }

  // Calls the serving function directly with the captured id, so the path only completes the
  // request.
  Answer deleteVoice(const std::string& generation_id) {
    server::Handler serve = [this, generation_id](server::ResponseWriter& w, server::Request& r) {
      synthd::ServeDeleteVoice(*engine_, registry_.get(), *hosted_, w, r, generation_id);
    };
    return Call(serve, "POST", "/api/synth/generations/" + generation_id + "/delete-voice");
  }

  // Goes through the same handler as the profile routes. The second argument can be null because
  // this action is answered without the api handler.
  Answer accept(const std::string& profile_id, const std::string& generation_id) {
    return Call(VoiceDetailHandler(deps_, nullptr), "POST", "/api/voices/" + profile_id + "/accept-candidate",
                R"({"generationId":")" + generation_id + R"("})");
  }

  // Declared first and therefore destroyed last, so the folder outlives the registry and the
  // engine that work in it.
  base::ScopedTempDir dir_;
  std::string voices_;
  std::shared_ptr<LibraryRegistry> registry_;
  std::shared_ptr<synth::Engine> engine_;
  synth::StandIn provider_;
  std::shared_ptr<const synth::Hosted> hosted_;
  VoiceRouteDeps deps_;
};

// A draft can hold one unresolved candidate. Repeating the same request must return the existing
// generation, and anything else is refused without queueing work.
TEST_F(VoiceWritesTest, ADesignRequestReservesItsDraftAndDispatchesOnce) {
  std::string id = draft();
  base::Result<synth::Generation> first = ask(design(id, "a dry old sailor"));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->state, "queued");
  EXPECT_EQ(first->labels.at(synthd::kCandidateProfile), id);
  EXPECT_EQ(first->labels.at(synthd::kCandidateOrigin), "voice.design");
  ASSERT_TRUE(stored(id).candidate_admission);
  // The admission stored in the profile and the label on the generation carry the same id, which
  // ties the two records together.
  EXPECT_EQ(stored(id).candidate_admission->id, first->labels.at(synthd::kCandidateAdmissionID));

  base::Result<synth::Generation> again = ask(design(id, "a dry old sailor"));
  ASSERT_TRUE(again.ok()) << again.error().message();
  // The same id and a list of one show that the repeat found the first generation and made no
  // second.
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(engine_->List(base::Context())->size(), 1u);

  struct Case {
    std::string name;
    synthd::GenerationRequest req;
    std::string reason;
    std::string message;
  };
  // Both variants start from a valid request and break one thing, so the refusal can only come
  // from the changed provider.
  synthd::GenerationRequest other_profile = design(id, "x");
  other_profile.provider->profile = "gemini-flash-tts-speech-2026-10-12";
  synthd::GenerationRequest no_provider = design(id, "x");
  no_provider.provider.reset();
  // The first case meets the admission left by the request above; the others fail on their own
  // input.
  std::vector<Case> cases = {
      {"another request on the draft", design(id, "a young clerk"), "VOICE_CANDIDATE_CONFLICT",
       "this draft already has an unresolved candidate; recover or abandon that candidate"},
      {"no certified choice", other_profile, "INVALID_INPUT",
       "selected voice creation profile is unavailable or uncertified"},
      {"no provider", no_provider, "INVALID_INPUT", "provider, model and profile are required"},
      {"no profile", design("", "x"), "INVALID_INPUT", "voiceProfileId is required for a voice candidate"},
      {"unknown profile", design("voice_profile_gone", "x"), "INVALID_INPUT", "candidate voice profile not found"},
  };
  for (const Case& c : cases) {
    base::Result<synth::Generation> got = ask(c.req);
    ASSERT_FALSE(got.ok()) << c.name;
    const synthd::Rejection* r = synthd::FindRejection(got.error());
    ASSERT_NE(r, nullptr) << c.name << ": " << got.error().message();
    EXPECT_EQ(r->reason, c.reason) << c.name;
    EXPECT_EQ(r->message, c.message) << c.name;
  }
  // Still the one generation from the start: none of the refused requests was queued.
  EXPECT_EQ(engine_->List(base::Context())->size(), 1u);
}

// Accepting has to be repeatable, since a client may ask again after losing the answer, yet it may
// bind only once. After that the profile owns the voice and the candidate route must not delete
// it.
TEST_F(VoiceWritesTest, AcceptingTwiceBindsOnceAndAnAcceptedVoiceIsDeletedOnlyThroughItsProfile) {
  std::string id = draft();
  base::Result<synth::Generation> g = ask(design(id, "a dry old sailor"));
  ASSERT_TRUE(g.ok());
  // The generation is still queued here, so there is no finished candidate to accept.
  EXPECT_EQ(accept(id, g->id).body,
            errorBody("NOT_A_CANDIDATE", "generation is not a finished candidate for this profile"));
  run();
  Answer first = accept(id, g->id);
  ASSERT_EQ(first.status, 200) << first.body;
  voice::Profile bound = stored(id);
  ASSERT_TRUE(bound.provider_binding);
  EXPECT_EQ(bound.provider_binding->state, "active");
  EXPECT_EQ(bound.provider_binding->origin, "designed");
  EXPECT_EQ(bound.provider_voice_id, "voice_sailor");
  Answer second = accept(id, g->id);
  EXPECT_EQ(second.status, 200) << second.body;
  // The second answer was 200 as well; the command log is what shows that it bound nothing again.
  EXPECT_EQ(registry_->Count("bind-provider"), 1);
  EXPECT_EQ(engine_->Get(base::Context(), g->id)->voice->state, "active");

  EXPECT_EQ(accept("voice_profile_other", g->id).body, errorBody("NOT_FOUND", "voice profile not found"));
  EXPECT_EQ(Call(VoiceDetailHandler(deps_, nullptr), "POST", "/api/voices/" + id + "/accept-candidate", "[]").body,
            errorBody("INVALID_REQUEST", "generationId is required"));
  // The refusal has to come before any remote request, which the empty provider log confirms.
  EXPECT_EQ(deleteVoice(g->id).body,
            errorBody("VOICE_ALREADY_ACCEPTED", "delete the accepted provider voice through its profile"));
  EXPECT_TRUE(provider_.Log().empty());
}

// The profile and the engine each keep a state for the voice, and a deletion must bring both to
// "deleted" with a single provider request.
TEST_F(VoiceWritesTest, DeletingACandidateReservesItsCleanupAndNeverCallsTheProviderTwice) {
  std::string id = draft();
  base::Result<synth::Generation> g = ask(design(id, "a dry old sailor"));
  ASSERT_TRUE(g.ok());
  run();
  Answer deleted = deleteVoice(g->id);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(stored(id).provider_binding->state, "deleted");
  EXPECT_EQ(engine_->Get(base::Context(), g->id)->voice->state, "deleted");
  ASSERT_EQ(provider_.Log().size(), 1u);
  // The line gives method, path and key, so it checks the right voice and the right credentials
  // together.
  EXPECT_EQ(provider_.Log()[0], "DELETE /v1beta/voices/voice_sailor key=test-key");

  // The profile's binding already reads "deleted", so the repeat is refused and the log stays at
  // one entry.
  EXPECT_EQ(deleteVoice(g->id).body,
            errorBody("VOICE_OWNERSHIP_UNRESOLVED", "candidate has another owner; remote deletion was not called"));
  EXPECT_EQ(provider_.Log().size(), 1u);
  EXPECT_EQ(deleteVoice("nope").body, errorBody("NOT_FOUND", "voice candidate not found"));
}

// When the provider does not confirm, the outcome is unknown. Both records must say so, and
// neither route may try again on its own.
TEST_F(VoiceWritesTest, AFailedProviderDeletionLeavesCleanupPendingEverywhere) {
  std::string id = draft();
  base::Result<synth::Generation> g = ask(design(id, "a dry old sailor"));
  ASSERT_TRUE(g.ok());
  run();
  // Set after the voice is made, so that only the deletion fails.
  provider_.Reply(500, R"({"error":{"code":500,"status":"INTERNAL"}})");
  EXPECT_EQ(deleteVoice(g->id).body, errorBody("VOICE_RECONCILIATION_REQUIRED",
                                               "candidate deletion remains unresolved and will not be retried"));
  EXPECT_EQ(engine_->Get(base::Context(), g->id)->voice->state, "cleanup_pending");
  EXPECT_EQ(stored(id).provider_binding->state, "cleanup_pending");
  // Taken after the failed deletion, so the last check counts only what the second request adds,
  // which must be nothing.
  size_t calls = provider_.Log().size();
  // This time the deletion is asked for through the profile. DeleteProviderVoice finds
  // cleanup_pending where it needs an active binding and answers before calling the provider.
  Answer again = Call(VoiceDetailHandler(deps_, nullptr), "POST", "/api/voices/" + id + "/delete-provider");
  EXPECT_EQ(again.body, errorBody("VOICE_RECONCILIATION_REQUIRED",
                                  "remote deletion requires reconciliation; it will not be retried"));
  EXPECT_EQ(provider_.Log().size(), calls);
}

// A reservation is given up only once it is known that no voice was made; otherwise a voice could
// be left at the provider with no profile pointing to it.
TEST_F(VoiceWritesTest, ACandidateThatDidNoWorkFreesItsDraftForAFreshOne) {
  std::string id = draft();
  base::Result<synth::Generation> g = ask(design(id, "a dry old sailor"));
  ASSERT_TRUE(g.ok());
  // Still queued, so nothing yet proves that no work was done and the draft stays reserved.
  EXPECT_EQ(deleteVoice(g->id).body, errorBody("VOICE_RECONCILIATION_REQUIRED",
                                               "candidate has no confirmed no-work receipt; reservation retained"));
  // Fails before any provider work, so the voice id is unused and may be empty.
  synth::Generation failed = run("", true);
  EXPECT_EQ(failed.state, "failed");
  Answer released = deleteVoice(g->id);
  ASSERT_EQ(released.status, 200) << released.body;
  EXPECT_FALSE(stored(id).candidate_admission);
  // A different description is accepted now, though the same change is refused as a conflict while
  // a candidate is unresolved.
  base::Result<synth::Generation> fresh = ask(design(id, "a young clerk"));
  ASSERT_TRUE(fresh.ok()) << fresh.error().message();
  EXPECT_NE(fresh->id, g->id);
}

// Follows one spoken line from running to kept, then checks the refusals of the keep route.
TEST_F(VoiceWritesTest, KeepingASpokenLineLocksADesignToItsTake) {
  voice::Profile design_profile;
  design_profile.name = "Sailor";
  design_profile.steering_kind = "instructions";
  design_profile.description = "a dry old sailor";
  std::string id = create(design_profile);
  // The outer spaces are deliberate: they show below that the text is stored untrimmed.
  synth::Request speech = synth::SpeechRequest(" Ahoy there. ", "line-1");
  speech.provider = synthd::KittenSpeechProvider();
  base::Result<synth::Generation> line = engine_->Accept(base::Context(), speech);
  ASSERT_TRUE(line.ok()) << line.error().message();
  server::Handler h = VoiceDetailHandler(deps_, nullptr);
  auto keep = [&](const std::string& generation) {
    return Call(h, "POST", "/api/voices/" + id + "/keep", R"({"generationId":")" + generation + R"("})");
  };
  // Claimed by the worker but not finished.
  base::Result<std::optional<synth::Generation>> claimed = engine_->Next(base::Context());
  ASSERT_TRUE(claimed.ok() && claimed->has_value());
  // Next has moved the generation to running, so the answer names that state.
  EXPECT_EQ(keep(line->id).body, errorBody("NOT_A_TAKE", "generation " + line->id + " has not finished (running)"));
  synth::ScriptedAdapter adapter;
  // Held in a variable so that the stored recording can be compared with exactly these bytes.
  const std::string wav = synth::TestWAV(24000, 1, 4800);
  adapter.execute = [&](auto&, auto&, auto&) -> base::Result<synth::Output> { return synth::Output{wav, "audio/wav"}; };
  ASSERT_EQ(engine_->Run(base::Context(), &adapter, **claimed).generation.state, "succeeded");

  Answer kept = keep(line->id);
  ASSERT_EQ(kept.status, 200) << kept.body;
  voice::Profile now = stored(id);
  EXPECT_EQ(now.reference_audio_b64, base::Base64Encode(wav));
  EXPECT_EQ(now.reference_text, " Ahoy there. ");
  base::Result<std::vector<SynthVoice>> listed =
      ListSynthVoices(base::Context(), *registry_, hosted_.get(), deps_.capabilities);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  // The reference recording makes the voice a clone, while the kept design still marks it as
  // designed.
  EXPECT_EQ((*listed)[0].kind, "clone");
  EXPECT_TRUE((*listed)[0].designed);

  // Created only after the listing above, which expects a single voice.
  std::string hosted_draft = draft();
  base::Result<synth::Generation> candidate = ask(design(hosted_draft, "a dry old sailor"));
  ASSERT_TRUE(candidate.ok());
  // The candidate is also unfinished, so this answer shows that the hosted check comes before the
  // state check.
  EXPECT_EQ(
      keep(candidate->id).body,
      errorBody("NOT_A_TAKE", "generation " + candidate->id + " is hosted audio; accept a voice candidate instead"));
  EXPECT_EQ(keep("gen_missing").body, errorBody("GENERATION_NOT_FOUND", "generation gen_missing not found"));
  EXPECT_EQ(keep("").body, errorBody("INVALID_REQUEST", "generationId is required"));
  EXPECT_EQ(Call(h, "GET", "/api/voices/" + id + "/keep").status, 405);
}

// The guard in front of the api handler must stop a harmful patch and pass everything else on
// unchanged.
TEST_F(VoiceWritesTest, ThePutGuardRefusesWhatWouldLeaveAProfileUnvoiceable) {
  voice::Profile clone;
  clone.name = "Clone";
  clone.reference_audio_b64 = base::Base64Encode(synth::TestWAV(24000, 1, 480));
  clone.reference_text = "Hello.";
  std::string clone_id = create(clone);
  std::string draft_id = draft();
  std::vector<std::string> reached;
  // Plays the api handler and notes what reaches it. Reading the body here shows that it is still
  // whole after the guard has looked at it.
  server::Handler detail = [&reached](server::ResponseWriter& w, server::Request& r) {
    reached.push_back(r.method + " " + r.path + " " + r.ReadBody(1 << 20).value());
    w.WriteHeader(200);
  };
  server::Handler h = VoiceDetailHandler(deps_, detail);
  // Taken once both profiles exist. The handler above writes nothing, so any later difference
  // would come from the guard.
  const std::string before = fileText(voices_ + "/profiles.json");
  struct Case {
    std::string method, path, body;
    int status;
    std::string answer;  // empty: reaches the api handler
  };
  // The order of checks shows in the pairs: "[1]" gives 400 for a known profile but 404 for an
  // unknown one, so the profile is looked up before the patch is judged. The binding field gives
  // 400 even for an unknown profile, so it is tested earlier still, and in spite of its capital
  // letter. The samples path lets through the very patch that is refused on the profile itself.
  std::vector<Case> cases = {
      {"PUT", "/api/voices/" + clone_id, R"({"referenceAudioB64":null})", 422,
       errorBody("VOICE_NOT_VOICEABLE",
                 "voice profile \"" + clone_id + "\" has an unusable clone reference: no reference audio")},
      {"PUT", "/api/voices/" + draft_id, R"({"name":"Renamed"})", 200, ""},
      {"PUT", "/api/voices/" + clone_id, "[1]", 400, errorBody("INVALID_REQUEST", "invalid patch JSON")},
      {"PUT", "/api/voices/voice_profile_gone", "[1]", 404,
       errorBody("NOT_FOUND", "voice profile voice_profile_gone not found")},
      {"PUT", "/api/voices/voice_profile_gone", R"({"ProviderBinding":{}})", 400,
       errorBody("INVALID_REQUEST", "providerBinding is set only by accepting a candidate")},
      {"PUT", "/api/voices/" + clone_id + "/samples", R"({"referenceAudioB64":null})", 200, ""},
      {"DELETE", "/api/voices/" + clone_id, "", 200, ""},
  };
  for (const Case& c : cases) {
    // The count before the request tells a refusal, which adds nothing, from a request passed on,
    // which adds exactly one.
    size_t calls = reached.size();
    Answer got = Call(h, c.method, c.path, c.body);
    EXPECT_EQ(got.status, c.status) << c.path << " " << c.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(got.body, c.answer) << c.path << " " << c.body;
      EXPECT_EQ(reached.size(), calls) << c.path;
    } else {
      ASSERT_EQ(reached.size(), calls + 1) << c.path;
      EXPECT_EQ(reached.back(), c.method + " " + c.path + " " + c.body);
    }
  }
  EXPECT_EQ(fileText(voices_ + "/profiles.json"), before);
}

// Runs the profile route through both outcomes of the provider call, then through the two refusals
// that come before it.
TEST_F(VoiceWritesTest, DeletingAProfilesProviderVoiceRecordsEveryState) {
  std::string id = draft();
  base::Result<synth::Generation> g = ask(design(id, "a dry old sailor"));
  ASSERT_TRUE(g.ok());
  run();
  ASSERT_EQ(accept(id, g->id).status, 200);
  server::Handler h = VoiceDetailHandler(deps_, nullptr);
  // Any reply the deleter reports as an error leads to cleanup_pending; here it is a 503.
  provider_.Reply(503, "{}");
  EXPECT_EQ(Call(h, "POST", "/api/voices/" + id + "/delete-provider").body,
            errorBody("VOICE_RECONCILIATION_REQUIRED", "remote deletion was not confirmed; fresh use is blocked"));
  EXPECT_EQ(stored(id).provider_binding->state, "cleanup_pending");

  // A second profile is needed because the first stays in cleanup_pending and would be refused.
  std::string other = draft();
  g = ask(design(other, "a young clerk"));
  ASSERT_TRUE(g.ok()) << g.error().message();
  // A separate voice id, so that the last log line can only belong to this profile's deletion.
  run("voice_clerk");
  ASSERT_EQ(accept(other, g->id).status, 200);
  provider_.Reply(200, "{}");
  Answer done = Call(h, "POST", "/api/voices/" + other + "/delete-provider");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(stored(other).provider_binding->state, "deleted");
  EXPECT_EQ(provider_.Log().back(), "DELETE /v1beta/voices/voice_clerk key=test-key");
  EXPECT_EQ(Call(h, "POST", "/api/voices/voice_profile_gone/delete-provider").body,
            errorBody("NOT_FOUND", "profile not found"));
  // A fresh draft has a provider but no binding, so there is nothing remote to delete.
  EXPECT_EQ(Call(h, "POST", "/api/voices/" + draft() + "/delete-provider").body,
            errorBody("VOICE_NOT_BOUND", "profile has no remote binding"));
}

}  // namespace
}  // namespace zarnud::voicesd
