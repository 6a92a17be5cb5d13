// Where each field of the detail records is read from in a stored analysis
// document: one table per kind (scene, character, location) that lists, for
// every field, the places to try in order and how each is read. The tool's
// query output (analysis_parse.h) and the daemon's analysis detail
// (zarnud/mapping.h) both carry the stored document and both read it
// through these tables, so the two can never disagree about a document.
//
// A table holds the paths of the documents with the model's answer under
// "analysis" and "full_analysis_json", then the paths of the documents the
// tool writes now, whose answers sit under "story", "setting", "casting"
// and so on (for scenes: "speaking_characters", "pacing" and the top-level
// "title"). The tables are constants; the functions are pure and safe from
// several threads.
//
//   cli::FillLocationAnalysis(doc, &analysis);  // fills the fields still empty
#ifndef ZARNU_TUI_INTERNAL_CLI_ANALYSIS_PATHS_H_
#define ZARNU_TUI_INTERNAL_CLI_ANALYSIS_PATHS_H_

#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/story/json_value.h"
#include "zarnu-tui/internal/cli/payload.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::cli {

// One place of a document a field may come from, and how it is read there
// (the path readers of payload.h).
struct AnalysisSource {
  enum class Reader {
    kString,       // nestedString; for a list field, the text as a list of one item
    kStringList,   // nestedStringList
    kNames,        // nestedNameList
    kObjectField,  // nestedObjectFieldList with member
    kObjectPairs,  // nestedObjectPairList with member, second and separator
    kSplitString,  // splitDelimitedString of the nestedString
  };
  Reader reader;
  JsonPath path;
  std::string_view member, second, separator;
};

// A field of Record and its places, tried in order: the first that yields
// a non-empty text or list gives the field. Exactly one of text and list is
// set; a text field's places are all kString.
template <class Record>
struct AnalysisField {
  std::string_view name;  // the document's word for it, for tests
  std::string Record::*text = nullptr;
  std::vector<std::string> Record::*list = nullptr;
  std::vector<AnalysisSource> sources;
};

// The three tables.
const std::vector<AnalysisField<domain::SceneAnalysis>>& SceneAnalysisFields();
const std::vector<AnalysisField<domain::CharacterAnalysis>>& CharacterAnalysisFields();
const std::vector<AnalysisField<domain::LocationAnalysis>>& LocationAnalysisFields();

// Fills each field of the record that is still empty from the document by
// its table; a field no place yields stays empty.
void FillSceneAnalysis(const tolq::JsonObject& doc, domain::SceneAnalysis* record);
void FillCharacterAnalysis(const tolq::JsonObject& doc, domain::CharacterAnalysis* record);
void FillLocationAnalysis(const tolq::JsonObject& doc, domain::LocationAnalysis* record);

}  // namespace tui::cli

#endif  // ZARNU_TUI_INTERNAL_CLI_ANALYSIS_PATHS_H_
