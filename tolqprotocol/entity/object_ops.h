// The authored operations on objects: CreateObject adds an object's
// profile, its "objects" entry in the story index and its name claim in the
// object registry; DeleteObject takes all three away again, refused while
// anything else in the story names the object. Both commit one
// "authoredEdit" change through commitStoryDraft, which retries a commit
// that lost a race on a fresh draft. Also the draft helpers the object
// binds of decisions share.
//
//   base::Result<tolq::LedgerChange> c =
//       tolq::CreateObject(ctx, root, {id, "The Knife", "individual", change});
#ifndef TOLQPROTOCOL_ENTITY_OBJECT_OPS_H_
#define TOLQPROTOCOL_ENTITY_OBJECT_OPS_H_

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/entity/object_registry.h"
#include "tolqprotocol/ledger/ledger_records.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

// The input of CreateObject.
struct ObjectCreation {
  std::string id;             // the new "object_" identifier, minted by the caller
  std::string name;           // the display name as typed
  std::string identity_kind;  // "individual" or "group"
  LedgerChange change;        // the change template: identifier, time, actor
};

// The input of DeleteObject.
struct ObjectDeletion {
  std::string id;
  LedgerChange change;
};

// The draft's object registry, validated; a new empty one when the draft
// has none. Read and validation errors are returned.
base::Result<ObjectRegistry> loadObjectRegistry(const StoryDataDraft* draft);

// Whether id is free for a new object, each refusal wrapping ErrChanged():
// "%q is not an object ID", "proposed object ID already exists" (indexed),
// "proposed object ID is already claimed" (a registry claim names it),
// "proposed object profile already exists"; a profile read error other than
// ErrNotFound() is returned unchanged.
base::Error checkNewObjectID(const StoryDataDraft* draft, const StoryIndex& index, const ObjectRegistry& registry,
                             std::string_view id);

// Creates the object. Before any draft opens: the name must be registrable
// under the object rules with origin "observed", the identity kind
// "individual" or "group" ("%w: object identity kind %q is neither
// individual nor group", ErrNotConform()). The edit checks the id, claims
// the key with the trimmed name, lists the id in the index and stages the
// profile, the index and the registry.
base::Result<LedgerChange> CreateObject(const base::Context& ctx, const std::string& root, const ObjectCreation& req);

// Deletes the object: it must be indexed with a readable profile ("%s: %w"),
// have no scene appearances ("%w: object %s appears in %d scenes",
// ErrStillReferred()) and be named by no other story file (the referral
// scan); then its claims and the keys left empty go, the index drops it and
// its profile is removed.
base::Result<LedgerChange> DeleteObject(const base::Context& ctx, const std::string& root, const ObjectDeletion& req);

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_OBJECT_OPS_H_
