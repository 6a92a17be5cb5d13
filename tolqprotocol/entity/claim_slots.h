// The draft commit's checks of this folder's claim files: every object
// appearance and relation candidate file in the commit's scope is decoded,
// validated and checked against its path, and a claim that is not stale is
// checked against the screenplay text (object appearances are grounded in
// their scene's source lines, relation candidates checked against the
// digest and lines of text.fountain, made once per commit).
#ifndef TOLQPROTOCOL_ENTITY_CLAIM_SLOTS_H_
#define TOLQPROTOCOL_ENTITY_CLAIM_SLOTS_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/draft/commit_slots.h"
#include "tolqprotocol/draft/draft.h"

namespace tolq {

// Fills the object-appearance and relation-candidate slots of the draft
// commit; once per process (a second call aborts).
void RegisterEntityClaimSlots();

// The validators behind the two slots, over the names of their folder
// among names ("story/object/appearance/", "story/relation/candidate/";
// other names are skipped), with the commit's evidence. Decoding fails with
// "%w: decode object appearance %s: %v" or "%w: decode relation candidate
// %s: %v", a file under another id with "%w: object appearance ID differs
// from snapshot path %s" or "%w: relation candidate ID differs from
// snapshot path %s"; Validate's errors come unchanged.
base::Error validateObjectAppearanceFiles(StoryDataDraft& draft, const std::vector<std::string>& names,
                                          CommitEvidence& evidence);
base::Error validateRelationCandidateFiles(StoryDataDraft& draft, const std::vector<std::string>& names,
                                           CommitEvidence& evidence);

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_CLAIM_SLOTS_H_
