#include "tolqprotocol/edits/locations.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/location_verdict.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/edits/identity_staging.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/story/name_rules.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

namespace {

const std::vector<std::string>& indexedLocations(const StoryIndex& index) { return index.locations; }

}  // namespace

base::Error refuseUndeletableLocation(const StoryDataDraft* draft, const LocationRegistry& registry,
                                      std::string_view id) {
  for (const auto& [key, entry] : registry.names) {
    if (entry.location_id == id && entry.origin == kOriginParsed) {
      return Nonconform("%s holds the parsed name %q; the script names it", id, entry.authored);
    }
  }
  return refuseReferredProfile<LocationProfile, LocationRegistry>(draft, "location", id);
}

base::Result<LedgerChange> CreateLocation(const base::Context& ctx, const std::string& root,
                                          const LocationCreation& req) {
  base::Result<std::string> key = registrableKey(locationNameRules(), req.name, kOriginObserved);
  if (!key.ok()) return key.error();
  const std::string name(base::TrimWhiteSpace(req.name));
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
    if (!index.ok()) return index.error();
    if (base::Error err = checkNewLocationID(draft, *index, req.id)) return err;
    base::Result<LocationRegistry> registry = loadLocationRegistry(draft);
    if (!registry.ok()) return registry.error();
    if (base::Error err = checkNewLocationName(draft, *index, *registry, *key, req.id)) return err;
    registry->names[*key] = LocationNameEntry{req.id, name, std::string(kOriginObserved)};
    index->locations.push_back(req.id);
    LocationProfile profile;
    profile.id = req.id;
    profile.name = name;
    if (base::Error err = stageNewIdentity(ctx, draft, req.id, profile, *index, *registry)) return err;
    return true;
  };
  return commitStoryDraft(ctx, root, step, req.change);
}

base::Result<LedgerChange> DeleteLocation(const base::Context& ctx, const std::string& root,
                                          const LocationDeletion& req) {
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    auto read = readIndexedProfile<LocationProfile>(draft, req.id, indexedLocations);
    if (!read.ok()) return read.error();
    StoryIndex& index = read->first;
    base::Result<LocationRegistry> registry = loadLocationRegistry(draft);
    if (!registry.ok()) return registry.error();
    if (base::Error err = refuseUndeletableLocation(draft, *registry, req.id)) return err;
    std::erase_if(registry->names, [&](const auto& kv) { return kv.second.location_id == req.id; });
    std::erase(index.locations, req.id);
    if (base::Error err = stageIdentityRemoval(
            ctx, draft, index, *registry, [&] { return RemoveStoryDraftDocument<LocationProfile>(draft, req.id); })) {
      return err;
    }
    return true;
  };
  return commitStoryDraft(ctx, root, step, req.change);
}

}  // namespace tolq
