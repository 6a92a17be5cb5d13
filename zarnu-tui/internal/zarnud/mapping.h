// The analysis documents that zarnud's analysis detail carries (its
// "analysis" member: the document stored in the package), read into the
// records the detail panes show. Keys are matched exactly and decoded
// strictly, so a key of the wrong JSON type or a repeated key fails the
// whole document; unknown keys (the provenance block) are skipped; an absent
// key leaves its field empty. Pure functions; safe from several threads.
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
// A flat character document; "parse character analysis: ..." on failure.
base::Result<domain::CharacterAnalysis> mapCharacterAnalysis(std::string_view json);
// A flat location document; "parse location analysis: ..." on failure.
base::Result<domain::LocationAnalysis> mapLocationAnalysis(std::string_view json);

}  // namespace tui::zarnud

#endif  // ZARNU_TUI_INTERNAL_ZARNUD_MAPPING_H_
