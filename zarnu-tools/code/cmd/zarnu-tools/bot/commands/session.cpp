/*
 * Turns command arguments into flags, flags into an open session, and an analysis into JSON
 * output. parseAnalysisFlags fills the struct that openAnalysisSession then completes in place
 * with a key and a model. The session it returns owns the provider and storage handles until Close
 * or destruction. The JSON writer is independent of the session and works on already encoded text.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/session.h"

#include <sys/stat.h>

#include "base/filepath.h"
#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::botcmd::commands {

namespace errors = tools::bot::errors;

base::Result<analysisFlags> parseAnalysisFlags(const std::string& name, const std::vector<std::string>& args) {
  analysisFlags f;
  // These locals exist so that --save and --force parse without error; their values are dropped on
  // return.
  bool save = true, force = false;
  base::FlagSet fs(name);
  fs.String("provider", &f.Provider, "ollama", "LLM provider");
  fs.String("model", &f.Model, "", "Model name");
  fs.String("api-key", &f.APIKey, "", "API key");
  fs.Bool("json", &f.JSONOutput, false, "JSON output");
  fs.Bool("verbose", &f.Verbose, false,
          "Verbose output: report each provider call's byte counts, usage, and validation outcome as it happens");
  fs.Bool("save", &save, true, "Save results (use --save=false to disable)");
  fs.Bool("force", &force, false, "Force re-analysis");
  // Command-specific flags are registered by name, so --allow-incomplete given to analyze-scene
  // fails the parse as an unknown flag.
  if (name == "analyze-scene") {
    fs.Int("reasoning-tokens", &f.ReasoningTokens, 0,
           "Turn the model's reasoning on with this thinking budget, added to the output allowance (0, the "
           "default, keeps the model's analysis setting: off on DeepSeek, its own default elsewhere)");
  } else if (name == "analyze-character") {
    fs.Int("reasoning-tokens", &f.ReasoningTokens, 0,
           "Give the ties call this thinking budget (0, the default, keeps the model's analysis setting for all "
           "three calls)");
    fs.Bool("allow-incomplete", &f.AllowIncomplete, false,
            "Analyse the character though scene analysis is missing or stale");
  } else if (name == "analyze-location") {
    fs.Bool("allow-incomplete", &f.AllowIncomplete, false,
            "Analyse the place though scene analysis is missing or stale");
  }
  if (base::Error err = fs.Parse(args)) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to parse " + name + " flags", err);
  }
  // Zero is the default and means no budget was asked for, so only values below it are refused.
  if (f.ReasoningTokens < 0) {
    return errors::NewBotError(errors::kCodeGeneral, "--reasoning-tokens must not be negative");
  }
  f.Positionals = fs.Args();
  return f;
}

void analysisSession::Close() {
  // Resetting each pointer makes a second call harmless, which matters because the destructor
  // calls Close again after an explicit one. Close errors are discarded.
  if (store) (void)store->Close();
  store.reset();
  if (provider) (void)provider->Close();
  provider.reset();
}

base::Result<std::unique_ptr<analysisSession>> openAnalysisSession(const base::Context& ctx, const CommandContext* cc,
                                                                   analysisFlags& flags, const std::string& path) {
  // Both a null context and a context without dependencies fall back to a default set.
  auto deps = cc && cc->Deps ? cc->Deps : std::make_shared<const Dependencies>();
  // Key and model are settled before the provider is opened, which needs both. They are written
  // into the caller's flags, so the caller sees the model actually used.
  if (flags.APIKey.empty()) {
    base::Result<std::string> key = ResolveProviderAPIKey(deps.get(), ctx, flags.Provider);
    if (!key.ok()) return key.error();
    flags.APIKey = *key;
  }
  if (flags.Model.empty()) flags.Model = deps->ResolveDefaultModel(flags.Provider);
  base::Result<std::shared_ptr<providers::Provider>> provider =
      deps->MustOpenProvider(ctx, flags.Provider, flags.APIKey, flags.Model);
  if (!provider.ok()) return base::Errorf("Execute: %w", provider.error());
  base::Result<OpenedStorage> store = deps->MustOpenStorage(ctx, path);
  // No session exists yet whose destructor could close the provider, so this path has to do it.
  if (!store.ok()) {
    (void)(*provider)->Close();
    return base::Errorf("Execute: %w", store.error());
  }
  auto session = std::make_unique<analysisSession>();
  session->deps = deps;
  session->provider = *provider;
  session->store = store->store;
  session->storyID = store->story_id;
  session->baseDir = resolveBaseDir(path);
  // The registry is only constructed here, with the story id from the storage; Execute of the
  // scene command loads it before analysing.
  session->registry = std::make_shared<tools::bot::EntityRegistry>(store->story_id);
  session->analysisStore = tools::bot::AnalysisStore{session->baseDir};
  return session;
}

std::string resolveBaseDir(const std::string& path) {
  struct stat st;
  // With "books/story.tolq" a regular file the result is "books"; the directory "books" gives
  // itself, and so does a path that stat cannot examine.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return path;
  return base::filepath::Dir(path);
}

base::Error writeAnalysisJSONText(logging::Writer& w, const std::string& run_id, const std::string& json) {
  // Raw values carry each member's encoded text through, and the map orders the top-level keys.
  // Input that is not an object fails here.
  std::map<std::string, jsonx::RawValue> doc;
  if (base::Error err = jsonx::Unmarshal(json, &doc)) return base::Errorf("writeAnalysisJSON: unmarshal: %w", err);
  if (!run_id.empty()) {
    base::Result<std::string> quoted = jsonx::Marshal(run_id);
    if (!quoted.ok()) return base::Errorf("writeAnalysisJSON: marshal: %w", quoted.error());
    // This replaces a "run_id" already in the object; with an empty run_id such a member stays as
    // it was. Marshal supplies the quotes and escapes.
    doc["run_id"] = jsonx::RawValue{*quoted};
  }
  base::Result<std::string> text = jsonx::MarshalIndent(doc, "  ");
  if (!text.ok()) return base::Errorf("writeAnalysisJSON: marshal: %w", text.error());
  text->push_back('\n');
  // The text is complete before the single write, so an encoding failure puts nothing out.
  return w.Write(*text);
}

}  // namespace tools::botcmd::commands
