// Staging of documents by decisions and identity operations, inside a draft
// they opened themselves, after they made their own checks (grounding,
// vetoes, model evidence, identity checks). Unlike StageStoryDocument,
// stageDecisionDocument refuses no kind and no write class and runs no claim
// check: decided claims, profiles, registries, redirects, stage-one results
// and write-once graph assertions are staged alike (a graph assertion
// already in the draft is replaced; callers that must not overwrite one test
// the draft for its path first). The bytes are prepared as a document save
// prepares them. Also the small pieces that identity deletions share:
// naming a document in the draft, reading a profile that must be indexed,
// staging the removal, and the referral scan.
//
// A draft belongs to one caller; these functions run on its thread.
//
//   if (base::Error err = tolq::stageDecisionDocument(ctx, draft, id, profile)) return err;
#ifndef TOLQPROTOCOL_ENTITY_DECISION_STAGING_H_
#define TOLQPROTOCOL_ENTITY_DECISION_STAGING_H_

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/store/prepare.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

// The path of T's document under key in the draft's files: the key's check
// and "%w: %s is outside the Stage 1 snapshot" (ErrWriteClass()) with the
// kind; an unregistered type gives the registry's error.
template <Document T>
base::Result<std::string> storyDocumentName(const StoryDataDraft* draft, std::string_view key) {
  if (base::Error err = writable(draft)) return err;
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  return internal::draftDocumentName(draft->root, key, *reg);
}

// Stages doc at key: the registration, the key, the snapshot path rule, the
// top-level keys the draft's earlier copy preserved, then the bytes as a
// save prepares them (stamped, validated, two-space indented JSON) under the
// kind's own write class. On an error the draft is unchanged.
template <Document T>
base::Error stageDecisionDocument(const base::Context& ctx, StoryDataDraft* draft, std::string_view key, const T& doc) {
  if (base::Error err = writable(draft)) return err;
  base::Result<Registration> reg = Lookup<T>();
  if (!reg.ok()) return reg.error();
  base::Result<std::string> path = internal::draftDocumentName(draft->root, key, *reg);
  if (!path.ok()) return path.error();
  KeySet preserved;
  if (draft->files.count(*path) != 0) {
    base::Result<T> earlier = ReadStoryDraftDocument<T>(draft, key);
    if (!earlier.ok()) return earlier.error();
    preserved = preservedSet(*earlier);
  }
  base::Result<std::string> bytes = prepare(ctx, reg->write_class, key, &doc, preserved, *reg);
  if (!bytes.ok()) return bytes.error();
  draft->files[*path] = std::move(*bytes);
  return base::Error();
}

// Picks one identity list of the story index.
using IndexList = std::function<const std::vector<std::string>&(const StoryIndex&)>;

// The draft's story index and the profile P under id, which must be listed
// in the index's list that pick selects; a profile read error, or
// ErrNotFound() when id is not listed, as "%s: %w" with id. An index read
// error is returned unchanged.
template <Document P>
base::Result<std::pair<StoryIndex, P>> readIndexedProfile(const StoryDataDraft* draft, std::string_view id,
                                                          const IndexList& pick) {
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
  if (!index.ok()) return index.error();
  base::Result<P> profile = ReadStoryDraftDocument<P>(draft, id);
  if (!profile.ok()) return base::Errorf("%s: %w", id, profile.error());
  const std::vector<std::string>& listed = pick(*index);
  if (std::find(listed.begin(), listed.end(), id) == listed.end()) return base::Errorf("%s: %w", id, ErrNotFound());
  return std::make_pair(std::move(*index), std::move(*profile));
}

// Stages index, then registry, with stageDecisionDocument, then runs remove
// (which takes the profile out of the draft); the first error.
template <Document R>
base::Error stageIdentityRemoval(const base::Context& ctx, StoryDataDraft* draft, const StoryIndex& index,
                                 const R& registry, const std::function<base::Error()>& remove) {
  if (base::Error err = stageDecisionDocument(ctx, draft, "", index)) return err;
  if (base::Error err = stageDecisionDocument(ctx, draft, "", registry)) return err;
  return remove();
}

// The referral scan of an identity about to be deleted: every draft file
// other than the story index and the ignored paths whose path or bytes
// contain id, and every carried asset whose path contains it. Refuses with
// "%w: %d story documents refer to %s %s: %s" (ErrStillReferred()): the
// count, the kind word, id and the first 20 referring paths, sorted, joined
// by ", ".
base::Error refuseReferredIdentity(const StoryDataDraft* draft, std::string_view word, std::string_view id,
                                   const std::vector<std::string>& ignored);

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_DECISION_STAGING_H_
