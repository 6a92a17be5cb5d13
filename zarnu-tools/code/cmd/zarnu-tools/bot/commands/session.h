// What the single-entity analyses share: their flags (one flag set named
// after the command, with the command-specific flags only where they
// belong), the package directory of a path, and the printing of an analysis
// as indented JSON with the run id. Main thread only.
//
//   base::Result<analysisFlags> f = parseAnalysisFlags("analyze-location", args);
//   writeAnalysisJSON(*out, RunID(), analysis);
#ifndef TOOLS_BOTCMD_COMMANDS_SESSION_H_
#define TOOLS_BOTCMD_COMMANDS_SESSION_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/flags.h"
#include "base/format.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/entityregistry.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::botcmd::commands {

// The parsed flags of one single analysis; --save and --force are accepted
// and not kept.
struct analysisFlags {
  std::string Provider = "ollama";
  std::string Model;
  std::string APIKey;
  bool JSONOutput = false;
  bool Verbose = false;
  int64_t ReasoningTokens = 0;
  bool AllowIncomplete = false;
  // The positional arguments left by the parse.
  std::vector<std::string> Positionals;
};

// The flags of name parsed from args. Errors: 2999 "failed to parse %s
// flags" with the parser's error as cause, 2999 "--reasoning-tokens must not
// be negative".
base::Result<analysisFlags> parseAnalysisFlags(const std::string& name, const std::vector<std::string>& args);

// What one single analysis works with; Close releases the storage, then the
// provider (also on destruction).
struct analysisSession {
  std::shared_ptr<const Dependencies> deps;
  std::shared_ptr<providers::Provider> provider;
  std::shared_ptr<storage::Storage> store;
  std::string storyID;
  std::string baseDir;
  std::shared_ptr<tools::bot::EntityRegistry> registry;
  tools::bot::AnalysisStore analysisStore;

  analysisSession() = default;
  analysisSession(const analysisSession&) = delete;
  analysisSession& operator=(const analysisSession&) = delete;
  ~analysisSession() { Close(); }
  void Close();
};

// Opens the provider and the package's storage under ctx, filling an empty
// key and model of flags first (the key resolver's failure unwrapped).
// Opening failures are wrapped "Execute: %w"; a failed storage closes the
// provider.
base::Result<std::unique_ptr<analysisSession>> openAnalysisSession(const base::Context& ctx, const CommandContext* cc,
                                                                   analysisFlags& flags, const std::string& path);

// The path when it cannot be examined or is a directory; else its parent.
std::string resolveBaseDir(const std::string& path);

// The encoded object with "run_id" set (when run_id is not empty), written
// indented by two spaces in sorted key order with a final newline.
base::Error writeAnalysisJSONText(logging::Writer& w, const std::string& run_id, const std::string& json);

// value as JSON with the run id. Errors: "writeAnalysisJSON: marshal: %w",
// "writeAnalysisJSON: unmarshal: %w" (not a JSON object), or the write's.
template <class T>
base::Error writeAnalysisJSON(logging::Writer& w, const std::string& run_id, const T& value) {
  base::Result<std::string> json = jsonx::Marshal(value);
  if (!json.ok()) return base::Errorf("writeAnalysisJSON: marshal: %w", json.error());
  return writeAnalysisJSONText(w, run_id, *json);
}

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_SESSION_H_
