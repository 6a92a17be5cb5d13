#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/session.h"

#include <sys/stat.h>

#include "base/filepath.h"
#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::botcmd::commands {

namespace errors = tools::bot::errors;

base::Result<analysisFlags> parseAnalysisFlags(const std::string& name, const std::vector<std::string>& args) {
  analysisFlags f;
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
  if (f.ReasoningTokens < 0) {
    return errors::NewBotError(errors::kCodeGeneral, "--reasoning-tokens must not be negative");
  }
  f.Positionals = fs.Args();
  return f;
}

std::string resolveBaseDir(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return path;
  return base::filepath::Dir(path);
}

base::Error writeAnalysisJSONText(logging::Writer& w, const std::string& run_id, const std::string& json) {
  std::map<std::string, jsonx::RawValue> doc;
  if (base::Error err = jsonx::Unmarshal(json, &doc)) return base::Errorf("writeAnalysisJSON: unmarshal: %w", err);
  if (!run_id.empty()) {
    base::Result<std::string> quoted = jsonx::Marshal(run_id);
    if (!quoted.ok()) return base::Errorf("writeAnalysisJSON: marshal: %w", quoted.error());
    doc["run_id"] = jsonx::RawValue{*quoted};
  }
  base::Result<std::string> text = jsonx::MarshalIndent(doc, "  ");
  if (!text.ok()) return base::Errorf("writeAnalysisJSON: marshal: %w", text.error());
  text->push_back('\n');
  return w.Write(*text);
}

}  // namespace tools::botcmd::commands
