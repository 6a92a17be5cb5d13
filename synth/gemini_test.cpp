#include "synth/gemini.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "base/sha256.h"
#include "synth/engine_testing.h"
#include "synth/error.h"
#include "synth/gemini_testing.h"
#include "synth/wav.h"

namespace synth {
namespace {

const std::string kKey = "sk-PLANTED-KEY-1234";

// Flattens an error to one comparable string: "internal/credentials" with a detail,
// "custody_missing" without one. An error that Find does not recognise gets the "plain: " prefix,
// so it cannot match an expected category by accident.
std::string category(const base::Error& err) {
  const Error* e = Find(err);
  return e ? e->category + (e->detail.empty() ? "" : "/" + e->detail) : "plain: " + err.message();
}

// A key source whose misbehaviour can be dialled in. Runs other than 1 break the at-most-once
// contract of WithAPIKey on purpose, and a set err replaces whatever the work returned.
class FixedKey : public GeminiCredentials {
 public:
  int runs = 1;
  base::Error err;
  base::Error WithAPIKey(const base::Context&, const VoiceScope&,
                         const std::function<base::Error(std::string_view)>& work) override {
    // The view handed to work points into this local copy, so it is valid only until WithAPIKey
    // returns.
    std::string key = kKey;
    base::Error out;
    // Each run overwrites out, so with runs = 2 the caller sees the result of the second run, not
    // of the first. With runs = 0 out stays empty and the source reports success although the work
    // never ran.
    for (int i = 0; i < runs; ++i) out = work(key);
    return err ? err : out;
  }
};

Instant at(int64_t s) { return Instant(base::Time{s, 0, 0}); }
// Midnight UTC at the start of 2026. The expiry texts in the replies below are read against it:
// "2026-01-01T00:30:00Z" is kNow + 1800.
const int64_t kNow = 1767225600;

// A profile that is ready at kNow: review comes before certification, and both lie in the past.
// Exactly one kind flag is set; tests that need another kind move the flag instead of adding one,
// because speech plus design together is not ready.
GeminiProfile speechProfile() {
  GeminiProfile p;
  p.provider = {"gemini-tts", "gemini-3.8-flash-tts", "gemini-speech-v1"};
  p.scope = {"gemini", "default"};
  p.reviewed_at = at(kNow - 86400);
  p.certified_at = at(kNow - 3600);
  p.max_response_bytes = 1 << 20;
  p.max_audio_bytes = 1 << 20;
  p.speech = true;
  return p;
}

// A speech task that passes pre-flight under speechProfile. The voice repeats the profile's
// provider name, scope and voice profile; changing the scope alone gives voice_binding. Its empty
// expiry suits a stock voice.
Generation speechGeneration(std::string direction = "") {
  Generation g;
  g.provider = speechProfile().provider;
  SpeechSynthesis s;
  s.text = "Hello there.";
  s.direction = std::move(direction);
  s.voice = VoiceRef{
      .provider = ProviderVoiceRef{"gemini-tts", "Kore", {"gemini", "default"}, "gemini-speech-v1", "r1", "stock", {}}};
  g.task = s;
  // No ceiling, with the second member true, is the cost form that pre-flight accepts here; a
  // ceiling with false is refused as cost_policy_rejected.
  g.cost = {std::nullopt, true};
  return g;
}

// GoogleTest builds a new fixture for each test, so profile edits, credential settings and log
// lines do not carry over from one test to the next.
class GeminiTest : public ::testing::Test {
 protected:
  GeminiTest() {
    tts.profile = speechProfile();
    tts.credentials = key;
    tts.transport = std::make_shared<CurlTransport>(false);
    tts.base_url = standin.base();
    tts.now = [] { return at(kNow); };
  }
  StandIn standin;
  std::shared_ptr<FixedKey> key = std::make_shared<FixedKey>();
  GeminiTTS tts;
};

TEST_F(GeminiTest, SpeechSucceedsWithOneSendAndTheKeyHeader) {
  standin.Reply(200, SpeechReply(TestWAV(24000, 1, 4)));
  auto r = tts.Execute(base::Context(), speechGeneration("softly"), {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(ValidWAV(r->bytes));
  // Comparing the whole log, not just its last line, proves that there was one send and that the
  // key reached the server.
  EXPECT_EQ(standin.Log(), std::vector<std::string>{"POST /v1beta/interactions key=" + kKey});
  EXPECT_EQ(tts.DirectionOutcomes(*speechGeneration("softly").task), std::vector<std::string>{"metadata"});
  // The outcome is a single empty string, not an empty list, when the task has no direction.
  EXPECT_EQ(tts.DirectionOutcomes(*speechGeneration().task), std::vector<std::string>{""});
}

TEST_F(GeminiTest, StatusTable) {
  // The split to keep: 302, 400 and 404 are definite refusals, while 408, 429 and 503 leave open
  // whether work was done. A NAME is taken from the reply only when it reads as one word:
  // "errors/quota-exceeded" becomes QUOTA_EXCEEDED, and "not a word" is dropped.
  struct Case {
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {302, "", "provider_rejected/provider_status_302"},
      {404, "{}", "provider_rejected/provider_status_404"},
      {429, R"({"error":{"code":"errors/quota-exceeded"}})", "indeterminate/provider_status_429_QUOTA_EXCEEDED"},
      {408, "", "indeterminate/provider_status_408"},
      {400, R"({"error":{"status":"INVALID_ARGUMENT"}})", "provider_rejected/provider_status_400_INVALID_ARGUMENT"},
      {400, R"({"error":{"status":"not a word"}})", "provider_rejected/provider_status_400"},
      {503, "<html>", "indeterminate/provider_status_503"},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.status == 302) headers = {{"Location", standin.base() + "elsewhere"}};
    standin.Reply(c.status, c.body, headers);
    auto r = tts.Execute(base::Context(), speechGeneration(), {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(category(r.error()), c.want) << c.status;
    // The request did leave the machine, so none of these errors may claim that the provider did
    // no work.
    EXPECT_FALSE(Find(r.error())->no_provider_work);
  }
  for (const std::string& line : standin.Log()) EXPECT_EQ(line.find("elsewhere"), std::string::npos);
  EXPECT_EQ(standin.Log().size(), 7u);  // one send per call, the redirect not followed
}

TEST_F(GeminiTest, ReplyBoundsAndEchoedKeys) {
  // Padded so that the reply, not the request, meets the bound.
  std::string body = SpeechReply(TestWAV(24000, 1, 4));
  // Position 1 is just after the opening brace, so the padding becomes a first member and the body
  // stays valid JSON.
  body.insert(1, "\"pad\":\"" + std::string(2000, 'p') + "\",");
  tts.profile.max_response_bytes = static_cast<int64_t>(body.size());
  standin.Reply(200, body);
  EXPECT_TRUE(tts.Execute(base::Context(), speechGeneration(), {}).ok());
  // The bound is inclusive: a body of exactly the limit passed above, and one byte less refuses
  // the same reply. The result is indeterminate because the provider had already answered.
  tts.profile.max_response_bytes = static_cast<int64_t>(body.size()) - 1;
  EXPECT_EQ(category(tts.Execute(base::Context(), speechGeneration(), {}).error()), "indeterminate/provider_response");
  tts.profile.max_response_bytes = 1 << 20;

  // The key sits inside a longer text. The whole text becomes null instead of having the key cut
  // out, and the members around it stay as they were.
  standin.Reply(200, R"({"status":"completed","note":"your key )" + kKey + R"( was used","n":1})");
  std::string cleaned;
  std::string req = "{}";
  auto r = tts.Call(base::Context(), "POST", "interactions", &req, &cleaned);
  EXPECT_EQ(category(r.error()), "contract_drift/provider_response");
  EXPECT_EQ(cleaned, R"({"status":"completed","note":null,"n":1})");
  // The two bytes in front shift the key within its base64 groups, so its own encoding does not
  // appear in the text; only decoding the "data" value reveals it.
  standin.Reply(200, R"({"data":")" + base::Base64Encode("xx" + kKey + "yy") + R"(","list":["a"]})");
  r = tts.Call(base::Context(), "POST", "interactions", &req, &cleaned);
  EXPECT_EQ(category(r.error()), "contract_drift/provider_response");
  EXPECT_EQ(cleaned, R"({"data":null,"list":["a"]})");
  auto [same, found] = SanitizeProviderResponse(R"({"list":[")" + base::Base64Encode(kKey) + R"("]})", kKey, 1 << 20);
  EXPECT_FALSE(found);  // list elements are not base64-decoded
  // A body that is not JSON cannot be cleaned member by member, so a key in it empties the whole
  // body and still counts as found.
  EXPECT_TRUE(SanitizeProviderResponse("not json " + kKey, kKey, 10).second);
  EXPECT_EQ(SanitizeProviderResponse("not json " + kKey, kKey, 10).first, "");
  // The last canned reply still echoes the key. The refusal must hold with no request body and no
  // place to put the cleaned text.
  EXPECT_EQ(category(tts.Call(base::Context(), "POST", "interactions", nullptr).error()),
            "contract_drift/provider_response");
}

TEST_F(GeminiTest, RejectionMessagesAreMasked) {
  std::string seen;
  tts.observe_rejection = [&](const std::string& m) { seen = m; };
  std::string long_tail(600, 'z');
  // Inside the raw literal, \n and \t are JSON escapes, so the adapter sees real white space only
  // after parsing.
  standin.Reply(400, R"({"error":{"message":"  bad\n\tkey )" + kKey + R"( for voice_abc-1 and voicekey_X9  )" +
                         long_tail + R"("}})");
  (void)tts.Execute(base::Context(), speechGeneration(), {});
  // These 46 characters cover all the masking: leading blanks dropped, the newline and tab
  // collapsed to one space, the key and both voice id forms replaced, then the first eight letters
  // of the tail.
  EXPECT_EQ(seen.substr(0, 46), "bad key [key] for [voice] and [voice] zzzzzzzz");
  // The masked text would be 38 + 600 = 638 bytes, so the cut to 400 is really exercised.
  EXPECT_EQ(seen.size(), 400u);
  EXPECT_EQ(seen.find(kKey), std::string::npos);
}

TEST_F(GeminiTest, CredentialFailuresAndSecondRuns) {
  // The first run sends and succeeds; the second must be refused without sending. The call as a
  // whole then fails as indeterminate, since provider work has happened, and the log shows one
  // request.
  key->runs = 2;
  standin.Reply(200, SpeechReply(TestWAV(24000, 1, 4)));
  EXPECT_EQ(category(tts.Execute(base::Context(), speechGeneration(), {}).error()),
            "indeterminate/credential_callback");
  EXPECT_EQ(standin.Log().size(), 1u);
  // A source that returns without an error but never ran the work must not look like success.
  key->runs = 0;
  EXPECT_EQ(category(tts.Execute(base::Context(), speechGeneration(), {}).error()), "internal/credentials");
  // Runs is still 0, so the source's own error passes through with its category kept, and
  // no_provider_work is set because nothing was sent.
  key->err = Fail(kCustodyMissing, "gemini");
  auto r = tts.Execute(base::Context(), speechGeneration(), {});
  EXPECT_EQ(category(r.error()), "custody_missing");
  EXPECT_TRUE(Find(r.error())->no_provider_work);
  EXPECT_EQ(standin.Log().size(), 1u);
}

TEST_F(GeminiTest, DefaultTransportRefusesLoopbackUnsent) {
  standin.Reply(200, SpeechReply(TestWAV(24000, 1, 4)));
  // A null transport selects the secure CurlTransport, which resolves the host and refuses
  // loopback. The empty log shows that the refusal came before any request.
  tts.transport = nullptr;
  tts.base_url = standin.base("localhost");
  auto r = tts.Execute(base::Context(), speechGeneration(), {});
  EXPECT_EQ(category(r.error()), "indeterminate");
  EXPECT_TRUE(standin.Log().empty());
}

TEST_F(GeminiTest, SpeechReplyAndAudioTable) {
  std::string two = R"({"status":"completed","steps":[{"type":"model_output","content":[{"type":"audio","data":")" +
                    base::Base64Encode(TestWAV(24000, 1, 2)) +
                    R"(","mime_type":"audio/wav"},{"type":"audio","data":")" +
                    base::Base64Encode(TestWAV(24000, 1, 6)) + R"(","mime_type":"audio/wav"}]}]})";
  standin.Reply(200, two);
  auto r = tts.Execute(base::Context(), speechGeneration(), {});
  ASSERT_TRUE(r.ok());
  // With two audio parts in one output, the later one is returned: 6 data bytes, not 2.
  EXPECT_EQ(r->bytes, TestWAV(24000, 1, 6));
  // A reply must be completed and free of errors before its content is read. Audio given only by
  // uri counts as bad content, while no steps at all counts as absent audio. For a WAV of the
  // wrong shape, the detail spells out its measured format, here 44100 Hz, 2 channels and 96000
  // data bytes.
  struct Case {
    std::string reply;
    std::string want;
  } cases[] = {
      {R"({"status":"running"})", "contract_drift/speech_completion"},
      {R"({"status":"completed","errors":[1]})", "contract_drift/speech_completion"},
      {R"({"status":"completed","steps":[{"type":"model_output","content":[{"type":"audio","uri":"gs://x"}]}]})",
       "contract_drift/speech_content"},
      {R"({"status":"completed","steps":[]})", "contract_drift/audio_absent"},
      {SpeechReply(TestWAV(24000, 1, 4), "audio/x-wav"), "contract_drift/audio_mime_audio-x-wav"},
      {SpeechReply(TestWAV(44100, 2, 96000)), "contract_drift/audio_wav_fmt1_2ch_44100hz_16bit_data96000"},
  };
  for (const Case& c : cases) {
    standin.Reply(200, c.reply);
    EXPECT_EQ(category(tts.Execute(base::Context(), speechGeneration(), {}).error()), c.want) << c.reply;
  }
  // Details stay in a small alphabet: letters are lowered, "/" and "=" turn into "-", and the "; "
  // separator becomes "_". Blank input and control bytes get fixed words instead.
  EXPECT_EQ(SafeMediaType("audio/L16; rate=24000"), "audio-l16_rate-24000");
  EXPECT_EQ(SafeMediaType("  "), "none");
  EXPECT_EQ(SafeMediaType("audio/\x01"), "unreadable");
}

TEST_F(GeminiTest, DeleteVoice) {
  tts.profile.speech = false;
  tts.profile.manage = true;
  ProviderVoiceRef custom{"gemini-tts", "voice_abc", {"gemini", "default"}, "gemini-speech-v1", "1", "custom", {}};
  // An empty body, an empty object and null all count as a completed deletion; the array below
  // does not.
  for (const char* reply : {"", "{}", "null"}) {
    standin.Reply(200, reply);
    EXPECT_FALSE(tts.DeleteVoice(base::Context(), custom)) << reply;
  }
  standin.Reply(200, "[]");
  EXPECT_EQ(category(tts.DeleteVoice(base::Context(), custom)), "contract_drift/voice_delete");
  EXPECT_EQ(standin.Log().back(), "DELETE /v1beta/voices/voice_abc key=" + kKey);
  // Taken before the refused calls, so the final comparison proves that neither the stock voice
  // nor the missing management flag led to a request.
  size_t sent = standin.Log().size();
  ProviderVoiceRef stock = custom;
  stock.id = "Kore";
  stock.ownership = "stock";
  EXPECT_EQ(category(tts.DeleteVoice(base::Context(), stock)), "invalid_input/voice_binding");
  tts.profile.manage = false;
  tts.profile.speech = true;
  EXPECT_EQ(category(tts.DeleteVoice(base::Context(), custom)), "unsupported_profile");
  EXPECT_EQ(standin.Log().size(), sent);
}

TEST_F(GeminiTest, GetVoiceTable) {
  tts.profile.speech = false;
  tts.profile.manage = true;
  std::string wav = base::Base64Encode(TestWAV(24000, 1, 4));
  ProviderVoiceRef asked{"gemini-tts", "voice_abc", {"gemini", "default"}, "gemini-speech-v1",
                         "7",          "custom",    at(kNow + 3600)};
  // A want_expiry of 0 means that no usable voice reference comes back. In the audio/ogg case the
  // error stands beside a valid reference, because only the sample is unusable.
  struct Case {
    std::string reply;
    std::string want_err;
    std::string want_media;
    int64_t want_expiry;
  } cases[] = {
      // The requested expiry is earlier, so it wins; the nested sample serves.
      {R"({"id":"voice_abc","type":"prompted","expire_time":"2026-02-01T00:00:00Z","prompted":{"sample_audio":)"
       R"({"data":")" +
           wav + R"(","mime_type":"audio/wav"}}})",
       "", "audio/wav", kNow + 3600},
      // No sample: the voice alone; an earlier fetched expiry stays.
      {R"({"id":"voice_abc","type":"prompted","expire_time":"2026-01-01T00:30:00Z"})", "", "", kNow + 1800},
      {R"({"id":"voice_abc","type":"prompted","expire_time":"2026-02-01T00:00:00Z","sample_audio":{"data":"AAAA",)"
       R"("mime_type":"audio/ogg"}})",
       "contract_drift/sample_mime_audio-ogg", "", kNow + 3600},
      {R"({"id":"voice_other","type":"prompted","expire_time":"2026-02-01T00:00:00Z"})",
       "contract_drift/voice_response", "", 0},
      {"[]", "contract_drift/voice_response", "", 0},
      {R"({"id":"voice_abc","type":"prompted"})", "contract_drift/voice_identity_no_expiry", "", 0},
  };
  for (const Case& c : cases) {
    standin.Reply(200, c.reply);
    FetchedVoice got = tts.GetVoice(base::Context(), asked);
    EXPECT_EQ(got.err ? category(got.err) : "", c.want_err) << c.reply;
    EXPECT_EQ(got.media_type, c.want_media) << c.reply;
    // The result carries the earlier of the requested and the fetched expiry: asked for kNow +
    // 3600, a record ending at kNow + 1800 gives kNow + 1800, and one ending in February gives
    // kNow + 3600.
    EXPECT_EQ(got.voice.expires_at.IsZero() ? 0 : got.voice.expires_at.time.unix_seconds, c.want_expiry) << c.reply;
    if (c.want_expiry != 0) {
      EXPECT_EQ(got.voice.id, "voice_abc");
      // The replies carry neither a profile nor a revision, so both must come from the reference
      // that was asked for.
      EXPECT_EQ(got.voice.profile, "gemini-speech-v1");
      EXPECT_EQ(got.voice.revision, "7");
    }
  }
  EXPECT_EQ(standin.Log().back(), "GET /v1beta/voices/voice_abc key=" + kKey);
  // Management checks come first and send nothing; the unchecked read does not
  // need a management profile.
  size_t sent = standin.Log().size();
  ProviderVoiceRef stock = asked;
  stock.id = "Kore";
  stock.ownership = "stock";
  EXPECT_EQ(category(tts.GetVoice(base::Context(), stock).err), "invalid_input/voice_binding");
  tts.profile.manage = false;
  tts.profile.speech = true;
  EXPECT_EQ(category(tts.GetVoice(base::Context(), asked).err), "unsupported_profile");
  EXPECT_EQ(standin.Log().size(), sent);
  // Reuses the record without a sample. The lower-case getVoice succeeds under the speech profile
  // that GetVoice has just refused.
  standin.Reply(200, cases[1].reply);
  EXPECT_FALSE(tts.getVoice(base::Context(), asked).err);
  EXPECT_EQ(standin.Log().size(), sent + 1);
}

TEST_F(GeminiTest, CreateVoiceTable) {
  tts.profile.speech = false;
  tts.profile.design = true;
  Generation g;
  g.provider = tts.profile.provider;
  g.task = VoiceDesign{"a warm voice", {"gemini", "default"}};
  g.cost = {std::nullopt, true};
  std::string sample = base::Base64Encode(TestWAV(24000, 1, 4));
  // Once a custom voice id is known, a faulty reply must still hand the voice back as cleanup
  // pending, so that it can be deleted. "Kore" is not accepted as a created voice's id, so that
  // case has no state, and its outcome is indeterminate.
  struct Case {
    std::string reply;
    std::string want_err;
    std::string want_state;
  } cases[] = {
      {R"({"id":"voice_a","type":"prompted","expire_time":"2026-02-01T00:00:00Z","sample_audio":{"data":")" + sample +
           R"(","mime_type":"audio/wav"}})",
       "", kVoicePendingHandoff},
      {R"({"id":"voice_a","type":"prompted","expire_time":"2026-02-01T00:00:00Z","prompted":{"sample_audio":{"data":")" +
           sample + R"(","mime_type":"AUDIO/WAV "}}})",
       "", kVoicePendingHandoff},
      {R"({"id":"voice_a","type":"prebuilt","expire_time":"2026-02-01T00:00:00Z"})",
       "contract_drift/voice_type_mismatch", kVoiceCleanupPending},
      {R"({"id":"voice_a","type":"prompted","key":"k","expire_time":"2026-02-01T00:00:00Z"})",
       "contract_drift/voice_identity_key_returned", kVoiceCleanupPending},
      {R"({"id":"voice_a","type":"prompted"})", "contract_drift/voice_identity_no_expiry", kVoiceCleanupPending},
      {R"({"id":"Kore","type":"prompted"})", "indeterminate/voice_identity", ""},
  };
  for (const Case& c : cases) {
    standin.Reply(200, c.reply);
    VoiceOutput out = tts.ExecuteVoice(base::Context(), g, {});
    EXPECT_EQ(out.err ? category(out.err) : "", c.want_err) << c.reply;
    EXPECT_EQ(out.voice.state, c.want_state) << c.reply;
    if (!out.err) {
      EXPECT_EQ(out.voice.voice.id, "voice_a");
      // One sample is labelled "AUDIO/WAV " with a trailing blank; the output carries the
      // normalised form.
      EXPECT_EQ(out.media_type, "audio/wav");
    }
  }
  // A clone source two bytes short of ten seconds is refused before any request.
  tts.profile.design = false;
  tts.profile.clone = true;
  // Mono 16-bit sound at 24000 Hz takes 48000 bytes a second, so ten seconds is 480000 bytes and
  // this source is one sample short.
  std::string source = TestWAV(24000, 1, 480000 - 2), consent = TestWAV(24000, 1, 4);
  VoiceConsent ok{true, "me", {"narration"}, at(kNow - 100), "form", std::nullopt, at(kNow - 50), true};
  // The digests are computed from the same bytes that are passed as inputs, so the two match and
  // the length remains the reason for refusal.
  g.task = VoiceClone{"s", "c", base::Sha256Hex(source), base::Sha256Hex(consent), ok, {"gemini", "default"}};
  size_t sent = standin.Log().size();
  VoiceOutput out = tts.ExecuteVoice(base::Context(), g, {{"source", source}, {"consent", consent}});
  EXPECT_EQ(category(out.err), "invalid_input/voice_source_duration");
  EXPECT_EQ(standin.Log().size(), sent);
}

TEST_F(GeminiTest, ListVoices) {
  tts.profile.speech = false;
  tts.profile.manage = true;
  standin.Reply(200, R"({"voices":[{"id":"Kore","type":"prebuilt"},{"id":"voice_x","type":"prompted",)"
                     R"("expire_time":"2026-02-01T00:00:00Z"}],"next_page_token":"t2"})");
  auto page = tts.ListVoices(base::Context(), "a b", 2);
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(page->voices.size(), 2u);
  EXPECT_EQ(page->voices[0].ownership, "stock");
  EXPECT_EQ(page->voices[1].ownership, "custom");
  EXPECT_EQ(page->next_page_token, "t2");
  EXPECT_EQ(standin.Log().back(), "GET /v1beta/voices key=" + kKey);
  // The canned page still holds two voices. More voices than the requested size of 1 is treated as
  // a broken reply, not trimmed.
  EXPECT_EQ(category(tts.ListVoices(base::Context(), "", 1).error()), "contract_drift/voice_page");
  size_t sent = standin.Log().size();
  // The values just outside the accepted range; sizes 1, 2 and 5 are sent elsewhere in this test.
  for (int64_t size : {0, 101})
    EXPECT_EQ(category(tts.ListVoices(base::Context(), "", size).error()), "invalid_input/voice_page");
  EXPECT_EQ(category(tts.ListVoices(base::Context(), std::string(2049, 't'), 5).error()), "invalid_input/voice_page");
  EXPECT_EQ(standin.Log().size(), sent);
  // One custom voice without an expiry fails the whole page, whereas the prebuilt voice above
  // needed none.
  standin.Reply(200, R"({"voices":[{"id":"voice_y","type":"prompted"}]})");
  EXPECT_EQ(category(tts.ListVoices(base::Context(), "", 5).error()), "contract_drift/voice_identity_no_expiry");
}

TEST(GeminiProfileTest, ReadinessAndValidation) {
  Instant now = at(kNow);
  GeminiProfile p = speechProfile();
  EXPECT_TRUE(p.Ready(now));
  GeminiProfile two = p;
  two.design = true;
  EXPECT_FALSE(two.Ready(now));
  GeminiProfile future = p;
  future.certified_at = at(kNow + 60);
  EXPECT_FALSE(future.Ready(now));
  // Certification counts from its exact instant, not from the moment after it.
  EXPECT_TRUE(future.Ready(at(kNow + 60)));
  GeminiProfile big = p;
  // The reply limit may be at most 64 MiB, that is 64 * 1024 * 1024 = 67108864 bytes; one more
  // makes the profile not ready.
  big.max_response_bytes = 67108864;
  EXPECT_TRUE(big.Ready(now));
  big.max_response_bytes = 67108865;
  EXPECT_FALSE(big.Ready(now));

  // Has no credentials on purpose: Validate works without them, and Preflight reports their
  // absence below.
  GeminiTTS tts;
  tts.profile = p;
  tts.now = [now] { return now; };
  // Each call edits a new valid task, so a case differs from the accepted one only by its own
  // change.
  auto with = [](auto edit) {
    Generation g = speechGeneration();
    edit(std::get<SpeechSynthesis>(*g.task));
    return *g.task;
  };
  // Text is limited by bytes, inclusive at 32768, and blank text passes. An expiry equal to now
  // already counts as expired.
  struct Case {
    std::string name;
    Task task;
    std::string want;
  } cases[] = {
      {"32768 bytes", with([](SpeechSynthesis& s) { s.text = std::string(32768, ' '); }), "ok"},
      {"32769 bytes", with([](SpeechSynthesis& s) { s.text = std::string(32769, 'a'); }), "invalid_input/text"},
      {"angle bracket", with([](SpeechSynthesis& s) { s.text = "a < b"; }), "invalid_input/speech_language_events"},
      {"language", with([](SpeechSynthesis& s) { s.lang_code = "en"; }), "invalid_input/speech_language_events"},
      {"temperature", with([](SpeechSynthesis& s) { s.temperature = 0.7; }), "invalid_input/speech_controls"},
      {"voice mode", with([](SpeechSynthesis& s) { s.instruct = "x"; }), "invalid_input/voice_mode"},
      {"other scope", with([](SpeechSynthesis& s) { s.voice->provider->scope.project = "p2"; }),
       "invalid_input/voice_binding"},
      {"expired", with([&](SpeechSynthesis& s) { s.voice->provider->expires_at = now; }),
       "invalid_input/voice_expired"},
      {"no voice", with([](SpeechSynthesis& s) { s.voice.reset(); }), "invalid_input/provider_voice"},
      {"music", Music{}, "unsupported_task"},
  };
  for (const Case& c : cases) {
    base::Error err = tts.Validate(c.task);
    EXPECT_EQ(err ? category(err) : "ok", c.want) << c.name;
  }
  Generation ceiling_only = speechGeneration();
  ceiling_only.cost = {CostCeiling{1, "usd"}, false};
  // Credentials are missing here too, yet the cost policy is what gets reported, so that check
  // comes first.
  EXPECT_EQ(category(tts.Preflight(ceiling_only)), "cost_policy_rejected");
  EXPECT_EQ(category(tts.Preflight(speechGeneration())), "internal/credentials");

  VoiceConsent c{true, "me", {"narration"}, at(kNow - 100), "form", std::nullopt, at(kNow - 50), true};
  EXPECT_TRUE(ConsentValid(c, now));
  VoiceConsent twice = c;
  twice.allowed_uses = {"a", "a"};
  EXPECT_FALSE(ConsentValid(twice, now));
  VoiceConsent many = c;
  many.allowed_uses.clear();
  // The names all differ, so the refusal comes from having 21 uses and not from the duplicate rule
  // tested above.
  for (int i = 0; i < 21; ++i) many.allowed_uses.push_back("use" + std::to_string(i));
  EXPECT_FALSE(ConsentValid(many, now));
  VoiceConsent early = c;
  // This puts attested_at before the record's kNow - 100 instant, an order that voids the consent.
  early.attested_at = at(kNow - 200);
  EXPECT_FALSE(ConsentValid(early, now));
  // The first two members are both "a", while the digests differ and the consent itself was
  // accepted above; the clone is still refused.
  VoiceClone clone{"a", "a", std::string(64, 'b'), std::string(64, 'c'), c, p.scope};
  GeminiTTS cloner = tts;
  EXPECT_EQ(category(cloner.Validate(clone)), "invalid_input/voice_input");
}

}  // namespace
}  // namespace synth
