// A person's edits of a character's names: "/api/dashboard/characters/
// aliases" adds an alias (POST, then re-checks the pending mentions through
// zarnu-tools so that claims naming it can bind) or takes one away
// (DELETE: an introduced name is rejected, an authored one removed), and
// "/api/dashboard/characters/bind-correction" moves one automatically bound
// occurrence to another or a new character. Each change is one story
// change stamped for the person. The binder is set once at route
// registration; the handlers keep no other state. Safe from any thread.
#ifndef ZARNUD_INTERNAL_ROUTES_STORY_CHARACTER_ALIASES_H_
#define ZARNUD_INTERNAL_ROUTES_STORY_CHARACTER_ALIASES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/http.h"

namespace jsonx {
class RecordDesc;
}

namespace zarnud::api {

Endpoint CharacterAliasesHandler();
Endpoint CharacterBindCorrectionHandler();

// A record still bound under a retired name.
struct boundRecord {
  std::string id;          // "id"
  std::string kind;        // "kind": "reference" for a "ref_" id, else "entityAppearance"
  std::string name;        // "name"
  std::string sceneId;     // "sceneId"
  int64_t lineNumber = 0;  // "lineNumber"
  std::string lineText;    // "lineText"

  static const jsonx::RecordDesc& JsonFields();
};

// Loads each record (a reference for a "ref_" id, else an entity
// appearance), in order; the first load error ends it.
base::Result<std::vector<boundRecord>> readBoundRecords(const base::Context& ctx, const std::string& root,
                                                        const std::vector<std::string>& ids);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_STORY_CHARACTER_ALIASES_H_
