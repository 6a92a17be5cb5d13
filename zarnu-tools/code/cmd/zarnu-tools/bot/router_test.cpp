/*
 * Tests the router and the dependency table without contacting a real provider. A recording
 * factory notes what createProvider asked for, and Fixture joins it to a handler and a scripted
 * key resolver. The router tests go from provider choice through unknown names and plain routes to
 * the guarded checks, steering the prompt search through the ZARNU_PROMPTS_DIR variable. The last
 * test covers the dependency table with empty slots, injected slots and the production set. Error
 * texts are compared in full, so a change of wording in the code shows up here.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/router.h"

#include <gtest/gtest.h>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/bindpending.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/extractentities.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/extractrelations.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1audit.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1extractscene.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/dependencies.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/mock/mockprovider.h"
#include "zarnu-tools/code/src/bot/opening/providerconfig.h"
#include "zarnu-tools/code/src/common/env_testing.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"

namespace tools::botcmd {
namespace {

using providers = config::providers::Provider;

// A factory that records which operation was asked with what.
class recordingFactory : public config::ProviderFactory {
 public:
  // These describe the latest call only. first holds whatever the operation takes as its leading
  // argument, a key for hosted providers or a base address for local ones.
  std::string op, first, model;
  config::ProviderResult record(std::string o, const std::string& a, const std::string& m) {
    op = std::move(o);
    first = a;
    model = m;
    // Hands back a working mock, because buildCommandContext calls Close on the provider it gets.
    return std::shared_ptr<providers>(std::make_shared<tools::bot::mock::MockProvider>());
  }
  config::ProviderResult CreateAnthropic(const base::Context&, const std::string& k, const std::string& m) override {
    return record("anthropic", k, m);
  }
  config::ProviderResult CreateClaudeAI(const base::Context&, const std::string& k, const std::string& m) override {
    return record("claude-ai", k, m);
  }
  config::ProviderResult CreateDeepseek(const base::Context&, const std::string& k, const std::string& m) override {
    return record("deepseek", k, m);
  }
  config::ProviderResult CreateGroq(const base::Context&, const std::string& k, const std::string& m) override {
    return record("groq", k, m);
  }
  config::ProviderResult CreateLMStudio(const base::Context&, const std::string& b, const std::string& m) override {
    return record("lmstudio", b, m);
  }
  config::ProviderResult CreateMistral(const base::Context&, const std::string& k, const std::string& m) override {
    return record("mistral", k, m);
  }
  // Sets op alone, so first and model stay empty on a new factory; the mock row of the table below
  // relies on that.
  std::shared_ptr<providers> CreateMock() override {
    op = "mock";
    return std::make_shared<tools::bot::mock::MockProvider>();
  }
  config::ProviderResult CreateOllama(const base::Context&, const std::string& b, const std::string& m) override {
    return record("ollama", b, m);
  }
  config::ProviderResult CreateOpenAI(const base::Context&, const std::string& k, const std::string& m) override {
    // The one refusal in this factory. It leaves op untouched and supplies the inner error for the
    // "create openai provider" wrapper.
    if (k.empty()) return base::Error::New("no key");
    return record("openai", k, m);
  }
  config::ProviderResult CreateOpenRouter(const base::Context&, const std::string& k, const std::string& m) override {
    return record("openrouter", k, m);
  }
};

// The members depend on their order of declaration: handler is initialised from factory and deps,
// so both must come before it.
struct Fixture {
  std::shared_ptr<recordingFactory> factory = std::make_shared<recordingFactory>();
  std::shared_ptr<commands::Dependencies> deps = std::make_shared<commands::Dependencies>();
  std::vector<std::string> asked;  // providers whose key the resolver was asked for
  CommandHandler handler;
  Fixture() : handler(factory, std::make_shared<config::DefaultRegistryFactory>(), deps) {
    // The slot is filled after the handler was built, which works because both share the same
    // table object. The lambda holds this, so a Fixture must not be copied or moved while the
    // resolver is in use.
    deps->ResolveAPIKey = [this](const base::Context&, const std::string& p) -> base::Result<std::string> {
      asked.push_back(p);
      // Three outcomes: claude-ai fails, openai gets a key, and any other name succeeds with an
      // empty key.
      if (p == "claude-ai") return base::Error::New("no credential stored");
      return std::string(p == "openai" ? "resolved-key" : "");
    };
  }
};

commands::CommandOptions withArgs(std::vector<std::string> args) {
  commands::CommandOptions o;
  o.Args = std::move(args);
  return o;
}

// Calls createProvider directly, so neither the prompt registry nor the Route prefixes play a
// part.
TEST(RouterTest, CreateProvider) {
  struct Case {
    std::vector<std::string> args;
    // An empty err means that the call must succeed; op, first and model are then what the factory
    // should have recorded.
    std::string op, first, model, err;
    // Empty when --api-key supplied the key, since the resolver must not be asked in that case.
    std::vector<std::string> asked;
  };
  // The row with two providers and two keys shows that the first of each wins: openai with k1, not
  // groq with k2. The rows with an unsupported name pass a key, so the resolver stays out of the
  // way and the factory records nothing.
  const Case cases[] = {
      {{"pkg"}, "ollama", "http://localhost:11434", "", "", {"ollama"}},
      {{"pkg", "--provider"}, "ollama", "http://localhost:11434", "", "", {"ollama"}},
      {{"--provider", "ollama", "--api-key", "k", "--model", "q", "pkg"},
       "ollama",
       "http://localhost:11434",
       "q",
       "",
       {}},
      {{"--provider", "lmstudio", "pkg"}, "lmstudio", "http://localhost:1234", "", "", {"lmstudio"}},
      {{"--provider", "mock", "pkg"}, "mock", "", "", "", {"mock"}},
      {{"--provider", "openai", "pkg"}, "openai", "resolved-key", "", "", {"openai"}},
      {{"--provider", "openai", "--provider", "groq", "--api-key", "k1", "--api-key", "k2", "pkg"},
       "openai",
       "k1",
       "",
       "",
       {}},
      {{"--provider", "OpenAI", "--api-key", "k", "pkg"}, "", "", "", "unsupported provider type: OpenAI", {}},
      {{"--provider", "openai-codex", "--api-key", "k", "pkg"},
       "",
       "",
       "",
       "unsupported provider type: openai-codex",
       {}},
      {{"--provider", "claude-ai", "pkg"},
       "",
       "",
       "",
       "resolve claude-ai API key: no credential stored",
       {"claude-ai"}},
  };
  for (const Case& c : cases) {
    // A new fixture for each row, since the factory and the asked list would otherwise carry over
    // what an earlier row left behind.
    Fixture f;
    base::Result<std::shared_ptr<providers>> p = f.handler.createProvider(base::Background(), withArgs(c.args));
    EXPECT_EQ(p.ok() ? "" : p.error().message(), c.err) << c.args[0];
    EXPECT_EQ(f.factory->op, c.op) << c.args[0];
    EXPECT_EQ(f.factory->first, c.first) << c.args[0];
    EXPECT_EQ(f.factory->model, c.model) << c.args[0];
    EXPECT_EQ(f.asked, c.asked) << c.args[0];
  }
  Fixture f;
  // Replaces the scripted resolver with one that succeeds with an empty key. The empty key reaches
  // the factory, so the refusal comes from creation and not from key resolution.
  f.deps->ResolveAPIKey = [](const base::Context&, const std::string&) { return base::Result<std::string>(""); };
  EXPECT_EQ(f.handler.createProvider(base::Background(), withArgs({"--provider", "openai", "pkg"})).error().message(),
            "create openai provider: no key");
}

// A null writer is enough, as no command is constructed for these names.
TEST(RouterTest, NamesOutsideTheTable) {
  Fixture f;
  // Spelled out by hand rather than built from RouteNames, so that a reordered, renamed or dropped
  // entry fails the test.
  const std::string expected =
      " (expected: stage1-extract-scene, stage1-case-coverage, stage1-presence-audit, analyze-scene, "
      "analyze-character, analyze-location, extract-entities, extract-relations, analyze-all-scenes, "
      "analyze-all-characters, analyze-all-locations, detect-characters, query-analysis, coverage-report, premise, "
      "staleness, binding, bind-pending, analyze-character-journey, synthesize-relationships, dump-prompt)";
  // "query" is only the beginning of "query-analysis"; names must match as a whole.
  EXPECT_EQ(f.handler.Route(base::Background(), "query", nullptr, withArgs({"pkg"})).error().message(),
            "unknown subcommand: query" + expected);
  // The message shows the trimmed, lower-case form of the name.
  EXPECT_EQ(f.handler.Route(base::Background(), "  SUGGEST ", nullptr, withArgs({"pkg"})).error().message(),
            "unknown subcommand: suggest" + expected);
  EXPECT_EQ(RouteNames().size(), 21u);
}

TEST(RouterTest, StageOneRoutesArePlainAndCarryTheBuild) {
  base::ScopedTempDir tmp;
  // Points the prompt search at a directory that doesn't exist. A guarded route would fail here,
  // so success shows that these routes skip the checks.
  common::ScopedEnv env("ZARNU_PROMPTS_DIR", (tmp.path() + "/none").c_str());
  Fixture f;
  auto route = [&](const std::string& name, std::vector<std::string> args) {
    base::Result<std::shared_ptr<commands::Command>> c =
        f.handler.Route(base::Background(), name, nullptr, withArgs(std::move(args)));
    EXPECT_TRUE(c.ok()) << name << ": " << (c.ok() ? "" : c.error().message());
    // A failed route gives null, which the casts below turn into a failed expectation instead of
    // reading an absent result.
    return c.ok() ? *c : nullptr;
  };
  // The cast is non-null only for the expected concrete type. The mixed-case name also goes
  // through normalisation.
  EXPECT_TRUE(std::dynamic_pointer_cast<commands::ExtractEntitiesCommand>(route("Extract-Entities", {"pkg"})));
  EXPECT_TRUE(std::dynamic_pointer_cast<commands::ExtractRelationsCommand>(route("extract-relations", {"pkg"})));
  EXPECT_TRUE(std::dynamic_pointer_cast<commands::BindPendingCommand>(route("bind-pending", {"pkg"})));
  EXPECT_TRUE(std::dynamic_pointer_cast<commands::StageOneCaseCoverageCommand>(route("stage1-case-coverage", {"p"})));
  EXPECT_TRUE(std::dynamic_pointer_cast<commands::StageOnePresenceAuditCommand>(route("stage1-presence-audit", {"p"})));
  EXPECT_EQ(f.factory->op, "") << "plain routes make no provider";

  // The build identity reaches the commands that stamp it.
  const std::vector<std::string> scene = {"pkg", "scene_1"};
  // Without a build identity, Execute stops at the provenance check, before it tries to open a
  // provider.
  EXPECT_EQ(route("stage1-extract-scene", scene)->Execute(base::Background(), {}).message(),
            "stage1-extract-scene needs a build with injected commit provenance");
  f.handler.setBuild({"0.84.0", "abc123", "2026-01-01T00:00:00Z"});
  // Routing again constructs a new command after setBuild. The run now passes the provenance check
  // and stops at the next obstacle, the unset OpenProvider slot, and that change of error shows
  // that the identity arrived.
  EXPECT_EQ(route("stage1-extract-scene", scene)->Execute(base::Background(), {}).message(),
            "open Stage 1 provider: dependency not initialized: OpenProvider");
}

// Covers both failure paths first, then a route that passes both checks and runs its command.
TEST(RouterTest, GuardedChecks) {
  base::ScopedTempDir tmp;
  {
    // Lives in its own block so that this override ends before the same variable is set again
    // below.
    common::ScopedEnv env("ZARNU_PROMPTS_DIR", (tmp.path() + "/none").c_str());
    Fixture f;
    EXPECT_EQ(f.handler.Route(base::Background(), " Detect-Characters ", nullptr, withArgs({"pkg"})).error().message(),
              "createCharacterDetectionCommand: prompt registry initialization failed at " + tmp.path() +
                  "/none: registry path does not exist: " + tmp.path() + "/none");
    // The factory was called although the route failed, so the registry error came after the
    // default provider had been created.
    EXPECT_EQ(f.factory->op, "ollama") << "the provider check runs first";
    // Both checks would fail here; the provider error is the one reported, which fixes their
    // order.
    EXPECT_EQ(f.handler
                  .Route(base::Background(), "detect-characters", nullptr,
                         withArgs({"--provider", "openai-codex", "--api-key", "sk-1", "pkg"}))
                  .error()
                  .message(),
              "createCharacterDetectionCommand: provider initialization failed: unsupported provider type: "
              "openai-codex");
  }
  // PROMPT_TREE_DIR must name a prompt tree that loads, or the route fails before there is a
  // command to run.
  common::ScopedEnv env("ZARNU_PROMPTS_DIR", PROMPT_TREE_DIR);
  Fixture f;
  base::Result<std::shared_ptr<commands::Command>> cmd =
      f.handler.Route(base::Background(), "detect-characters", nullptr, withArgs({"pkg"}));
  // ASSERT rather than EXPECT, because the command is dereferenced next.
  ASSERT_TRUE(cmd.ok()) << cmd.error().message();
  commands::CommandOptions plain;
  EXPECT_EQ((*cmd)->Execute(base::Background(), plain).message(), "character detection requires screenplay path");
  commands::CommandOptions json;
  json.JSON = true;
  // Capture has to start before Execute. GetCapturedStdout ends it, and the returned error is
  // checked only after that. The expected text has no final newline.
  testing::internal::CaptureStdout();
  base::Error err = (*cmd)->Execute(base::Background(), json);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\n  \"error\": \"Screenplay path not provided\"\n}");
  EXPECT_FALSE(err);
}

TEST(DependenciesTest, GuardsAndProductionTable) {
  // No slot is set, so a guarded call must return an error naming its slot instead of calling an
  // empty function.
  commands::Dependencies empty;
  base::Result<std::shared_ptr<providers>> p = empty.MustOpenProvider(base::Background(), "mock", "", "");
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(), "dependency not initialized: OpenProvider");
  EXPECT_EQ(tools::bot::errors::CodeOf(p.error()), 2999);
  EXPECT_EQ(empty.MustOpenRegistry().error().message(), "dependency not initialized: OpenRegistry");
  tools::graph::storage::MemoryStorage store;
  EXPECT_EQ(empty.MustOpenStorage(base::Background(), "p").error().message(),
            "dependency not initialized: OpenStorage");
  EXPECT_EQ(empty.MustSaveScene(base::Background(), store, {}).message(), "dependency not initialized: SaveScene");
  EXPECT_EQ(empty.MustSaveCharacter(base::Background(), store, {}).message(),
            "dependency not initialized: SaveCharacter");
  EXPECT_EQ(empty.MustSaveLocation(base::Background(), store, {}).message(),
            "dependency not initialized: SaveLocation");
  // These return nothing, so there is no error to compare: the calls just have to come back with
  // the slots unset.
  empty.DoPrintScene({});
  empty.DoPrintCharacter({});
  empty.DoPrintLocation({});
  commands::Dependencies injected;
  const base::Error refusal = base::Error::New("disk full");
  injected.SaveCharacter = [&](const base::Context&, tools::graph::storage::Storage&,
                               const tools::bot::CharacterAnalysis&) { return refusal; };
  // SameAs checks that the slot's own error comes back, which a copy of the text inside a wrapper
  // would not satisfy.
  EXPECT_TRUE(injected.MustSaveCharacter(base::Background(), store, {}).SameAs(refusal)) << "returned unchanged";
  int printed = 0;
  injected.PrintLocation = [&](const tools::bot::LocationAnalysis&) { ++printed; };
  injected.DoPrintLocation({});
  EXPECT_EQ(printed, 1);
  injected.PersistObservedInteractions =
      [](const base::Context&, tools::graph::storage::Storage&, const std::string& story, const std::string& path,
         const tools::bot::SceneAnalysis&) -> base::Result<std::vector<tools::bot::SceneRelationship>> {
    tools::bot::SceneRelationship r;
    // Joins both strings in order, so swapped or dropped arguments would show in from_name.
    r.from_name = story + "@" + path;
    return std::vector<tools::bot::SceneRelationship>{r};
  };
  base::Result<std::vector<tools::bot::SceneRelationship>> rels =
      injected.MustPersistObservedInteractions(base::Background(), store, "story_1", "p.tolq", {});
  ASSERT_TRUE(rels.ok());
  EXPECT_EQ(rels->at(0).from_name, "story_1@p.tolq");
  // An empty slot isn't an error for this operation, unlike the ones above. Success and failure
  // are both accepted, and only the prefix of a failure is fixed.
  base::Result<std::vector<tools::bot::SceneRelationship>> builtin =
      empty.MustPersistObservedInteractions(base::Background(), store, "story_1", "p.tolq", {});
  if (!builtin.ok()) {
    // rfind with position 0 can match only at the start, so this is a starts-with test.
    EXPECT_EQ(builtin.error().message().rfind("MustPersistObservedInteractions: ", 0), 0u);
  }
  EXPECT_EQ(empty.ResolveDefaultModel("mock"), "mock");
  EXPECT_EQ(empty.ResolveDefaultModel("no-such-provider"), "");
  // A slot that answers with an empty model counts as no answer: the result must equal that of a
  // table without the slot.
  commands::Dependencies blank_slot;
  blank_slot.ResolveModel = [](const std::string&) { return std::string(); };
  EXPECT_EQ(blank_slot.ResolveDefaultModel("deepseek"), empty.ResolveDefaultModel("deepseek"));
  EXPECT_FALSE(empty.ResolveDefaultModel("deepseek").empty()) << "the catalogue's default";
  // Without a key slot the credential resolver answers; mock needs no key.
  base::Result<std::string> key = commands::ResolveProviderAPIKey(nullptr, base::Background(), "mock");
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "");

  std::shared_ptr<commands::Dependencies> deps = NewDependencies();
  // The production slot accepts the name in upper case, while createProvider in the router
  // compares it as typed.
  ASSERT_TRUE(deps->MustOpenProvider(base::Background(), "MOCK", "", "").ok());
  base::Result<std::shared_ptr<providers>> unknown = deps->MustOpenProvider(base::Background(), "nope", "k", "");
  EXPECT_EQ(unknown.error().message(), "open provider \"nope\": unknown provider type: nope");
  // Replaces a setting that the dependency table reads from outside itself, so it is set back to a
  // default-constructed store as soon as the lookup has been checked. Otherwise the configured
  // model would remain for later code in the same process.
  tools::bot::SetProviderConfigStore(std::make_shared<tools::bot::ProviderConfigStore>(
      std::map<std::string, tools::bot::ProviderConfigEntry>{{"ollama", {"configured", {}, {}}}}, "x", true));
  EXPECT_EQ(deps->ResolveDefaultModel("ollama"), "configured");
  tools::bot::SetProviderConfigStore(std::make_shared<tools::bot::ProviderConfigStore>());
  common::ScopedEnv env("ZARNU_PROMPTS_DIR", PROMPT_TREE_DIR);
  // The production registry slot takes its directory from the environment, so the override must be
  // in place before this call.
  EXPECT_TRUE(deps->MustOpenRegistry().ok());
}

}  // namespace
}  // namespace tools::botcmd
