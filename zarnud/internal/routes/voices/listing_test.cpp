/*
 * Checks the voice lists and the handlers built on them against a scripted registry and scripted
 * engine capabilities, so no tool or speech engine runs. The listing and cast tests share one
 * registry array whose profiles each stand for a different case: local preset, unlocked design,
 * kept take, differently cased ids, unusable provider and expired binding. The remaining tests
 * supply small arrays of their own. Results are mostly compared as exact JSON text, which pins
 * member order and omitted members as well as values.
 */
#include "zarnud/internal/routes/voices/listing.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "zarnud/internal/routes/voices/handlers.h"
#include "zarnud/internal/synthd/synthd_testing.h"
#include "zarnud/internal/synthd/voices.h"

namespace zarnud::voicesd {
namespace {

using synthd::Answer;
using synthd::Call;

// A registry whose "voice list" prints a fixed array.
class StaticRegistry : public synthd::VoiceRegistry {
 public:
  // The result is stored as given and returned by every list call, so a test picks the registry's
  // whole behaviour here: a good array, malformed text or an error.
  explicit StaticRegistry(base::Result<std::string> list) : list_(std::move(list)) {}
  base::Result<std::string> VoiceList(const base::Context&) override { return list_; }
  base::Result<std::string> VoiceGet(const base::Context&, const std::string&) override { return none(); }
  base::Result<std::string> VoiceUpdate(const base::Context&, const std::string&, const std::string&) override {
    return none();
  }
  base::Result<std::string> VoiceClaimCandidate(const base::Context&, const std::string&, const std::string&) override {
    return none();
  }
  base::Result<std::string> VoiceReleaseCandidate(const base::Context&, const std::string&,
                                                  const std::string&) override {
    return none();
  }
  base::Result<std::string> VoiceBindProvider(const base::Context&, const std::string&, const std::string&) override {
    return none();
  }
  base::Result<std::string> VoiceReserveProviderCleanup(const base::Context&, const std::string&,
                                                        const std::string&) override {
    return none();
  }
  base::Result<std::string> VoiceTransitionProvider(const base::Context&, const std::string&,
                                                    const std::string&) override {
    return none();
  }

 private:
  // Calls other than the list fail with an error instead of returning empty text, so a listing
  // that began to depend on one of them could not pass unnoticed.
  static base::Error none() { return base::Error::New("not served"); }
  base::Result<std::string> list_;
};

// The running engines as the local engine reports them: speakers by name
// and, per engine, the ordered list.
CapabilitiesFunc engines() {
  // The three preset entries exercise different paths: "vivian" is hidden by a registry profile,
  // "uncle_fu" gets a row, and the one with an empty id yields none. The top-level "vivian" object
  // is keyed by speaker rather than by engine and adds no row either.
  return [](const base::Context&) -> base::Result<std::map<std::string, jsonx::RawValue>> {
    return std::map<std::string, jsonx::RawValue>{
        {"voices",
         {R"({"vivian":{"engine":"qwen","preset":true},"preset":{"speakers":[{"id":"vivian"},)"
          R"({"id":"uncle_fu"},{"id":""}]},"kitten":{"speakers":[{"id":"Bella"},{"id":"Luna"}]}})"}}};
  };
}

// Stands for an engine that cannot be asked. Listings must then carry on with registry voices
// alone.
CapabilitiesFunc down() {
  return [](const base::Context&) -> base::Result<std::map<std::string, jsonx::RawValue>> {
    return base::Error::New("the speech server is not running");
  };
}

// Moves the first "2099" in the bound profile to 2020, which puts the binding in the past. The
// text must contain that year: otherwise find returns npos and replace throws std::out_of_range.
std::string expiredBound(const std::string& id) {
  std::string json = synthd::BoundProfileJSON(id);
  json.replace(json.find("2099"), 4, "2020");
  return json;
}

// Order matters, because listed rows follow it. voice_a hides the kitten preset Bella, and voice_v
// hides vivian although its provider and voice id are written "VoiceBox" and "VIVIAN", so the
// match ignores case. voice_d and voice_k share a description, but only voice_k has reference
// audio and text, which turns it from a design into a clone. voice_x names a provider that cannot
// be voiced here and has no binding.
const std::string kRegistry =
    "[" + std::string(R"({"id":"voice_a","name":"Voice A","provider":"kittentts","providerVoiceId":"Bella"},)") +
    R"({"id":"voice_d","name":"Sailor","language":"en","steeringKind":"instructions","description":"a dry sailor"},)" +
    R"({"id":"voice_k","name":"Kept","steeringKind":"instructions","description":"a dry sailor",)" +
    R"("referenceAudioB64":"UklGRg==","referenceText":"Hello."},)" +
    R"({"id":"voice_v","name":"Viv","provider":"VoiceBox","providerVoiceId":"VIVIAN"},)" +
    R"({"id":"voice_x","name":"Elsewhere","provider":"elevenlabs"},)" + expiredBound("voice_h") + "]";

// Seven rows are expected from six profiles and four usable speakers: voice_x drops out, Bella and
// vivian are hidden, and uncle_fu and Luna follow the registry voices.
TEST(VoiceListingTest, RegistryVoicesThenThePresetsTheyDoNotHide) {
  auto registry = std::make_shared<StaticRegistry>(kRegistry);
  base::Result<std::vector<SynthVoice>> voices =
      ListSynthVoices(base::Context(), *registry, &synthd::DefaultHosted(), engines());
  ASSERT_TRUE(voices.ok()) << voices.error().message();
  std::vector<std::string> rows;
  // Marshalling each voice makes a mismatch print as readable JSON and also checks that empty
  // members are left out.
  for (const SynthVoice& v : *voices) rows.push_back(*jsonx::Marshal(v));
  // voice_h shows that a bound profile stays listed after it expires, with ready false and the
  // reason given both for speech and for scene reads. The preset name "Uncle Fu" is derived from
  // the speaker id "uncle_fu".
  std::vector<std::string> want = {
      R"({"sceneReadReady":true,"id":"voice_a","name":"Voice A","kind":"preset","engine":"Kitten TTS",)"
      R"("options":"kitten"})",
      R"({"sceneReadReady":false,"sceneReadUnavailableReason":"Lock this designed voice to a kept take before )"
      R"(scene synthesis.","id":"voice_d","name":"Sailor","kind":"design","language":"en","engine":"Qwen3-TTS",)"
      R"("options":"qwen_design"})",
      R"({"sceneReadReady":true,"id":"voice_k","name":"Kept","kind":"clone","designed":true,"engine":"Qwen3-TTS",)"
      R"("options":"qwen_clone"})",
      R"({"sceneReadReady":true,"id":"voice_v","name":"Viv","kind":"preset","engine":"Qwen3-TTS",)"
      R"("options":"qwen_preset"})",
      R"({"sceneReadReady":false,"sceneReadUnavailableReason":"Provider voice is unavailable, expired, or lacks a )"
      R"(compatible certified speech profile","provider":"gemini-tts","hosted":true,"origin":"designed",)"
      R"("state":"active","ready":false,"reason":"Provider voice is unavailable, expired, or lacks a compatible )"
      R"(certified speech profile","id":"voice_h","name":"Ada","kind":"design","language":"en","designed":true,)"
      R"("engine":"Gemini TTS","options":"gemini"})",
      R"({"sceneReadReady":true,"id":"preset:voicebox:uncle_fu","name":"Uncle Fu","kind":"preset",)"
      R"("engine":"Qwen3-TTS","options":"qwen_preset"})",
      R"({"sceneReadReady":true,"id":"preset:kittentts:Luna","name":"Luna","kind":"preset","engine":"Kitten TTS",)"
      R"("options":"kitten"})",
  };
  EXPECT_EQ(rows, want);

  // With the speech engine down only the registry's voices are listed.
  voices = ListSynthVoices(base::Context(), *registry, &synthd::DefaultHosted(), down());
  ASSERT_TRUE(voices.ok());
  // The five are voice_a, voice_d, voice_k, voice_v and voice_h. The failing capabilities cost the
  // presets but do not fail the call.
  EXPECT_EQ(voices->size(), 5u);
}

// The dependencies are filled in step by step, and a new handler is built for each call so that it
// sees the registry set just before.
TEST(VoiceListingTest, TheHandlerMarksSceneReadsUnavailableAndRefusesWhatItCannotServe) {
  VoiceRouteDeps deps;
  deps.hosted = std::make_shared<synth::Hosted>(synthd::DefaultHosted());
  deps.capabilities = down();
  // No registry has been set yet, and the handler reports that as an unavailable engine rather
  // than as an empty list.
  EXPECT_EQ(Call(SynthVoicesHandler(deps), "GET", "/api/synth/voices").body,
            R"({"error":{"code":"SYNTH_UNAVAILABLE","message":"synthesis engine is unavailable"}})"
            "\n");
  deps.registry = std::make_shared<StaticRegistry>(
      std::string(R"([{"id":"voice_a","name":"Voice A","provider":"kittentts","providerVoiceId":"Bella"}])"));
  Answer got = Call(SynthVoicesHandler(deps), "GET", "/api/synth/voices");
  EXPECT_EQ(got.status, 200);
  // The same profile is ready for scene reads in the listing test. Here the handler overrides
  // that, because these dependencies include no scene read storage.
  EXPECT_EQ(got.body, R"([{"sceneReadReady":false,"sceneReadUnavailableReason":"Scene read storage is unavailable.",)"
                      R"("id":"voice_a","name":"Voice A","kind":"preset","engine":"Kitten TTS","options":"kitten"}])"
                      "\n");
  EXPECT_EQ(Call(SynthVoicesHandler(deps), "POST", "/api/synth/voices").status, 405);

  // Unparsable registry output becomes a 500 with a fixed message; the parse error itself does not
  // reach the client.
  deps.registry = std::make_shared<StaticRegistry>(std::string("{not json"));
  got = Call(SynthVoicesHandler(deps), "GET", "/api/synth/voices");
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, R"({"error":{"code":"VOICE_LIST_FAILED","message":"could not list voice profiles"}})"
                      "\n");
}

// Only two ids are asked for, yet the registry's profiles come back too: the ids serve to add
// presets, not to filter.
TEST(VoiceListingTest, CastVoicesDescribeProfilesAndAskedForPresets) {
  StaticRegistry registry(kRegistry);
  base::Result<std::map<std::string, CastVoiceEntry>> cast =
      CastVoicesOf(base::Context(), registry, &synthd::DefaultHosted(), {"preset:kittentts:Nobody", "voice_zz"});
  ASSERT_TRUE(cast.ok()) << cast.error().message();
  // An id that is neither a profile nor a preset is simply absent from the map, so callers must
  // look it up before using it.
  EXPECT_EQ(cast->count("voice_zz"), 0u);
  // No capabilities are passed in, so the preset is described from its id alone: "Nobody" is
  // accepted although no engine reports such a speaker.
  EXPECT_EQ(cast->at("preset:kittentts:Nobody"), (CastVoiceEntry{"Nobody", "preset", "", true, false}));
  // The last two values are voiceable and needs_lock. A design without a kept take can be spoken
  // but must be locked before casting; voice_k, with its reference take, need not be.
  EXPECT_EQ(cast->at("voice_d"), (CastVoiceEntry{"Sailor", "design", "en", true, true}));
  EXPECT_EQ(cast->at("voice_k"), (CastVoiceEntry{"Kept", "clone", "", true, false}));
  // An expired hosted design is not voiceable and is never locked.
  EXPECT_EQ(cast->at("voice_h"), (CastVoiceEntry{"Ada", "design", "en", false, false}));
  EXPECT_EQ(cast->at("voice_x"), (CastVoiceEntry{"Elsewhere", "", "", false, false}));
}

// The uneven spacing after commas and the unknown "extra" member are deliberate: they survive only
// if the profiles are passed through as raw text instead of being decoded and written again.
TEST(VoiceListingTest, TheLibraryShowsVoiceableBoundAndDraftProfilesAsPrinted) {
  const std::string draft = R"({"id":"voice_g", "name":"Draft","provider":"gemini-tts"})";
  StaticRegistry registry(
      "[" + draft + R"(,{"id":"voice_x","name":"Elsewhere","provider":"elevenlabs"},)" + expiredBound("voice_h") +
      R"(,{"id":"voice_a","name":"A","provider":"kittentts","providerVoiceId":"Bella","extra":[1, 2]}])");
  base::Result<std::string> shown = ListVoiceableProfiles(base::Context(), registry, &synthd::DefaultHosted());
  ASSERT_TRUE(shown.ok()) << shown.error().message();
  EXPECT_EQ(*shown,
            "[" + draft + "," + expiredBound("voice_h") +
                R"(,{"id":"voice_a","name":"A","provider":"kittentts","providerVoiceId":"Bella","extra":[1, 2]}])");
  // The array itself parses, but a numeric id does not fit a profile, so the error carries the
  // prefix for a single profile and not the one for the list.
  StaticRegistry broken(std::string(R"([{"id":7}])"));
  base::Result<std::string> failed = ListVoiceableProfiles(base::Context(), broken, nullptr);
  ASSERT_FALSE(failed.ok());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(failed.error().message().rfind("read voice profile: ", 0), 0u) << failed.error().message();
}

// The wrapped handler records what reaches it, so the final list proves both which requests were
// let through and that the refused ones never arrived.
TEST(VoiceListingTest, CreationIsCheckedBeforeTheCreatingHandlerRuns) {
  VoiceRouteDeps deps;
  deps.registry = std::make_shared<StaticRegistry>(std::string("[]"));
  deps.hosted = std::make_shared<synth::Hosted>(synthd::DefaultHosted());
  std::vector<std::string> created;
  server::Handler create = [&created](server::ResponseWriter& w, server::Request& r) {
    // The body is read again here after the check has looked at it, so the checking handler must
    // leave it readable and unchanged.
    created.push_back(r.method + " " + r.ReadBody(1 << 20).value());
    w.WriteHeader(201);
  };
  server::Handler h = VoiceProfilesHandler(deps, create);
  const std::string voice_a = R"({"name":"Voice A","provider":"kittentts","providerVoiceId":"Bella"})";
  EXPECT_EQ(Call(h, "POST", "/api/voices", voice_a).status, 201);
  // The member is spelled with a capital P and is still refused, so the check cannot be passed by
  // changing case.
  EXPECT_EQ(Call(h, "POST", "/api/voices", R"({"name":"X","ProviderBinding":{}})").body,
            R"({"error":{"code":"INVALID_REQUEST","message":"providerBinding is set only by accepting a candidate"}})"
            "\n");
  Answer design = Call(h, "POST", "/api/voices", R"({"name":"Voice B","steeringKind":"instructions"})");
  EXPECT_EQ(design.status, 422);
  EXPECT_EQ(design.body, R"({"error":{"code":"VOICE_NOT_VOICEABLE","message":"voice profile \"new profile\" is a )"
                         R"(voice-design profile with no description"}})"
                         "\n");
  // A hosted draft waits for its candidate and may be created as it is.
  EXPECT_EQ(Call(h, "POST", "/api/voices", R"({"name":"Draft","provider":"gemini-tts"})").status, 201);
  // Methods other than POST and GET go straight to the wrapped handler, without a body check.
  EXPECT_EQ(Call(h, "DELETE", "/api/voices").status, 201);
  EXPECT_EQ(created, (std::vector<std::string>{"POST " + voice_a, R"(POST {"name":"Draft","provider":"gemini-tts"})",
                                               "DELETE "}));
  // GET is answered from the registry, here an empty array, and adds nothing to the recorded
  // calls.
  EXPECT_EQ(Call(h, "GET", "/api/voices").body, "[]\n");
}

}  // namespace
}  // namespace zarnud::voicesd
