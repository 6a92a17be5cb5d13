// The analysis documents that zarnud's analysis detail carries (its
// "analysis" member: the document stored in the package), read into the
// records the detail panes show. The flat keys of a document are matched
// exactly and decoded strictly, so one of the wrong JSON type or a repeated
// key fails the whole document; each lands in its field. A field its flat
// key leaves empty is then read from the places of the table the tool's
// query output is read with (cli/analysis_paths.h): the documents the tool
// writes keep their answers in nested members ("story"."summary",
// "setting"."atmosphere", ...). Other keys (the provenance block) are
// skipped; a field nothing yields stays empty. Pure functions; safe from
// several threads.
#ifndef ZARNU_TUI_INTERNAL_ZARNUD_MAPPING_H_
#define ZARNU_TUI_INTERNAL_ZARNUD_MAPPING_H_

#include <string_view>

#include "base/result.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::zarnud {

// A scene document: its sections copied field by field; the speaking and
// non-speaking characters' names, and the non-speaking reasons aligned with
// their names; "estimated_runtime_minutes" and "length_pages" as text
// whatever their JSON kind (numbers in their shortest form, a list or an
// object as its compact JSON). "parse scene analysis: ..." on failure.
base::Result<domain::SceneAnalysis> mapSceneAnalysis(std::string_view json);
// A character document; "parse character analysis: ..." on failure.
base::Result<domain::CharacterAnalysis> mapCharacterAnalysis(std::string_view json);
// A location document; "parse location analysis: ..." on failure.
base::Result<domain::LocationAnalysis> mapLocationAnalysis(std::string_view json);

}  // namespace tui::zarnud

#endif  // ZARNU_TUI_INTERNAL_ZARNUD_MAPPING_H_
