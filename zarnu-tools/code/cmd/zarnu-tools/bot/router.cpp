/*
 * Chooses and builds the command object for a subcommand name. Route normalises the name and
 * compares it with a chain of literals. A plain branch fills a context through commandContext and
 * cannot fail, while a guarded branch first goes through buildCommandContext, which calls
 * createProvider, closes the result, loads a prompt registry and then fills the same kind of
 * context. RouteNames is a separate list that feeds the unknown-name error, so a new subcommand
 * needs an entry there as well as a branch in Route. The body of the detect-characters command
 * stands at the end.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/router.h"

#include <functional>
#include <map>

#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allentities.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allscenes.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/binding.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/bindpending.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/characterjourney.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/coveragereport.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/dumpprompt.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/extractentities.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/extractrelations.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/premise.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/queryanalysis.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1audit.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/stage1extractscene.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/staleness.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/synthesizerelationships.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/output/output.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/singleanalysis.h"
#include "zarnu-tools/code/src/bot/promptdir.h"

namespace tools::botcmd {

namespace {

using CommandResult = base::Result<std::shared_ptr<commands::Command>>;

// Folds ASCII letters only and leaves other bytes as they are, so the result doesn't depend on the
// locale: "  SUGGEST " becomes "suggest".
std::string normalizeName(std::string_view name) {
  std::string s(base::TrimWhiteSpace(name));
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The value after the first occurrence of flag that has a token after it.
std::string flagValue(const std::vector<std::string>& args, std::string_view flag) {
  // The bound is written i + 1 < size because size() - 1 would wrap round on an empty vector. The
  // last token is therefore not tested as a flag: in {"pkg", "--provider"} only "pkg" is compared.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  // Absent and explicitly empty look the same here; a caller that must tell them apart asks
  // hasFlagWithValue.
  return "";
}

// Uses the same bound as flagValue, so a true result means that flagValue returns a real token,
// even if that token is empty.
bool hasFlagWithValue(const std::vector<std::string>& args, std::string_view flag) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return true;
  }
  return false;
}

// Expects the name already normalised, since it is printed as given.
base::Error unknownSubcommand(const std::string& name) {
  std::string expected;
  // The separator goes in front of each name but the first, because expected is empty only on the
  // first pass.
  for (const std::string& n : RouteNames()) expected += (expected.empty() ? "" : ", ") + n;
  return base::Errorf("unknown subcommand: %s (expected: %s)", name, expected);
}

}  // namespace

// The order is visible to users: unknownSubcommand prints the names as they stand here, and the
// router test compares that text in full.
const std::vector<std::string>& RouteNames() {
  // Built on the first call and never deleted, so the returned reference stays valid even while
  // static objects are being destroyed at exit.
  static const auto* names = new std::vector<std::string>{
      "stage1-extract-scene",
      "stage1-case-coverage",
      "stage1-presence-audit",
      "analyze-scene",
      "analyze-character",
      "analyze-location",
      "extract-entities",
      "extract-relations",
      "analyze-all-scenes",
      "analyze-all-characters",
      "analyze-all-locations",
      "detect-characters",
      "query-analysis",
      "coverage-report",
      "premise",
      "staleness",
      "binding",
      "bind-pending",
      "analyze-character-journey",
      "synthesize-relationships",
      "dump-prompt",
  };
  return *names;
}

// Stores the collaborators without opening or checking anything. build_ keeps its default value
// until setBuild is called, and it is handed over while a command is constructed, so setBuild
// belongs before Route.
CommandHandler::CommandHandler(std::shared_ptr<config::ProviderFactory> provider_factory,
                               std::shared_ptr<config::RegistryFactory> registry_factory,
                               std::shared_ptr<const commands::Dependencies> deps,
                               std::shared_ptr<logging::Logger> logger, std::shared_ptr<logging::Writer> err_out)
    : providerFactory_(std::move(provider_factory)),
      registryFactory_(std::move(registry_factory)),
      deps_(std::move(deps)),
      logger_(std::move(logger)),
      errOut_(std::move(err_out)) {}

// Shared by plain and guarded routes. It has no failure path: a null writer or error writer is
// passed on as it is, and only the logger gets a substitute.
commands::CommandContext CommandHandler::commandContext(std::shared_ptr<logging::Writer> writer) const {
  commands::CommandContext cc;
  cc.Writer = std::move(writer);
  // The default is looked up on each call, not when the handler is constructed, so a context gets
  // the logger that is the default at that moment.
  cc.Logger = logger_ ? logger_ : logging::Default();
  cc.ErrWriter = errOut_;
  cc.Deps = deps_;
  return cc;
}

// The order of the checks decides which error is seen: with an unsupported provider and a missing
// prompt directory, the provider error is returned and the registry is not looked at.
base::Result<commands::CommandContext> CommandHandler::buildCommandContext(const base::Context& ctx,
                                                                           std::shared_ptr<logging::Writer> writer,
                                                                           const commands::CommandOptions& options) {
  base::Result<std::shared_ptr<config::providers::Provider>> provider = createProvider(ctx, options);
  if (!provider.ok()) return base::Errorf("provider initialization failed: %w", provider.error());
  // The provider was a check only; let it go now.
  (void)(*provider)->Close();
  const config::PromptDirSearch search = config::searchPromptRegistryPath(config::ProcessPromptDirInputs());
  // Starts as the path the search returned, so a failure to obtain the embedded tree still reports
  // that path; it is replaced only once the embedded directory is known.
  std::string dir = search.path;
  if (!search.found) {
    // No prompt directory is installed where the search looks: the commands
    // then read the embedded prompts that the prompt opener materialises, so
    // that tree is the one to check.
    base::Result<std::string> embedded = tools::bot::EmbeddedPromptsDir();
    if (!embedded.ok()) return base::Errorf("prompt registry initialization failed at %s: %w", dir, embedded.error());
    dir = *embedded;
  }
  // Only success or failure counts here. The loaded registry isn't put into the context and is
  // dropped when this method returns.
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> registry = registryFactory_->LoadRegistry(ctx, dir);
  if (!registry.ok()) return base::Errorf("prompt registry initialization failed at %s: %w", dir, registry.error());
  return commandContext(std::move(writer));
}

// Works in a fixed order: name, key, model, then the factory call. The arguments are scanned as a
// flat list of tokens, so flags may stand before or after the package path, and the first usable
// occurrence of a repeated flag wins.
base::Result<std::shared_ptr<config::providers::Provider>> CommandHandler::createProvider(
    const base::Context& ctx, const commands::CommandOptions& options) {
  const std::vector<std::string>& args = options.Args;
  // A trailing --provider with no token after it falls back to ollama, while an explicit empty
  // value stays empty and matches no branch below. The value is compared as typed, unlike the
  // subcommand name, so "OpenAI" is unsupported.
  std::string name = hasFlagWithValue(args, "--provider") ? flagValue(args, "--provider") : "ollama";
  std::string key = flagValue(args, "--api-key");
  // An --api-key with an empty value counts as no key. The resolver is asked before the name is
  // checked and also for ollama, lmstudio and mock, whose factory calls take no key, so a resolver
  // error comes ahead of "unsupported provider type".
  if (key.empty()) {
    base::Result<std::string> resolved = commands::ResolveProviderAPIKey(deps_.get(), ctx, name);
    if (!resolved.ok()) return base::Errorf("resolve %s API key: %w", name, resolved.error());
    key = *resolved;
  }
  const std::string model = flagValue(args, "--model");
  config::ProviderFactory& f = *providerFactory_;
  // Preset to the error for a name that no branch handles; each branch that creates a provider
  // overwrites it.
  config::ProviderResult p = base::Errorf("unsupported provider type: %s", name);
  if (name == "ollama") {
    // The two local servers take a base address where the hosted providers take the key.
    p = f.CreateOllama(ctx, "http://localhost:11434", model);
  } else if (name == "lmstudio") {
    p = f.CreateLMStudio(ctx, "http://localhost:1234", model);
  } else if (name == "openai") {
    p = f.CreateOpenAI(ctx, key, model);
  } else if (name == "anthropic") {
    p = f.CreateAnthropic(ctx, key, model);
  } else if (name == "claude-ai") {
    p = f.CreateClaudeAI(ctx, key, model);
  } else if (name == "mistral") {
    p = f.CreateMistral(ctx, key, model);
  } else if (name == "groq") {
    p = f.CreateGroq(ctx, key, model);
  } else if (name == "deepseek") {
    p = f.CreateDeepseek(ctx, key, model);
  } else if (name == "openrouter") {
    p = f.CreateOpenRouter(ctx, key, model);
  } else if (name == "mock") {
    // Returns at once because this factory call takes no arguments and yields the provider itself,
    // with no result to test. A --model value is ignored here.
    return f.CreateMock();
  } else {
    // Hands back the preset error as it is, without the "create ... provider" prefix that marks a
    // failed factory call.
    return p;
  }
  if (!p.ok()) return base::Errorf("create %s provider: %w", name, p.error());
  return p;
}

// Constructs the command but doesn't run it; the caller calls Execute. Only the name is
// normalised, and options.Args is passed on as received. The branches are exact matches on
// distinct names, so their order has no effect on the result.
base::Result<std::shared_ptr<commands::Command>> CommandHandler::Route(const base::Context& ctx,
                                                                       std::string_view raw_name,
                                                                       std::shared_ptr<logging::Writer> writer,
                                                                       const commands::CommandOptions& options) {
  const std::string name = normalizeName(raw_name);
  // A guarded route: the checks, then the command over the context.
  auto guarded =
      [&](const char* step,
          const std::function<std::shared_ptr<commands::Command>(commands::CommandContext)>& make) -> CommandResult {
    // The lambda captures by reference, which holds because guarded runs it before Route returns.
    // The writer is copied into the context, so Route's own pointer stays intact.
    base::Result<commands::CommandContext> cc = buildCommandContext(ctx, writer, options);
    // The step name becomes the outermost prefix, as in "createQueryAnalysisCommand: provider
    // initialization failed: ...". The tests compare this text, so renaming a step changes visible
    // output.
    if (!cc.ok()) return base::Errorf("%s: %w", step, cc.error());
    return make(std::move(*cc));
  };
  if (name == "binding") {
    // The derived pointer is turned into a base pointer first, so that the result is built from
    // exactly its value type.
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::BindingCommand>(commandContext(writer), options.Args));
  }
  // The analyze-all runs: plain contexts.
  if (name == "analyze-all-scenes") {
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::AnalyzeAllScenesCommand>(commandContext(writer), options.Args));
  }
  if (name == "analyze-all-characters") {
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::AnalyzeAllCharactersCommand>(commandContext(writer), options.Args));
  }
  if (name == "analyze-all-locations") {
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::AnalyzeAllLocationsCommand>(commandContext(writer), options.Args));
  }
  if (name == "query-analysis") {
    return guarded("createQueryAnalysisCommand", [&](commands::CommandContext cc) {
      return std::make_shared<commands::QueryAnalysisCommand>(std::move(cc), options.Args);
    });
  }
  // Stage-one extraction, its audits and the pending binding.
  if (name == "extract-entities") {
    // The publishing function is passed in as an argument, next to the build identity, so the
    // command gets both from the router rather than from the dependency table.
    return std::shared_ptr<commands::Command>(std::make_shared<commands::ExtractEntitiesCommand>(
        commandContext(writer), options.Args, build_, tools::bot::stage1::PublishStageOneSceneClaims));
  }
  if (name == "extract-relations") {
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::ExtractRelationsCommand>(commandContext(writer), options.Args));
  }
  if (name == "bind-pending") {
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::BindPendingCommand>(commandContext(writer), options.Args));
  }
  if (name == "stage1-extract-scene") {
    // Together with extract-entities, this is the other route that receives build_.
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::StageOneExtractSceneCommand>(commandContext(writer), options.Args, build_));
  }
  if (name == "stage1-case-coverage") {
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::StageOneCaseCoverageCommand>(commandContext(writer), options.Args));
  }
  if (name == "stage1-presence-audit") {
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::StageOnePresenceAuditCommand>(commandContext(writer), options.Args));
  }
  // The single analyses: guarded contexts, through the wrappers.
  if (name == "analyze-scene") {
    return guarded("createSceneAnalysisCommand", [&](commands::CommandContext cc) {
      return std::make_shared<sceneAnalysisCommand>(std::move(cc), options.Args);
    });
  }
  if (name == "analyze-character") {
    return guarded("createCharacterAnalysisCommand", [&](commands::CommandContext cc) {
      return std::make_shared<characterAnalysisCommand>(std::move(cc), options.Args);
    });
  }
  if (name == "analyze-location") {
    return guarded("createLocationAnalysisCommand", [&](commands::CommandContext cc) {
      return std::make_shared<locationAnalysisCommand>(std::move(cc), options.Args);
    });
  }
  if (name == "staleness") {
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::StalenessCommand>(commandContext(writer), options.Args));
  }
  if (name == "dump-prompt") {
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::DumpPromptCommand>(commandContext(writer), options.Args));
  }
  if (name == "detect-characters") {
    // No arguments are handed to this command, so its Execute gives the same answer whatever path
    // the user typed. The guarded checks still run first and can fail before that answer appears.
    return guarded("createCharacterDetectionCommand", [](commands::CommandContext cc) {
      return std::make_shared<characterDetectionCommand>(std::move(cc));
    });
  }
  // The package-level runs: journeys, relationships, coverage and premise.
  if (name == "coverage-report") {
    // This route and premise get plain contexts, while the journey and relationship routes below
    // need both checks to pass. A missing provider or prompt tree therefore doesn't stop these two
    // at routing time.
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::CoverageReportCommand>(commandContext(writer), options.Args));
  }
  if (name == "premise") {
    return std::shared_ptr<commands::Command>(
        std::make_shared<commands::PremiseCommand>(commandContext(writer), options.Args));
  }
  if (name == "analyze-character-journey") {
    return guarded("createCharacterJourneyCommand", [&](commands::CommandContext cc) {
      return std::make_shared<commands::CharacterJourneyCommand>(std::move(cc), options.Args);
    });
  }
  if (name == "synthesize-relationships") {
    return guarded("createSynthesizeRelationshipsCommand", [&](commands::CommandContext cc) {
      return std::make_shared<commands::SynthesizeRelationshipsCommand>(std::move(cc), options.Args);
    });
  }
  // Reached only when no branch matched. The message carries the normalised name, not the raw
  // input.
  return unknownSubcommand(name);
}

// Reads nothing but the JSON flag. The text goes through a default StdoutWriter rather than the
// writer given to Route, so a caller that passes its own writer won't receive it.
base::Error characterDetectionCommand::Execute(const base::Context& ctx, const commands::CommandOptions& options) {
  if (!options.JSON) return base::Error::New("character detection requires screenplay path");
  const std::map<std::string, std::string> doc{{"error", "Screenplay path not provided"}};
  base::Result<std::string> text = output::JSONFormatter{2}.Format(doc);
  if (!text.ok()) return base::Errorf("character detection: write output: %w", text.error());
  // The error converts to true on failure, so the body runs only when the write went wrong; the
  // empty error returned at the end means success.
  if (base::Error err = output::StdoutWriter{}.Write(ctx, *text)) {
    return base::Errorf("character detection: write output: %w", err);
  }
  return {};
}

}  // namespace tools::botcmd
