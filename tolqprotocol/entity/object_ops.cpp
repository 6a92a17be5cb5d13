/*
 * Adds objects to a story and removes them by editing the profile, the story index and the object
 * registry in a single draft. Each operation puts its reads, checks and staging into a step that
 * commitStoryDraft runs, so the three documents change together. Since a step may run again on a
 * fresh draft, it loads its documents from the draft it is given and keeps no results from an
 * earlier run.
 */
#include "tolqprotocol/entity/object_ops.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/object_names.h"
#include "tolqprotocol/entity/profiles.h"

namespace tolq {

base::Result<ObjectRegistry> loadObjectRegistry(const StoryDataDraft* draft) {
  ObjectRegistry registry;
  base::Result<ObjectRegistry> read = ReadStoryDraftDocument<ObjectRegistry>(draft, "");
  if (read.ok()) {
    registry = std::move(*read);
  } else if (!base::Is(read.error(), ErrNotFound())) {
    // Absence alone is forgiven. Treating an unreadable registry as empty would let the next
    // staging overwrite its claims.
    return read.error();
  }
  // The new empty registry passes through here too, so a default-constructed one has to carry the
  // supported version.
  if (base::Error err = registry.Validate()) return err;
  return registry;
}

base::Error checkNewObjectID(const StoryDataDraft* draft, const StoryIndex& index, const ObjectRegistry& registry,
                             std::string_view id) {
  if (!ValidateObjectID(id)) return base::Errorf("%w: %q is not an object ID", ErrChanged(), id);
  if (std::find(index.objects.begin(), index.objects.end(), id) != index.objects.end()) {
    return base::Errorf("%w: proposed object ID already exists", ErrChanged());
  }
  if (registry.Claims(id)) return base::Errorf("%w: proposed object ID is already claimed", ErrChanged());
  // A successful read is the refusal here and ErrNotFound the wanted result. Another error cannot
  // prove that the ID is free, so it goes back to the caller.
  base::Result<ObjectProfile> profile = ReadStoryDraftDocument<ObjectProfile>(draft, id);
  if (profile.ok()) return base::Errorf("%w: proposed object profile already exists", ErrChanged());
  if (!base::Is(profile.error(), ErrNotFound())) return profile.error();
  return base::Error();
}

base::Result<LedgerChange> CreateObject(const base::Context& ctx, const std::string& root, const ObjectCreation& req) {
  // The key depends on the request and not on the draft, so it is worked out once and shared by
  // repeated runs of the step.
  base::Result<std::string> key = registrableKey(objectNameRules(), req.name, kOriginObserved);
  if (!key.ok()) return key.error();
  if (req.identity_kind != "individual" && req.identity_kind != "group") {
    return Nonconform("object identity kind %q is neither individual nor group", req.identity_kind);
  }
  // The display name keeps its case and article: "  The Knife " is stored as "The Knife" under the
  // key "knife".
  const std::string name(base::TrimWhiteSpace(req.name));
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
    if (!index.ok()) return index.error();
    base::Result<ObjectRegistry> registry = loadObjectRegistry(draft);
    if (!registry.ok()) return registry.error();
    // This has to precede the claim and the index entry, since either would make the new ID look
    // taken.
    if (base::Error err = checkNewObjectID(draft, *index, *registry, req.id)) return err;
    // A key that other objects already claim is no obstacle; this object joins their list.
    registry->registerClaim(*key, name, req.id, kOriginObserved);
    index->objects.push_back(req.id);
    ObjectProfile profile;
    profile.schema_version = std::string(kObjectProfileVersion);
    profile.identity_kind = req.identity_kind;
    profile.id = req.id;
    profile.name = name;
    if (base::Error err = stageDecisionDocument(ctx, draft, req.id, profile)) return err;
    if (base::Error err = stageDecisionDocument(ctx, draft, "", *index)) return err;
    if (base::Error err = stageDecisionDocument(ctx, draft, "", *registry)) return err;
    return true;
  };
  return commitStoryDraft(ctx, root, step, req.change);
}

base::Result<LedgerChange> DeleteObject(const base::Context& ctx, const std::string& root, const ObjectDeletion& req) {
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    auto read = readIndexedProfile<ObjectProfile>(
        draft, req.id, [](const StoryIndex& i) -> const std::vector<std::string>& { return i.objects; });
    if (!read.ok()) return read.error();
    // index and profile are names for the parts of *read, which must therefore outlive them. The
    // index is edited through this name and then handed on for staging.
    auto& [index, profile] = *read;
    if (!profile.appearances.empty()) {
      return base::Errorf("%w: object %s appears in %d scenes", ErrStillReferred(), req.id,
                          static_cast<int64_t>(profile.appearances.size()));
    }
    base::Result<ObjectRegistry> registry = loadObjectRegistry(draft);
    if (!registry.ok()) return registry.error();
    // The object's own profile and the registry can name the ID without blocking its deletion, so
    // both paths are worked out for the referral scan to leave aside.
    base::Result<std::string> profile_path = storyDocumentName<ObjectProfile>(draft, req.id);
    base::Result<std::string> registry_path = storyDocumentName<ObjectRegistry>(draft, "");
    if (!profile_path.ok() || !registry_path.ok()) {
      // Both lookups have run by now, so one returned error can report two failures.
      return base::Join(profile_path.ok() ? base::Error() : profile_path.error(),
                        registry_path.ok() ? base::Error() : registry_path.error());
    }
    if (base::Error err = refuseReferredIdentity(draft, "object", req.id, {*profile_path, *registry_path})) return err;
    // The registry and index edits wait until the checks have passed, and they touch loaded copies
    // until staging.
    registry->removeObject(req.id);
    index.objects.erase(std::remove(index.objects.begin(), index.objects.end(), req.id), index.objects.end());
    // The profile's removal is passed as a callback, so stageIdentityRemoval decides when it
    // happens. It captures profile_path by reference and must run before this step returns.
    if (base::Error err = stageIdentityRemoval(ctx, draft, index, *registry, [&] {
          draft->files.erase(*profile_path);
          return base::Error();
        })) {
      return err;
    }
    return true;
  };
  return commitStoryDraft(ctx, root, step, req.change);
}

}  // namespace tolq
