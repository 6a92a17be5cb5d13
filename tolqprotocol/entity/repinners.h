// The re-import re-pinning of this folder's records: object appearances
// (the shared appearance body), relation candidates by their evidence
// spans, the last attempt of each stage-one scene result by its scene's
// lines, and, after the walk, the "described" scene appearances of the
// character and object profiles brought in line with the bound appearances
// that are current.
//
// These run inside a draft commit's re-pinning, on the draft's thread.
//
//   tolq::RegisterEntityRepinners();  // once, from the entity model's init
#ifndef TOLQPROTOCOL_ENTITY_REPINNERS_H_
#define TOLQPROTOCOL_ENTITY_REPINNERS_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/draft/repin.h"

namespace tolq {

// Registers the re-pinners of "story/object/appearance/",
// "story/relation/candidate/" and "story/stage1/scene/" and the
// recomputation of described appearances; once per process (a second call
// aborts).
void RegisterEntityRepinners();

// Re-pins the relation candidate at path ("%w: decode %s: %v"): moved with
// its spans, dropped when pending and unmovable, else left stale. Never
// touched.
base::Error repinRelation(Reimport& r, const std::string& path);

// Moves the last attempt of the stage-one result at path ("%w: decode %s:
// %v") to the new text when its scene's lines are unchanged; earlier
// attempts keep their hashes.
base::Error repinLatestAttempt(Reimport& r, const std::string& path);

// For each bound entity or object appearance among r.touched(), once per
// (identity, scene): adds a "described" entry to the profile when a bound
// appearance of that identity on the new text supports the scene, else
// removes it. A profile read error (a missing profile, for one) is returned.
base::Error recomputeAppearances(Reimport& r);

// Whether a bound entity or object appearance of the draft on the new text
// names identity in scene.
bool currentlySupported(const Reimport& r, std::string_view identity, std::string_view scene);

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_REPINNERS_H_
