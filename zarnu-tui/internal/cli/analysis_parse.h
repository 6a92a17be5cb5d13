// The analysis documents that `zarnu-tools bot query-analysis ... --json`
// prints, read into the flat records of the detail panes. A document has a
// few members at its top level, the model's answer under "analysis" and,
// for scenes, the answer again under "full_analysis_json"; the same section
// can sit at any of these places, and the documents the tool writes now keep
// their answers under "story", "setting", "casting" and so on. For every
// field the parser tries the paths of its table (analysis_paths.h, shared
// with the daemon's mapping) in order and takes the first that yields
// something; a field no path yields stays empty, which is never an error. The only
// failure is output that is not one JSON object once the text in front of
// it is cut (payload.h), and it is the JSON reader's own error. Pure
// functions; safe from several threads.
#ifndef ZARNU_TUI_INTERNAL_CLI_ANALYSIS_PARSE_H_
#define ZARNU_TUI_INTERNAL_CLI_ANALYSIS_PARSE_H_

#include <string_view>

#include "base/result.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::cli {

base::Result<domain::SceneAnalysis> parseSceneAnalysis(std::string_view output);
base::Result<domain::CharacterAnalysis> parseCharacterAnalysis(std::string_view output);
base::Result<domain::LocationAnalysis> parseLocationAnalysis(std::string_view output);

}  // namespace tui::cli

#endif  // ZARNU_TUI_INTERNAL_CLI_ANALYSIS_PARSE_H_
