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
