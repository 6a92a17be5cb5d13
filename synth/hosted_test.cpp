/*
 * Checks when hosted profiles become eligible and what each kind of profile may do, using a Hosted
 * whose clock the test sets. Hosted filters the certified profiles by h.now(), so a test moves a
 * captured t to step across a certification instant. Speech and design requests go through
 * AdapterFor, while listing and managing voices goes through VoiceDiscovery and VoiceManager,
 * which pick out the manage profile. The last test needs no Hosted: it feeds
 * CustodyGeminiCredentials a fake custody function and checks how the key reaches the work and how
 * failures are classed.
 */
#include "synth/hosted.h"

#include <gtest/gtest.h>

#include "synth/adapters.h"
#include "synth/error.h"

namespace synth {
namespace {

Instant at(int64_t s) { return Instant(base::Time{s, 0, 0}); }
// The first number is midnight UTC on 2026-10-12 in Unix seconds; adding 12 h 49 min 23 s gives
// 12:49:23Z, the certified_at expected of profiles[0] below.
const int64_t kOct12Cert = 1791763200 + 12 * 3600 + 49 * 60 + 23;
// One day later than the same midnight, plus 17:21:27, which matches the certified_at of
// profiles[3].
const int64_t kOct13Cert = 1791763200 + 86400 + 17 * 3600 + 21 * 60 + 27;

// Flattens each eligible choice to "profile operation" and keeps the order EligibleProfiles gives,
// since the first test compares whole lists and indexes into them.
std::vector<std::string> choices(const Hosted& h) {
  std::vector<std::string> out;
  for (const HostedProfileChoice& c : h.EligibleProfiles()) out.push_back(c.provider.profile + " " + c.operation);
  return out;
}

// voice_profile is the profile recorded on the voice, which may differ from the one that speaks
// it. Passing an ownership other than "stock" also swaps the voice id from "Kore" to "voice_abc",
// so id and ownership stay consistent.
Task stockSpeech(const std::string& voice_profile, const std::string& ownership = "stock") {
  SpeechSynthesis s;
  s.text = "Hello.";
  s.voice = VoiceRef{.provider = ProviderVoiceRef{"gemini-tts",
                                                  ownership == "stock" ? "Kore" : "voice_abc",
                                                  {"gemini", "developer-api"},
                                                  voice_profile,
                                                  "r1",
                                                  ownership,
                                                  {}}};
  return s;
}

TEST(HostedTest, CertifiedProfilesBecomeEligibleAtTheirInstants) {
  Hosted h;
  h.profiles = CertifiedGeminiProfiles();
  ASSERT_EQ(h.profiles.size(), 4u);
  EXPECT_EQ(base::FormatRFC3339(h.profiles[0].certified_at.time), "2026-10-12T12:49:23Z");
  EXPECT_EQ(base::FormatRFC3339(h.profiles[3].certified_at.time), "2026-10-13T17:21:27Z");
  // One second before the first certification nothing may be offered. The clock lambda captures t
  // by reference, so the later assignments move the time without building a new Hosted.
  int64_t t = kOct12Cert - 1;
  h.now = [&t] { return at(t); };
  EXPECT_TRUE(choices(h).empty());
  // The boundary is inclusive: a profile counts from the very second of its certified_at.
  t = kOct12Cert;
  EXPECT_EQ(choices(h), (std::vector<std::string>{"gemini-flash-tts-design-2026-10-12 voice.design",
                                                  "gemini-flash-tts-speech-2026-10-12 speech"}));
  t = kOct13Cert;
  // Four profiles are certified by now, yet three are listed: the manage profile is not offered as
  // a choice here and shows up through voice discovery instead.
  EXPECT_EQ(choices(h).size(), 3u);
  EXPECT_EQ(choices(h)[2], "gemini-flash-tts-stock-speech-2026-10-13 speech");
}

TEST(HostedTest, AdapterChoice) {
  auto h = std::make_shared<Hosted>();
  h->profiles = CertifiedGeminiProfiles();
  h->now = [] { return at(kOct13Cert); };
  ProviderRef speech{"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-speech-2026-10-12"};
  // A custom voice made under the design profile can be spoken by the speech profile, and the
  // adapter returned carries the requested profile, not the one stored on the voice.
  auto a = h->AdapterFor(speech, stockSpeech("gemini-flash-tts-design-2026-10-12", "custom"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->profile.provider.profile, "gemini-flash-tts-speech-2026-10-12");
  ProviderRef stock{"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-stock-speech-2026-10-13"};
  // Stock voices carry the manage profile as their origin here, and the stock-speech profile
  // accepts them.
  EXPECT_TRUE(h->AdapterFor(stock, stockSpeech("gemini-flash-tts-manage-2026-10-12")));
  ProviderRef manage{"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-manage-2026-10-12"};
  // The manage profile is certified at this instant too, so the refusal comes from the kind of
  // task, not from the clock.
  EXPECT_FALSE(h->AdapterFor(manage, stockSpeech("gemini-flash-tts-design-2026-10-12")));
  EXPECT_FALSE(h->AdapterFor(speech, VoiceClone{}));
  // Here the provider name differs in letter case and the voice names an unknown profile; no
  // adapter comes back.
  EXPECT_FALSE(h->AdapterFor(ProviderRef{"GEMINI-TTS", speech.model, speech.profile}, stockSpeech("x")));
  ProviderRef design{"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-design-2026-10-12"};
  EXPECT_TRUE(h->AdapterFor(design, VoiceDesign{"a warm voice", {"gemini", "developer-api"}}));
  // Through AdapterFor and the admission catalogue.
  Services s;
  s.hosted = h;
  Generation g;
  g.provider = stock;
  g.task = stockSpeech("gemini-flash-tts-manage-2026-10-12");
  // dynamic_cast gives null both for a missing adapter and for one of another type, so this single
  // check covers both.
  EXPECT_NE(dynamic_cast<GeminiTTS*>(AdapterFor(s, g).get()), nullptr);
  // The catalogue is built from the same Services as the adapter lookup, so what it admits agrees
  // with what AdapterFor can serve.
  EXPECT_TRUE(*AdapterCatalog(s).SupportsTask(stock, *g.task));
  // With no hosted set in Services the same provider and task are turned down.
  EXPECT_FALSE(*AdapterCatalog(Services{}).SupportsTask(stock, *g.task));
}

TEST(HostedTest, VoiceManagementAndDiscovery) {
  Hosted h;
  h.profiles = CertifiedGeminiProfiles();
  int64_t t = kOct13Cert;
  h.now = [&t] { return at(t); };
  ProviderRef manage{"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-manage-2026-10-12"};
  VoiceScope scope{"gemini", "developer-api"};
  ASSERT_TRUE(h.VoiceDiscovery(manage, scope));
  // The scope must match in its second part as well, even though the provider and profile are
  // unchanged.
  EXPECT_FALSE(h.VoiceDiscovery(manage, VoiceScope{"gemini", "other"}));
  ProviderRef speech = manage;
  // Only the profile differs from manage, which shows that discovery depends on the profile and
  // not merely on provider and model.
  speech.profile = "gemini-flash-tts-speech-2026-10-12";
  EXPECT_FALSE(h.VoiceDiscovery(speech, scope));
  auto pairs = h.EligibleVoiceDiscovery();
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].first.profile, manage.profile);
  // A custom voice names the design profile that made it, yet the manager found for it below runs
  // under the manage profile.
  ProviderVoiceRef designed{"gemini-tts", "voice_abc", scope, "gemini-flash-tts-design-2026-10-12", "1", "custom", {}};
  auto manager = h.VoiceManager(designed);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->profile.provider.profile, manage.profile);
  ProviderVoiceRef stock = designed;
  stock.id = "Kore";
  stock.ownership = "stock";
  // The same reference turned into a stock voice gets no manager, so a stock voice cannot be
  // managed through Hosted.
  EXPECT_FALSE(h.VoiceManager(stock));
  // Listing under a profile that VoiceDiscovery refuses fails as invalid input rather than
  // returning an empty list.
  EXPECT_TRUE(IsCategory(h.ListHostedVoices(base::Context(), "", 10, speech, scope).error(), kInvalidInput));
  t = kOct12Cert - 1;
  EXPECT_TRUE(h.EligibleVoiceDiscovery().empty());
}

TEST(HostedTest, CustodyBackedKeySource) {
  int custody_calls = 0;
  std::string seen_key;
  const base::Error absent = base::Error::New("custody: credential absent");
  std::string stored = "sk-planted-in-custody";
  // Stands in for custody: it counts calls, checks that the account is the first part of the
  // scope, and lends the key to work for the length of the call instead of returning it.
  CustodyKeyFunc custody = [&](const base::Context&, const std::string& provider, const std::string& account,
                               const std::function<base::Error(std::string_view)>& work) -> base::Error {
    ++custody_calls;
    EXPECT_EQ(provider, "gemini-tts");
    EXPECT_EQ(account, "gemini");
    // An empty stored key plays the absent credential. Wrapping keeps absent in the chain, so the
    // base::Is test in kinds.missing still finds it.
    if (stored.empty()) return base::Wrap(absent, "resolve gemini");
    return work(stored);
  };
  CustodyFailureKinds kinds;
  kinds.missing = [&](const base::Error& e) { return base::Is(e, absent); };
  CustodyGeminiCredentials creds("gemini-tts", {"gemini", "developer-api"}, custody, kinds);
  auto work = [&](std::string_view key) -> base::Error {
    seen_key = std::string(key);
    return {};
  };
  base::Error wrong = creds.WithAPIKey(base::Context(), {"gemini", "other"}, work);
  EXPECT_TRUE(IsCategory(wrong, kInvalidInput));
  // The scope is compared before custody is asked, so a mismatch never touches the stored key.
  EXPECT_EQ(custody_calls, 0);
  // An empty base::Error tests false, so ASSERT_FALSE here means that the call succeeded.
  ASSERT_FALSE(creds.WithAPIKey(base::Context(), {"gemini", "developer-api"}, work));
  EXPECT_EQ(seen_key, "sk-planted-in-custody");
  // A failure of the work itself keeps its category text and gains the "generation: outbound
  // provider call" prefix.
  base::Error failed = creds.WithAPIKey(base::Context(), {"gemini", "developer-api"},
                                        [](std::string_view) { return Fail(kProviderRejected, "x"); });
  EXPECT_EQ(failed.message(), "generation: outbound provider call: synth: provider_rejected: x");
  stored.clear();
  // Clearing the record first lets the empty check below prove that work was not run again.
  seen_key.clear();
  base::Error missing = creds.WithAPIKey(base::Context(), {"gemini", "developer-api"}, work);
  EXPECT_TRUE(IsCategory(missing, kCustodyMissing));
  EXPECT_TRUE(Find(missing)->no_provider_work);
  EXPECT_TRUE(seen_key.empty());
  // This error is not one that kinds.missing recognises, so it is classed as kCustodyInvalid
  // instead of kCustodyMissing.
  CustodyGeminiCredentials other(
      "gemini-tts", {"gemini", "developer-api"},
      [](auto&, auto&, auto&, auto&) { return base::Error::New("scope mismatch"); }, kinds);
  EXPECT_TRUE(IsCategory(other.WithAPIKey(base::Context(), {"gemini", "developer-api"}, work), kCustodyInvalid));
}

}  // namespace
}  // namespace synth
