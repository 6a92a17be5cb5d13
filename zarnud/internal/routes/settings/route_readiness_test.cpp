/*
 * Checks when a task's route counts as ready, and the exact reason given when it does not, with
 * fakes in place of credential custody, the model server and the synthesis engine. A fixture feeds
 * the readiness code from maps and flags that a test can change, then asks it for a routing object
 * and calls the check stored there for a task. A credential reading is kept within one routing
 * object, so the helper builds a new one for each question. The last two tests work without the
 * fixture, on the functions that list installed parts, judge on-device speech and sum up what
 * Advanced needs.
 */
#include "zarnud/internal/routes/settings/route_readiness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "base/tempdir_testing.h"
#include "credentials/resolver.h"
#include "custody/errors.h"
#include "zarnud/internal/childenv/childenv_testing.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {
namespace {

using settings::TaskRoute;

custody::Status state(const std::string& s) {
  custody::Status st;
  st.state = s;
  return st;
}

// The callbacks capture this and look at the members when called, so a test may change custody_,
// live_ or reachable_ at any time after construction. The plain fields of r_, such as platform and
// engine, are set directly.
class ReadinessTest : public ::testing::Test {
 protected:
  ReadinessTest() {
    r_.custody = [this](const base::Context&, const std::string& provider) -> base::Result<custody::Status> {
      // Counted before the lookup, so a provider with no entry counts as a read too. Such a
      // provider is reported as "absent", which is a normal status and not an error.
      ++reads_;
      auto it = custody_.find(provider);
      if (it == custody_.end()) return state("absent");
      return it->second;
    };
    // A platform without Apple Silicon is the starting point, so the on-device speech route is
    // refused until a test changes it.
    r_.platform = "linux/amd64";
    r_.engine = true;
    r_.probe = [this](const std::string&) { return reachable_; };
    // No value means that the provider's models were never listed, which is not the same as an
    // empty list.
    r_.live = [this](const std::string& p) -> std::optional<std::vector<ListedModel>> {
      auto it = live_.find(p);
      if (it == live_.end()) return std::nullopt;
      return it->second;
    };
    r_.renderers = {settings::DefaultVoiceRoute(), {"gemini", "gemini-tts"}};
  }
  // Builds a new routing on each call, so a credential reading or a field of r_ from an earlier
  // call cannot linger. The task must be one that has a check, because at() throws for a missing
  // key.
  Readiness check(const std::string& task, const std::string& provider, const std::string& model) {
    SettingsRouting routing = r_.routing();
    return routing.Ready.at(task)(TaskRoute{provider, model});
  }
  RouteReadiness r_;
  std::map<std::string, base::Result<custody::Status>> custody_;
  std::map<std::string, std::vector<ListedModel>> live_;
  bool reachable_ = true;
  // Atomic because one test calls the custody callback's routing from eight threads.
  std::atomic<int> reads_{0};
};

TEST_F(ReadinessTest, TasksWithChecks) {
  SettingsRouting routing = r_.routing();
  std::vector<std::string> keys;
  for (const auto& [k, v] : routing.Ready) keys.push_back(k);
  // The comparison includes the order, and the expected names are in alphabetical order. A task
  // that gains or loses a check must be added or removed here.
  EXPECT_EQ(keys, (std::vector<std::string>{"analysis.text", "chat.character", "chat.project", "decision.presence",
                                            "decision.same_entity", "media.voice"}));
  EXPECT_EQ(check("analysis.text", "nobody", "m").second,
            "Unknown provider \"nobody\" — choose one in Settings > Routing > Analysis");
  EXPECT_EQ(check("media.voice", "nobody", "").second,
            "Unknown provider \"nobody\" — choose one in Settings > Routing > Speech Generation");
}

TEST_F(ReadinessTest, LocalServer) {
  struct Case {
    std::string name;
    bool reachable;
    std::optional<std::vector<ListedModel>> listed;
    // The readiness flag and the reason; a ready route has an empty reason.
    Readiness want;
  } cases[] = {
      {"unreachable",
       false,
       std::nullopt,
       {false, "Ollama is not reachable at http://localhost:11434 — start it, then choose again"}},
      {"never synced", true, std::nullopt, {true, ""}},
      {"listed", true, std::vector<ListedModel>{{"hermes3:8b", {"analysis.text"}}}, {true, ""}},
      {"listed for other tasks",
       true,
       std::vector<ListedModel>{{"hermes3:8b", {"chat.project"}}},
       {false, "hermes3:8b in Ollama is not a model for Analysis — choose another model"}},
      {"not pulled",
       true,
       std::vector<ListedModel>{{"other:1b", {"analysis.text"}}},
       {false, "hermes3:8b is not installed in Ollama — pull it, or choose another model"}},
  };
  for (const Case& c : cases) {
    reachable_ = c.reachable;
    live_.clear();
    // A row without a list leaves "ollama" out of the map, so the callback answers with no value.
    // That is the "never synced" row, where a reachable server is enough for the route to be
    // ready.
    if (c.listed) live_["ollama"] = *c.listed;
    EXPECT_EQ(check("analysis.text", "ollama", "hermes3:8b"), c.want) << c.name;
  }
  // No credential read for a provider that signs in with nothing.
  EXPECT_EQ(reads_, 0);
  // The catalogue check comes first.
  EXPECT_FALSE(check("analysis.text", "ollama", "unlisted:7b").first);
}

// Runs each custody outcome through both the route check and Connected, which must agree. An
// expired credential counts as held. The failure rows show that the error's kind picks the reason:
// a missing client passes on its own advice, an undefined account is recognised through the %w
// wrapping, and an unrecognised error gets a general text instead of its own message.
TEST_F(ReadinessTest, CredentialBranches) {
  struct Case {
    std::string name;
    base::Result<custody::Status> status;
    Readiness want;
  } cases[] = {
      {"present", state("present"), {true, ""}},
      {"expired counts as held", state("expired"), {true, ""}},
      {"absent", state("absent"), {false, MissingCredentialReason(settings::GetProvider("openrouter")->AuthMethods)}},
      {"client",
       base::Error::WithPayload("no client for OpenRouter",
                                credentials::ClientNotRegisteredError{"openrouter", "register a client first"}),
       {false, "register a client first"}},
      {"unavailable",
       custody::Unavailable(custody::UnavailableError{"unreadable", "x", "y", ""}),
       {false, "credential custody is unavailable"}},
      {"not defined",
       base::Errorf("open account: %w", credentials::ErrAccountNotDefined()),
       {false, "no account is defined for it — run zarnu-tools providers install"}},
      {"other", base::Errorf("disk on fire"), {false, "credential custody could not be read"}},
  };
  for (const Case& c : cases) {
    // emplace leaves an existing key as it is, so without the clear each later row would still see
    // the first row's "present".
    custody_.clear();
    custody_.emplace("openrouter", c.status);
    EXPECT_EQ(check("decision.presence", "openrouter", "typesafe/jev-1.13"), c.want) << c.name;
    EXPECT_EQ(r_.routing().Connected("openrouter"), c.want.first) << c.name;
  }
  EXPECT_FALSE(r_.routing().Connected("nobody"));
  // The wording follows the sign-in methods: both offers sign-in or a key, oauth alone offers
  // sign-in, and the remaining case speaks of a key.
  EXPECT_EQ(MissingCredentialReason({"oauth", "api_key"}),
            "not connected — sign in or add a key in Settings > Providers");
  EXPECT_EQ(MissingCredentialReason({"oauth"}), "not signed in — sign in in Settings > Providers");
  EXPECT_EQ(MissingCredentialReason({"none"}), "no credential — add a key in Settings > Providers");
}

// One routing object stands for one request. Eight threads ask it about the same provider, and
// custody may be read just once, even though that read fails: the failure is kept and handed to
// the other callers as well.
TEST_F(ReadinessTest, OneReadPerProviderPerRequest) {
  custody_.emplace("openrouter", base::Errorf("disk on fire"));
  // Built once, outside the threads; a routing per thread would give eight reads.
  SettingsRouting routing = r_.routing();
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      Readiness a = routing.Ready.at("decision.presence")(TaskRoute{"openrouter", "typesafe/jev-1.13"});
      if (a.second == "credential custody could not be read") ++refused;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(reads_, 1);
  EXPECT_EQ(refused, 8);
  // The next request reads again.
  r_.routing().Connected("openrouter");
  // One read by the shared routing and one by the new routing make two.
  EXPECT_EQ(reads_, 2);
}

// The steps build on each other, since platform, speech, custody_ and engine keep what earlier
// lines gave them. Keep the order when adding a case.
TEST_F(ReadinessTest, SpeechRoutes) {
  EXPECT_EQ(check("media.voice", "ollama", "x").second, settings::CannotRenderSpeechReason("ollama"));
  // Gemini has no custody entry yet and would be reported as absent, but the answer is about the
  // model. The model is therefore judged before the credential.
  EXPECT_EQ(check("media.voice", "gemini", "").second, settings::NoModelSelectedReason("gemini", "media.voice"));
  EXPECT_EQ(check("media.voice", "gemini", "other").second, settings::CannotRenderSpeechReason("gemini"));
  EXPECT_EQ(check("media.voice", "zarnu-synth", "").second, settings::AppleSiliconOnlyReason("zarnu-synth"));
  r_.platform = "darwin/arm64";
  // No speech check is set yet, and the route is ready on the platform alone. Once r_.speech is
  // set, its answer is passed on unchanged.
  EXPECT_EQ(check("media.voice", "zarnu-synth", ""), (Readiness{true, ""}));
  r_.speech = [] { return Readiness{false, "no checkpoint"}; };
  EXPECT_EQ(check("media.voice", "zarnu-synth", ""), (Readiness{false, "no checkpoint"}));
  custody_.emplace("gemini", state("present"));
  EXPECT_EQ(check("media.voice", "gemini", "gemini-tts"), (Readiness{true, ""}));
  EXPECT_EQ(r_.rendererStatus("gemini"), (std::pair<bool, bool>{true, true}));
  EXPECT_EQ(r_.rendererStatus("ollama"), (std::pair<bool, bool>{false, false}));
  r_.engine = false;
  EXPECT_EQ(check("media.voice", "gemini", "gemini-tts").second,
            "the synthesis engine is not running — check the zarnud log");
  // Stopping the engine turns just the second value false; the first still says that Gemini is
  // connected as a renderer.
  EXPECT_EQ(r_.rendererStatus("gemini"), (std::pair<bool, bool>{true, false}));
}

TEST(ReadinessParts, SignalsSpeechAndRenderers) {
  std::vector<RequirementResult> results = {{"hf", "Hugging Face CLI", "satisfied"},
                                            {"ollama", "Ollama", "missing"},
                                            {"speech-environment", "Speech", "satisfied"},
                                            {"git", "Git", "satisfied"}};
  // Ollama is missing and gives no line. Git is satisfied but gives none either, so being
  // installed is not enough to be listed.
  EXPECT_EQ(LocalSignalLines(results, {"Synth Kitten"}, {"Qwen3 TTS"}),
            (std::vector<std::string>{"Hugging Face CLI is installed on this Mac",
                                      "The speech environment is built on this Mac",
                                      "Synth Kitten is set up on this Mac", "Qwen3 TTS is downloaded on this Mac"}));
  EXPECT_TRUE(Satisfied(results, "git"));
  EXPECT_FALSE(Satisfied(results, "ollama"));
  EXPECT_FALSE(Satisfied(results, "absent"));
  std::vector<LocalModel> models = {{"sfx", "SFX", "sfx", true}};
  // Both lambdas capture by reference, so the changes to results and models below show up the next
  // time speech() is called.
  auto speech = SpeechReady([&] { return results; }, [&] { return models; });
  // The one model present is of kind "sfx", which does not count as a speech checkpoint.
  EXPECT_EQ(speech().second, settings::NoSpeechCheckpointReason("zarnu-synth"));
  models.push_back({"q", "Q", "speech", true});
  EXPECT_TRUE(speech().first);
  // Index 2 is the speech environment. The checkpoint is still there, so the refusal comes from
  // the environment alone.
  results[2].Verdict = "missing";
  EXPECT_EQ(speech().second, settings::SpeechEnvironmentMissingReason("zarnu-synth"));

  synth::Hosted hosted;
  hosted.profiles = synth::CertifiedGeminiProfiles();
  std::vector<TaskRoute> renderers = VoiceRenderers(hosted);
  ASSERT_FALSE(renderers.empty());
  EXPECT_EQ(renderers[0], settings::DefaultVoiceRoute());
  // Compares each pair once, so a route listed twice fails the test.
  for (size_t i = 0; i < renderers.size(); ++i) {
    for (size_t j = i + 1; j < renderers.size(); ++j) EXPECT_FALSE(renderers[i] == renderers[j]);
  }
}

TEST(AdvancedNeeds, DependenciesAndStorage) {
  std::vector<readiness::Requirement> reqs = readiness::Requirements("/h");
  std::vector<localservices::LocalModel> models = localservices::SpeechModels();
  // Two models are enough to tell a partly known total from a complete one.
  models.resize(2);
  AdvancedNeeds empty = AdvancedNeedsOf(reqs, models, nullptr);
  EXPECT_EQ(empty.dependencies,
            (std::vector<std::string>{"Homebrew", "curl", "Python", "Apple Silicon", "Hugging Face CLI", "Ollama",
                                      "LM Studio", "Speech environment"}));
  EXPECT_FALSE(empty.storage_bytes);
  base::ScopedTempDir dir;
  childenv::ScopedEnv env;
  env.Set("HOME", dir.path());
  for (const auto& m : models) std::filesystem::create_directories(m.RepoDir());
  // Gives each repository one file as large as its name is long: "org/model" would count 9 bytes.
  // The expected total can then be worked out from the names.
  localservices::HubTrees trees([](const base::Context&, const std::string& repo, const std::string&) {
    return base::Result<localservices::HubFiles>(localservices::HubFiles{{"a", static_cast<int64_t>(repo.size())}});
  });
  trees.Files(base::Background(), models[0]);
  EXPECT_FALSE(AdvancedNeedsOf(reqs, models, &trees).storage_bytes);  // the second is not known yet
  trees.Files(base::Background(), models[1]);
  // A total appears once both sizes are known, and is their sum.
  EXPECT_EQ(AdvancedNeedsOf(reqs, models, &trees).storage_bytes,
            static_cast<int64_t>(models[0].RepoID.size() + models[1].RepoID.size()));
}

}  // namespace
}  // namespace zarnud::api
