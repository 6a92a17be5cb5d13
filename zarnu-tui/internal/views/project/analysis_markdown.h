// The three analysis documents of the project screen's detail panes, as
// Markdown built from the analysis records and the list rows alone, and the
// tests of whether an analysis record holds anything at all. Values are
// written as they are stored: untrimmed and without Markdown escaping, so
// asterisks around a word in a summary show as emphasis. A value is blank
// when it is empty after trimming white space; a list is empty when it has
// no items, and an item that is itself empty is still written. Stateless
// and safe from several threads.
#ifndef ZARNU_TUI_INTERNAL_VIEWS_PROJECT_ANALYSIS_MARKDOWN_H_
#define ZARNU_TUI_INTERNAL_VIEWS_PROJECT_ANALYSIS_MARKDOWN_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "zarnu-tui/internal/domain/types.h"

namespace tui::project {

// The scene document: "### Scene Analysis", the heading and scene number
// lines, the summary, then the Narrative, Structure, Technical, Characters,
// Continuity, Evaluation and Symbolism sections that have something to show.
std::string sceneAnalysisMarkdown(const domain::SceneSummary& scene, const domain::SceneAnalysis& analysis);

// The character document: the name, "### Character Analysis", the figures,
// then summary, arc, turning points, profile, narrative role, traits,
// vulnerabilities, goals, conflicts, dialogue, relationships and themes.
std::string characterAnalysisMarkdown(const domain::CharacterSummary& character,
                                      const domain::CharacterAnalysis& analysis);

// The location document: "### Location Analysis", the name and figures, then
// summary, atmosphere, narrative role and symbols.
std::string locationAnalysisMarkdown(const domain::LocationSummary& location, const domain::LocationAnalysis& analysis);

// Whether a scene analysis (null: none) has any string that is not blank or
// any list that is not empty.
bool hasSceneAnalysisContent(const domain::SceneAnalysis* analysis);
// Whether a character analysis (null: none) has a summary, an arc or a
// narrative role that is not blank, or any traits. A record with only goals
// counts as empty.
bool hasCharacterAnalysisContent(const domain::CharacterAnalysis* analysis);
// Whether a location analysis (null: none) has a summary, an atmosphere or a
// narrative role that is not blank, or any symbols. A record with only an
// environment counts as empty.
bool hasLocationAnalysisContent(const domain::LocationAnalysis* analysis);

// The building blocks, each appending to doc:
// "- **label:** value\n" when value is not blank.
void writeField(std::string& doc, std::string_view label, std::string_view value);
// "- **label:** " and the items joined by ", " when the list is not empty.
void writeSliceField(std::string& doc, std::string_view label, const std::vector<std::string>& items);
// "\n##### title\n\n" and "- item\n" per item when the list is not empty.
void writeListSection(std::string& doc, std::string_view title, const std::vector<std::string>& items);
// tmpl with its one "%s" replaced by value, when value is not blank.
void writeIfPresent(std::string& doc, std::string_view tmpl, std::string_view value);
// Whether any of the values is not blank.
bool hasAny(std::initializer_list<std::string_view> values);

}  // namespace tui::project

#endif  // ZARNU_TUI_INTERNAL_VIEWS_PROJECT_ANALYSIS_MARKDOWN_H_
