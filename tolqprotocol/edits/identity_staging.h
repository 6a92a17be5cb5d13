// The two steps that the character and location edits share: staging a new
// identity's three documents, and the referral scan of an identity about to
// be deleted with its own profile and its registry left out. A draft
// belongs to one caller; these run on its thread.
#ifndef TOLQPROTOCOL_EDITS_IDENTITY_STAGING_H_
#define TOLQPROTOCOL_EDITS_IDENTITY_STAGING_H_

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

// Stages the profile P under id, the story index and the registry R with
// stageDecisionDocument; all three are attempted and the first error in
// that order is returned.
template <Document P, Document R>
base::Error stageNewIdentity(const base::Context& ctx, StoryDataDraft* draft, std::string_view id, const P& profile,
                             const StoryIndex& index, const R& registry) {
  base::Error errs[] = {stageDecisionDocument(ctx, draft, id, profile), stageDecisionDocument(ctx, draft, "", index),
                        stageDecisionDocument(ctx, draft, "", registry)};
  for (base::Error& err : errs) {
    if (err) return err;
  }
  return base::Error();
}

// refuseReferredIdentity with the kind word, leaving out the profile P of id
// and the registry R; the errors of naming those two are joined.
template <Document P, Document R>
base::Error refuseReferredProfile(const StoryDataDraft* draft, std::string_view word, std::string_view id) {
  base::Result<std::string> profile_path = storyDocumentName<P>(draft, id);
  base::Result<std::string> registry_path = storyDocumentName<R>(draft, "");
  if (!profile_path.ok() || !registry_path.ok()) {
    return base::Join(profile_path.ok() ? base::Error() : profile_path.error(),
                      registry_path.ok() ? base::Error() : registry_path.error());
  }
  return refuseReferredIdentity(draft, word, id, {*profile_path, *registry_path});
}

}  // namespace tolq

#endif  // TOLQPROTOCOL_EDITS_IDENTITY_STAGING_H_
