#include "synth/custodybinding.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "base/tempdir_testing.h"
#include "credentials/definitions.h"
#include "credentials/operations.h"
#include "credentials/resolver.h"
#include "synth/engine_testing.h"
#include "synth/error.h"
#include "synth/gemini_testing.h"
#include "synth/wav.h"

namespace synth {
namespace {

// A custody store in a temporary directory, named by ZARNU_CUSTODY_PATH,
// holding the embedded account definitions.
class CustodyBindingTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the path is ready; the variable must be
  // set before Open, which would otherwise look at the user's default store.
  CustodyBindingTest() {
    ::setenv("ZARNU_CUSTODY_PATH", store.c_str(), 1);
    auto c = credentials::Open();
    EXPECT_TRUE(c.ok());
    auto defs = credentials::Definitions();
    EXPECT_TRUE(defs.ok());
    for (const credentials::Definition& d : *defs) EXPECT_FALSE(c->AddProvider(base::Context(), true, d.account));
  }
  ~CustodyBindingTest() override { ::unsetenv("ZARNU_CUSTODY_PATH"); }

  // Declared before store, whose initialiser calls tmp.path().
  base::ScopedTempDir tmp;
  std::string store = tmp.path() + "/custody.json";
};

Instant at(int64_t s) { return Instant(base::Time{s, 0, 0}); }
// The sum is 1791912087. The hosted adapter's clock is pinned to it, so the outcome does not
// depend on the day the test runs.
const int64_t kOct13Cert = 1791763200 + 86400 + 17 * 3600 + 21 * 60 + 27;

Generation hostedSpeech() {
  Generation g;
  g.provider = {"gemini-tts", "gemini-3.8-flash-tts", "gemini-flash-tts-speech-2026-10-12"};
  SpeechSynthesis s;
  s.text = "Hello.";
  s.voice = VoiceRef{.provider = ProviderVoiceRef{"gemini-tts",
                                                  "voice_abc",
                                                  {"gemini", "developer-api"},
                                                  "gemini-flash-tts-design-2026-10-12",
                                                  "r1",
                                                  "custom",
                                                  {}}};
  g.task = s;
  g.cost = {std::nullopt, true};
  return g;
}

// An error that carries no synth Error comes back with the prefix "plain: ", so a failed
// comparison prints its message instead of dereferencing null.
std::string category(const base::Error& err) {
  const Error* e = Find(err);
  return e ? e->category : "plain: " + err.message();
}

TEST_F(CustodyBindingTest, APlantedKeyReachesTheStandInThroughCustody) {
  StandIn standin;
  standin.Reply(200, SpeechReply(TestWAV(24000, 1, 4)));
  Hosted h;
  h.profiles = CertifiedGeminiProfiles();
  h.now = [] { return at(kOct13Cert); };
  h.transport = std::make_shared<CurlTransport>(false);
  h.base_url = standin.base();
  h = WithCredentials(std::move(h));
  Generation g = hostedSpeech();

  // No key stored: refused before any request.
  std::unique_ptr<GeminiTTS> a = h.AdapterFor(g.provider, *g.task);
  ASSERT_TRUE(a);
  auto missing = a->Execute(base::Context(), g, {});
  EXPECT_EQ(category(missing.error()), kCustodyMissing);
  EXPECT_TRUE(standin.Log().empty());

  // The adapter made above is kept on purpose: the key is looked up on each Execute, so a key
  // stored now, or a store broken later, takes effect without a new adapter.
  ASSERT_FALSE(credentials::SetKey(base::Context(), "gemini", "gk-PLANTED-in-custody"));
  auto r = a->Execute(base::Context(), g, {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(ValidWAV(r->bytes));
  EXPECT_EQ(standin.Log(), std::vector<std::string>{"POST /v1beta/interactions key=gk-PLANTED-in-custody"});

  // A store that cannot be read is told apart from a missing key.
  std::ofstream(store, std::ios::trunc) << "{not json";
  auto unavailable = a->Execute(base::Context(), g, {});
  EXPECT_EQ(category(unavailable.error()), kCustodyUnavailable);
  EXPECT_TRUE(Find(unavailable.error())->no_provider_work);
  // Still the one request from the successful call, so the failed lookup sent nothing.
  EXPECT_EQ(standin.Log().size(), 1u);
}

TEST_F(CustodyBindingTest, FreshNewStoresTheSpoolKeyInCustodyAndTheNextReusesIt) {
  const std::string spool = tmp.path() + "/synth-spool";
  std::string key;
  {
    // The inner scope destroys this engine before the second New opens the same spool.
    auto e = New(base::Context(), CredentialsKeyCustody(), spool, Services{});
    ASSERT_TRUE(e.ok()) << e.error().message();
    auto stored = credentials::Resolve(base::Context(), "synth-spool");
    ASSERT_TRUE(stored.ok()) << stored.error().message();
    key = *stored;
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // Building the engine creates the spool key only; the journal key is still absent until
    // SceneReadJournalKey asks for it.
    EXPECT_TRUE(credentials::Resolve(base::Context(), "scene-read-journal").error().message().find("absent") !=
                std::string::npos);
  }
  auto again = New(base::Context(), CredentialsKeyCustody(), spool, Services{});
  ASSERT_TRUE(again.ok()) << again.error().message();
  // An unchanged key shows that the second New reused the stored one; a fresh key could not open
  // what was sealed under the first.
  EXPECT_EQ(*credentials::Resolve(base::Context(), "synth-spool"), key);

  auto journal = SceneReadJournalKey(base::Context(), CredentialsKeyCustody(), tmp.path() + "/journal");
  ASSERT_TRUE(journal.ok()) << journal.error().message();
  EXPECT_EQ(journal->size(), 32u);
  auto journal_key = credentials::Resolve(base::Context(), "scene-read-journal");
  ASSERT_TRUE(journal_key.ok());
  EXPECT_EQ(journal_key->size(), 32u);
  // The two accounts hold separate keys, so neither can stand in for the other.
  EXPECT_NE(*journal_key, key);
}

}  // namespace
}  // namespace synth
