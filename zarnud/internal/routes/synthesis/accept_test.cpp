/*
 * Follows a generation request from its JSON body to the engine and back: which requests are
 * refused and with what exact answer, how equal requests share one generation, how engine errors
 * are worded for the reader, and how the key of a task is put together. AcceptTest calls the list
 * and detail handlers directly, with no server between, over an engine in a temporary folder and a
 * fake registry of voice profiles. The remaining tests skip the handlers' routes and call the
 * validation, view and task-building functions themselves. Answers are compared byte for byte, so
 * key order, escapes and the final newline are part of what is checked.
 */
#include "zarnud/internal/synthd/accept.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/routes/synthesis/generations.h"
#include "zarnud/internal/synthd/answers.h"
#include "zarnud/internal/synthd/builders.h"
#include "zarnud/internal/synthd/synthd_testing.h"

namespace zarnud::synthd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The message goes in as it is, so quotes in it must already be escaped for JSON, as in the voice
// profile messages below.
std::string err(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + "\"}}\n";
}

// An answer with a cause, and the voices feature when voices is set; the
// error object's members come in sorted order.
std::string errWithCause(const std::string& code, const std::string& message, const std::string& cause, bool voices) {
  // With voices false the feature key is left out altogether, not written as null or "".
  return R"({"error":{"cause":")" + cause + R"(","code":")" + code + "\"" + (voices ? R"(,"feature":"voices")" : "") +
         R"(,"message":")" + message + "\"}}\n";
}

// One member of a JSON object's text, as its JSON text.
std::string member(const std::string& body, const std::string& name) {
  // Unmarshal returns an error that is true on failure. A string member comes back with its
  // quotes, since the raw text is kept.
  std::map<std::string, jsonx::RawValue> members;
  if (jsonx::Unmarshal(body, &members)) return "";
  return members[name].text;
}

// gtest builds a new fixture for each test, so each starts with a fresh folder and no generations.
// tmp_ is declared first and so destroyed last, after the handlers and the engine that works in
// it.
class AcceptTest : public ::testing::Test {
 protected:
  AcceptTest() {
    engine_ = TestEngine(tmp_.path());
    resolver_ = std::make_shared<FakeResolver>();
    // Both handlers get the same engine and resolver, so what is posted through one can be read
    // through the other.
    list_ = GenerationsHandler({engine_, resolver_});
    detail_ = GenerationDetailHandler({engine_, resolver_});
  }
  Answer post(const std::string& body) { return Call(list_, "POST", "/api/synth/generations", body); }
  // Does the routing a server would do: the exact collection path goes to the list handler and
  // everything else to the detail handler, including the path with a trailing slash.
  Answer get(const std::string& path) { return Call(path == "/api/synth/generations" ? list_ : detail_, "GET", path); }

  base::ScopedTempDir tmp_;
  std::shared_ptr<synth::Engine> engine_;
  std::shared_ptr<FakeResolver> resolver_;
  server::Handler list_;
  server::Handler detail_;
};

TEST_F(AcceptTest, RefusedRequestsAndTheirExactAnswers) {
  // The profiles differ in how they go wrong: a provider that dialogues cannot use, text that is
  // not JSON, a lookup that fails, and a bound profile that needs a cost policy.
  // voice_profile_gone is deliberately not set up, so it is unknown (400), while the failing
  // lookup and the unreadable text are faults of the service (500).
  resolver_->Set("voice_profile_kitten",
                 R"({"id":"voice_profile_kitten","provider":"kittentts","providerVoiceId":"Bella"})");
  resolver_->Set("voice_profile_broken", "not json");
  resolver_->Fail("voice_profile_down", base::Error::New("query failed: registry locked"));
  resolver_->Set("voice_profile_bound", BoundProfileJSON("voice_profile_bound"));
  struct Case {
    std::string body;
    long status;
    std::string answer;
  };
  const std::string line2 = R"({"kind":"dialogue","lines":[{"text":"One."},)";
  // Each body is meant to trip one check. null and {} are treated alike, and both ask for a prompt
  // because a request without a kind is an image. The upper-case "KIND" is still matched to the
  // field. A ceiling of 0 and a consent of false count as no cost policy at all.
  std::vector<Case> cases = {
      {"", 400, err("INVALID_INPUT", "invalid JSON body")},
      {"{", 400, err("INVALID_INPUT", "invalid JSON body")},
      {R"({"kind":"speech","text":5})", 400, err("INVALID_INPUT", "invalid JSON body")},
      {"null", 400, err("INVALID_INPUT", "prompt is required")},
      {"{}", 400, err("INVALID_INPUT", "prompt is required")},
      {R"({"KIND":"video"})", 400, err("INVALID_INPUT", "kind must be image, speech, dialogue, sfx, or music")},
      {R"({"kind":"speech"})", 400, err("INVALID_INPUT", "text is required")},
      {R"({"kind":"speech","text":"Hi","voiceProfileId":"voice_profile_kitten","ref_text":"t"})", 400,
       err("AMBIGUOUS_VOICE", "voiceProfileId cannot be combined with instruct, voice, ref_audio_b64 or ref_text")},
      {R"({"kind":"speech","text":"Hi","ref_audio_b64":"AAAA"})", 400,
       err("INVALID_INPUT", "ref_text is required with ref_audio_b64")},
      {R"({"kind":"speech","text":"Hi","voiceProfileId":"voice_profile_gone"})", 400,
       err("UNKNOWN_VOICE_PROFILE", R"(unknown voice profile \"voice_profile_gone\")")},
      {R"({"kind":"speech","text":"Hi","voiceProfileId":"voice_profile_down"})", 500,
       err("VOICE_RESOLVE_FAILED", R"(could not resolve voice profile \"voice_profile_down\")")},
      {R"({"kind":"speech","text":"Hi","voiceProfileId":"voice_profile_broken"})", 500,
       err("VOICE_RESOLVE_FAILED", R"(could not read voice profile \"voice_profile_broken\")")},
      {R"({"kind":"speech","text":"Hi","speed":1.5})", 400,
       err("INVALID_INPUT", "This voice's engine cannot change speaking speed. Only Kitten voices take speed.")},
      {R"({"kind":"speech","text":"Hi","voiceProfileId":"voice_profile_bound"})", 400,
       err("INVALID_INPUT", "hosted generation requires an explicit cost policy")},
      {R"({"kind":"image","prompt":"p","cost":{"unpriced_consent":false}})", 400,
       err("INVALID_INPUT", "cost policy requires a positive ceiling or unpriced consent")},
      {R"({"kind":"image","prompt":"p","cost":{"ceiling":{"amount":0,"unit":"usd"}}})", 400,
       err("INVALID_INPUT", "cost policy requires a positive ceiling or unpriced consent")},
      {R"({"kind":"dialogue"})", 400, err("INVALID_INPUT", "lines are required")},
      {line2 + R"({"text":""}]})", 400, err("INVALID_INPUT", "each line needs text")},
      {line2 + R"({"text":"Two.","voiceProfileId":"voice_profile_kitten"}]})", 400,
       err("UNSUPPORTED_VOICE_PROFILE",
           R"(line 2: voice profile \"voice_profile_kitten\" is voiced by kitten-tts, which a dialogue cannot use )"
           "yet; generate its lines as speech")},
      {R"({"kind":"music","caption":"c"})", 400,
       err("INVALID_INPUT", "instrumental is required: true for no words, false with lyrics")},
      {R"({"kind":"music","instrumental":true})", 400, err("INVALID_INPUT", "caption is required")},
      {R"({"kind":"music","instrumental":true,"caption":"c","lyrics":"la"})", 400,
       err("INVALID_INPUT", "an instrumental takes no lyrics")},
      {R"({"kind":"music","instrumental":false,"caption":"c"})", 400,
       err("INVALID_INPUT", "lyrics are required unless instrumental is true")},
      {R"({"kind":"sfx"})", 400, err("INVALID_INPUT", "prompt is required")},
  };
  // The body is printed with each failure, as the table has no case names.
  for (const Case& c : cases) {
    Answer r = post(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  // No refusal may leave a generation behind, so the engine must still be empty after the whole
  // table.
  EXPECT_EQ(*engine_->List(base::Context()), std::vector<synth::Generation>{});
}

TEST_F(AcceptTest, OneGenerationPerKeyAndTheEngineRefusalsAnswered) {
  // Sent twice below with no key of its own, so the key is built from the content.
  const std::string body = R"({"kind":"speech","text":"The lamp is lit.","voice":"vivian"})";
  Answer first = post(body);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_THAT(first.body, HasSubstr(R"("state":"queued")"));
  // The request named no cost, and this voice is accepted with unpriced consent filled in. The
  // bound profile in the test above is refused in the same situation.
  EXPECT_THAT(first.body, HasSubstr(R"("cost":{"Ceiling":null,"UnpricedConsent":true})"));
  // One entry, empty because the request gave no direction.
  EXPECT_THAT(first.body, HasSubstr(R"("directions":[""])"));
  // The same content builds the same key, so the second post answers with the first generation's
  // id and the engine still holds just one.
  Answer again = post(body);
  EXPECT_EQ(member(again.body, "id"), member(first.body, "id"));
  EXPECT_EQ(engine_->List(base::Context())->size(), 1u);

  // The client's key replaces the built one: another text under it is a
  // conflict of the voices feature.
  ASSERT_EQ(post(R"({"kind":"speech","text":"One.","idempotency_key":"k-1"})").status, 200);
  // The conflict is answered with 400, and the engine's own category appears in the message.
  Answer conflict = post(R"({"kind":"speech","text":"Two.","idempotency_key":"k-1"})");
  EXPECT_EQ(conflict.status, 400);
  EXPECT_EQ(conflict.body, errWithCause("SYNTH_REJECTED", "synth: idempotency_conflict", "failing", true));
  // An image conflict carries no feature.
  ASSERT_EQ(post(R"({"prompt":"a lighthouse","idempotency_key":"k-2"})").status, 200);
  // These bodies have no kind and are taken as images. The answer has no cause either, unlike the
  // speech conflict above.
  EXPECT_EQ(post(R"({"prompt":"a harbour","idempotency_key":"k-2"})").body,
            err("SYNTH_REJECTED", "synth: idempotency_conflict"));

  // An image view has no directions; the detail route serves it.
  Answer image = post(R"({"kind":"image","prompt":"a lighthouse"})");
  EXPECT_THAT(image.body, ::testing::Not(HasSubstr("directions")));
  // Nothing follows the slash, so the detail handler finds no id. This differs from an id that no
  // generation has, which is the next case.
  EXPECT_EQ(get("/api/synth/generations/").body, err("NOT_FOUND", "missing generation id"));
  EXPECT_EQ(get("/api/synth/generations/gen_none").body, err("NOT_FOUND", "generation not found"));
  // There is no generation x, yet the answer is about the verb: the method is checked before the
  // id is looked up.
  EXPECT_EQ(Call(detail_, "POST", "/api/synth/generations/x/artifact").body, err("METHOD_NOT_ALLOWED", "GET only"));
  EXPECT_EQ(Call(list_, "DELETE", "/api/synth/generations").body, err("METHOD_NOT_ALLOWED", "POST or GET"));
  // The list is a bare array of views, with no object around it.
  Answer listed = get("/api/synth/generations");
  EXPECT_EQ(listed.status, 200);
  EXPECT_THAT(listed.body, StartsWith("[{"));
}

TEST(AcceptRefusalTest, NoReviewedAdapterIsUnconfigured) {
  synth::SpeechSynthesis task;
  task.text = "Hi";
  // Validation is called on its own, with null as its first argument and names that match no
  // adapter, so nothing is queued.
  base::Error refused = ValidateTask(nullptr, task, {"gemini-tts", "no-such-model", "no-such-profile"});
  // The refusal travels inside a general base::Error. FindRejection gets the typed part back, and
  // null would mean that the error carries none, hence the ASSERT before r is read.
  const Rejection* r = FindRejection(refused);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->message, "selected task has no available reviewed adapter");
  EXPECT_EQ(r->cause, "unconfigured");
  // Runs WriteGenerationError inside a throwaway handler to get the body it writes. The error is
  // captured by value, so the handler has its own copy.
  auto answer = [](base::Error e) {
    return Call([e](server::ResponseWriter& w, server::Request&) { WriteGenerationError(w, e); }, "GET", "/").body;
  };
  // The same refusal is tagged twice: speech is reported as the feature voices and image as none,
  // but both keep the cause.
  EXPECT_EQ(answer(ForFeature("speech", refused)),
            errWithCause("INVALID_INPUT", "selected task has no available reviewed adapter", "unconfigured", true));
  EXPECT_EQ(answer(ForFeature("image", refused)),
            errWithCause("INVALID_INPUT", "selected task has no available reviewed adapter", "unconfigured", false));
  // An error that is no rejection is answered in general words, and its own text does not reach
  // the client.
  EXPECT_EQ(answer(base::Error::New("disk on fire")), err("INTERNAL_ERROR", "could not accept generation"));
}

TEST(GenerationViewTest, ReasonsOfEngineRefusals) {
  struct Case {
    std::string category, detail, reason;
  };
  // The category chooses the sentence and the detail fills it in: "qwen3-tts" under model_missing
  // becomes a sentence naming that model. Under provider_unavailable a bare package name is put
  // into a sentence, while a detail that already is one passes unchanged. An empty reason means
  // there is nothing to tell the reader, as for "text" and "store".
  std::vector<Case> cases = {
      {"invalid_input", "speed", "This voice's engine cannot change speaking speed. Only Kitten voices take speed."},
      {"invalid_input", "text", ""},
      {"model_missing", "qwen3-tts", "The model qwen3-tts is not installed. Download it in Settings > Models."},
      {"provider_unavailable", "espeak_ng",
       "This engine is missing its espeak_ng package. Run its setup again in Settings > On-device Engines."},
      {"provider_unavailable", "Synth Image is not set up — set it up in Settings > On-device engines, then try again",
       "Synth Image is not set up — set it up in Settings > On-device engines, then try again"},
      {"internal", "store", ""},
  };
  for (const Case& c : cases) {
    synth::Error e{c.category, c.detail, false};
    EXPECT_EQ(RefusalReason(&e), c.reason) << c.category << "/" << c.detail;
  }
  // A failed image generation is built by hand, so the view can be tested without an engine run.
  synth::Generation failed;
  failed.id = "gen_1";
  failed.state = synth::kFailed;
  failed.task = synth::ImageGeneration{};
  failed.error = synth::Error{"model_missing", "flux2", false};
  base::Result<std::string> view = PresentGeneration(failed);
  ASSERT_TRUE(view.ok());
  // Written in the wire form's own escapes, members in sorted order.
  EXPECT_THAT(*view,
              HasSubstr(R"("reason":"The model flux2 is not installed. Download it in Settings \u003e Models.")"));
  EXPECT_THAT(*view, ::testing::Not(HasSubstr("directions")));
  // Positions in the text stand for the order of the keys. A key that is missing would be npos,
  // the largest position, and one of the comparisons would fail.
  EXPECT_LT(view->find(R"("error")"), view->find(R"("id")"));
  EXPECT_LT(view->find(R"("id")"), view->find(R"("reason")"));
}

TEST(TaskKeyTest, KeysJoinTheRequestWithZeroBytes) {
  FakeResolver resolver;
  // The profile brings reference audio, its text and a language, which the task must take over
  // although the request names none of them.
  resolver.Set(
      "voice_profile_clone",
      R"({"id":"voice_profile_clone","referenceAudioB64":"UklGRg==","referenceText":"hello","language":"de"})");
  GenerationRequest req;
  req.kind = "speech";
  req.text = "Hi";
  // The numbers are chosen for how they are written in the key: 0.7 stays as it is, while 1e-05
  // and 1e+06 keep their exponent form.
  req.temperature = 0.7;
  req.top_k = 3;
  req.top_p = 1e-05;
  req.repetition_penalty = 1e+06;
  req.voice_profile_id = "voice_profile_clone";
  req.direction = "softly";
  req.speed = 0.5;
  base::Result<BuiltTask> b = BuildSpeechTask(base::Context(), resolver, req);
  ASSERT_TRUE(b.ok()) << b.error().message();
  // std::get throws if the built task is of another type, which fails the test.
  const auto& task = std::get<synth::SpeechSynthesis>(b->task);
  // A clone on the default engine speaks with the profile's own seed.
  ASSERT_TRUE(task.seed);
  EXPECT_EQ(*task.seed, 6871510740032968);
  EXPECT_EQ(task.lang_code, "de");
  // The task holds the decoded bytes, not the base64 text of the profile.
  EXPECT_EQ(task.voice->ref_audio.data, "RIFF");
  // The length 15 is needed because a string built from a plain literal stops at the first zero
  // byte: 6 for speech, 1 zero, 2 for Hi, 6 zeros. Those six zeros enclose five empty fields
  // before 0.7. The zero before "3" is added separately, since "\03" in one literal would be read
  // as a single octal escape.
  std::string head = std::string("speech\0Hi\0\0\0\0\0\0", 15) + "0.7" + '\0' + "3" + '\0' + "1e-05" + '\0' + "1e+06" +
                     '\0' + "profile" + '\0' + "voice_profile_clone" + '\0' + "voice" + '\0';
  ASSERT_THAT(b->key, StartsWith(head));
  std::string tail = b->key.substr(head.size());
  // The 64 characters after "voice" are skipped and not compared. What follows is checked in full:
  // 24 is 1+9+1+6+1+5+1 for the two names, the direction and the zeros around them. The seed is
  // part of the key although the request gave none.
  EXPECT_EQ(tail.substr(64),
            std::string("\0direction\0softly\0speed\0", 24) + "0.5" + '\0' + "seed" + '\0' + "6871510740032968");
  // The profile is used for the voice, the language and the seed, but is read from the registry
  // just once per build.
  EXPECT_EQ(resolver.Reads("voice_profile_clone"), 1);
  // The same request, the same key; a given seed wins.
  EXPECT_EQ(BuildSpeechTask(base::Context(), resolver, req)->key, b->key);
  // A seed in the request replaces the one that comes from the profile.
  req.seed = 42;
  EXPECT_EQ(*std::get<synth::SpeechSynthesis>(BuildSpeechTask(base::Context(), resolver, req)->task).seed, 42);

  GenerationRequest image;
  image.prompt = "a lighthouse";
  base::Result<BuiltTask> i = BuildImageTask(base::Context(), resolver, image);
  ASSERT_TRUE(i.ok());
  EXPECT_THAT(i->key, StartsWith(std::string("image\0", 6)));
  // After the prefix come exactly 64 characters, so the prompt does not appear in the key as plain
  // text.
  EXPECT_EQ(i->key.size(), 6u + 64u);
  EXPECT_EQ(BuildImageTask(base::Context(), resolver, image)->key, i->key);

  GenerationRequest dialogue;
  dialogue.kind = "dialogue";
  dialogue.pause_seconds = 0.25;
  // The members are given in the order role, text, instruct, voice, as the expected key below
  // shows.
  dialogue.lines = {DialogueRow{"ada", "One.", "", "vivian"}};
  base::Result<BuiltTask> d = BuildDialogueTask(base::Context(), resolver, dialogue);
  ASSERT_TRUE(d.ok());
  // The key holds the pause and then the lines as JSON text with a fixed order of members, empty
  // ones included, so equal dialogues give equal keys. The length 9 is 8 letters and the zero
  // byte.
  EXPECT_EQ(d->key,
            std::string("dialogue\0", 9) + "0.25" + '\0' +
                R"([{"role":"ada","text":"One.","instruct":"","voice":"vivian","ref_audio_b64":"","ref_text":""}])");
  // A preset id is no registry read.
  dialogue.lines[0] = DialogueRow{"ada", "One."};
  dialogue.lines[0].voice_profile_id = "preset:voicebox:Vivian";
  // With a profile id on a line the key gains a part named lines; its length 7 is 5 letters and a
  // zero byte on each side.
  d = BuildDialogueTask(base::Context(), resolver, dialogue);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_THAT(d->key, HasSubstr(std::string("\0lines\0", 7)));
  EXPECT_EQ(resolver.Reads("preset:voicebox:Vivian"), 0);
  // The speaker is the last part of the preset id, with its case kept.
  EXPECT_EQ(std::get<synth::Dialogue>(d->task).lines[0].voice.speaker, "Vivian");
}

}  // namespace
}  // namespace zarnud::synthd
