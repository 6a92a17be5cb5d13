/*
 * Looks up one stored analysis by entity type and ID and writes it to the process's standard
 * output. Arguments are checked first, then the store's directory is worked out from the path, and
 * the document read is printed raw or re-indented. No model is called on this path. Failures
 * before the output come back as coded errors, while a document that can't be parsed is still
 * printed.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/queryanalysis.h"

#include <sys/stat.h>

#include "base/filepath.h"
#include "base/flags.h"
#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::botcmd::commands {

namespace errors = tools::bot::errors;

base::Error QueryAnalysisCommand::Execute(const base::Context& ctx, const CommandOptions& /*options*/) {
  std::string provider, api_key, model;
  bool save = true, force = false, verbose = false, json = false;
  base::FlagSet fs("query-analysis");
  fs.String("provider", &provider, "ollama", "LLM provider");
  fs.String("api-key", &api_key, "", "API key");
  fs.String("model", &model, "", "Model name");
  fs.Bool("save", &save, true, "Save results");
  fs.Bool("force", &force, false, "Force re-analysis");
  fs.Bool("verbose", &verbose, false, "Verbose output: report the resolved path and size of the record read");
  fs.Bool("json", &json, false, "JSON output");
  if (base::Error err = fs.Parse(args_)) {
    return errors::NewBotError(errors::kCodeGeneral, "failed to parse flags: " + err.message());
  }
  std::shared_ptr<logging::Logger> log = commandLogger(&cc_, "query-analysis");
  if (verbose) log->SetLevel(logging::Level::kDebug);
  const std::vector<std::string>& pos = fs.Args();
  // Three positional arguments are needed; further ones are ignored.
  if (pos.size() < 3) {
    return errors::NewBotError(errors::kCodeGeneral, "screenplay path, entity type, and entity ID required");
  }
  const std::string& path = pos[0];
  const std::string& type = pos[1];
  const std::string& id = pos[2];
  if (type != "scene" && type != "character" && type != "location" && type != "screenplay") {
    return errors::NewBotError(errors::kCodeGeneral, "invalid entity type: " + type);
  }
  std::string base_dir = path;
  struct stat st;
  // A path to a file stands for its directory: "/work/a.tolq/screenplay.json" gives
  // "/work/a.tolq". When stat fails, the path is kept as given and the read below decides the
  // outcome.
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) base_dir = base::filepath::Dir(path);
  log = log->With({{"entity_type", type}, {"entity_id", id}});
  tools::bot::AnalysisStore store{base_dir};
  base::Result<std::optional<std::string>> stored = store.ReadAnalysisResult(ctx, type, id);
  if (!stored.ok()) {
    return errors::NewBotError(errors::kCodeGeneral, "failed to read analysis result: " + stored.error().message());
  }
  // Two outcomes are kept apart: a failed Result is a read error, while a successful one with an
  // empty optional means nothing is stored.
  if (!stored->has_value()) {
    return errors::NewBotError(errors::kCodeNotFound, base::Sprintf("no analysis found for %s/%s", type, id));
  }
  const std::string& bytes = **stored;
  log->Debug(base::Sprintf("read %d bytes from %s", bytes.size(), base_dir));
  std::shared_ptr<logging::Writer> out = processStdout();
  // The stored bytes go out without being parsed, so even a malformed document reaches the caller
  // unchanged.
  if (json) return out->Write(bytes + "\n");
  tolq::JsonValue value;
  if (base::Error err = jsonx::Unmarshal(bytes, &value)) {
    // Not an error for the command: the raw bytes are printed after the warning, and only a failed
    // write is returned.
    log->Warn(base::Sprintf("Could not parse analysis result as JSON: %v", err));
    return out->Write(bytes + "\n");
  }
  base::Result<std::string> text = jsonx::MarshalIndent(value, "  ");
  if (!text.ok()) return text.error();
  return out->Write(*text + "\n");
}

}  // namespace tools::botcmd::commands
