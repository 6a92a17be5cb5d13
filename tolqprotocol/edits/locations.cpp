/*
 * Carries out three edits on a story's locations: creating one, replacing its authored aliases and
 * deleting it. Names given by the caller are checked first; then a step function is handed to
 * commitStoryDraft, which runs it on the draft. The step reads the index, profile and registry,
 * changes these copies in memory and stages them only after its own checks have passed. It returns
 * true when it staged something and false when there is nothing to commit. The registry maps each
 * normalised name to one location, so a profile's alias list and the registry have to change
 * together.
 */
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
#include "tolqprotocol/story/names.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

namespace {

// Handed to readIndexedProfile to tell it which list of the index holds the identifiers of this
// kind of profile.
const std::vector<std::string>& indexedLocations(const StoryIndex& index) { return index.locations; }

// The keys and trimmed forms of names registrable as authored location
// aliases, leaving out those whose key is skip.
base::Result<std::vector<std::pair<std::string, std::string>>> authoredLocationNames(
    const std::vector<std::string>& names, std::string_view skip) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& n : names) {
    // The first name that cannot be registered ends the call, so no caller works with a partial
    // list. Two spellings of one key, such as "Vault" and "vault", both stay in the result;
    // addAuthoredLocationName later ignores the second.
    base::Result<std::string> key = registrableKey(locationNameRules(), n, kOriginAuthored);
    if (!key.ok()) return key.error();
    if (*key != skip) out.emplace_back(std::move(*key), std::string(base::TrimWhiteSpace(n)));
  }
  return out;
}

// Registers alias under key as an authored name of profile's location and
// lists it; false when key already names it as "parsed" or "authored".
base::Result<bool> addAuthoredLocationName(LocationRegistry& registry, LocationProfile& profile, const std::string& key,
                                           const std::string& alias) {
  // An entry of another location is a conflict. An entry of this location that is already parsed
  // or authored is left alone, and an "observed" one falls through and is overwritten as authored
  // below.
  if (auto it = registry.names.find(key); it != registry.names.end()) {
    if (it->second.location_id != profile.id) {
      return base::Errorf("%w: %q already names %s", ErrChanged(), alias, it->second.location_id);
    }
    if (it->second.origin == kOriginParsed || it->second.origin == kOriginAuthored) return false;
  }
  registry.names[key] = LocationNameEntry{profile.id, alias, std::string(kOriginAuthored)};
  // Compared by key and not by spelling, so "scullery" is not listed again beside "Scullery".
  const bool listed = std::any_of(profile.authored_aliases.begin(), profile.authored_aliases.end(),
                                  [&](const std::string& a) { return NormalizeName(a) == key; });
  if (!listed) profile.authored_aliases.push_back(alias);
  return true;
}

}  // namespace

base::Error refuseUndeletableLocation(const StoryDataDraft* draft, const LocationRegistry& registry,
                                      std::string_view id) {
  for (const auto& [key, entry] : registry.names) {
    // Only parsed names block here; observed and authored ones are erased together with the
    // location by DeleteLocation.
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
  // An alias equal to the display name must be left out: addAuthoredLocationName would find the
  // "observed" entry of the new name and turn it into an authored alias.
  auto aliases = authoredLocationNames(req.aliases, *key);
  if (!aliases.ok()) return aliases.error();
  const std::string name(base::TrimWhiteSpace(req.name));
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
    if (!index.ok()) return index.error();
    if (base::Error err = checkNewLocationID(draft, *index, req.id)) return err;
    base::Result<LocationRegistry> registry = loadLocationRegistry(draft);
    if (!registry.ok()) return registry.error();
    if (base::Error err = checkNewLocationName(draft, *index, *registry, *key, req.id)) return err;
    // Entered before the aliases are added, so they are checked against a registry that already
    // holds the display name.
    registry->names[*key] = LocationNameEntry{req.id, name, std::string(kOriginObserved)};
    index->locations.push_back(req.id);
    LocationProfile profile;
    profile.id = req.id;
    profile.name = name;
    for (const auto& [alias_key, alias] : *aliases) {
      base::Result<bool> added = addAuthoredLocationName(*registry, profile, alias_key, alias);
      if (!added.ok()) return added.error();
    }
    if (base::Error err = stageNewIdentity(ctx, draft, req.id, profile, *index, *registry)) return err;
    return true;
  };
  return commitStoryDraft(ctx, root, step, req.change);
}

base::Result<LedgerChange> SetLocationAliases(const base::Context& ctx, const std::string& root,
                                              const LocationAliasSet& set) {
  // The display name is not known until the step has read the profile, so here a wanted name equal
  // to it is filtered later, by comparing with own.
  auto wanted = authoredLocationNames(set.aliases, "");
  if (!wanted.ok()) return wanted.error();
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    auto read = readIndexedProfile<LocationProfile>(draft, set.location_id, indexedLocations);
    if (!read.ok()) return read.error();
    LocationProfile& profile = read->second;
    base::Result<LocationRegistry> registry = loadLocationRegistry(draft);
    if (!registry.ok()) return registry.error();
    const std::string own = NormalizeName(profile.name);
    auto isWanted = [&](const std::string& key) {
      return key != own && std::any_of(wanted->begin(), wanted->end(), [&](const auto& w) { return w.first == key; });
    };
    bool changed = false;
    std::vector<std::string> kept;
    for (const std::string& a : profile.authored_aliases) {
      const std::string key = NormalizeName(a);
      if (isWanted(key)) {
        // The listed spelling is kept: asking for "scullery" when "Scullery" is listed changes
        // nothing.
        kept.push_back(a);
        continue;
      }
      changed = true;
      auto entry = registry->names.find(key);
      // Only this location's own authored entry may go. A parsed entry, or one that names another
      // location, stays even though the alias leaves the profile.
      if (entry == registry->names.end() || entry->second.location_id != set.location_id ||
          entry->second.origin != kOriginAuthored) {
        continue;
      }
      // This key is also the display name's, so erasing the entry would leave the location without
      // its own name in the registry. It goes back to "observed" instead.
      if (key == own) {
        entry->second.origin = std::string(kOriginObserved);
      } else {
        registry->names.erase(entry);
      }
    }
    // Must come before the loop below, which appends new aliases to this same list; assigned
    // afterwards, it would discard them.
    profile.authored_aliases = std::move(kept);
    for (const auto& [key, alias] : *wanted) {
      if (key == own) continue;
      base::Result<bool> added = addAuthoredLocationName(*registry, profile, key, alias);
      if (!added.ok()) return added.error();
      changed = changed || *added;
    }
    if (!changed) return false;
    if (base::Error err = StageStoryDocument(ctx, draft, profile.id, profile)) return err;
    if (base::Error err = StageStoryDocument(ctx, draft, "", *registry)) return err;
    return true;
  };
  return commitStoryDraft(ctx, root, step, set.change);
}

base::Result<LedgerChange> DeleteLocation(const base::Context& ctx, const std::string& root,
                                          const LocationDeletion& req) {
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    auto read = readIndexedProfile<LocationProfile>(draft, req.id, indexedLocations);
    if (!read.ok()) return read.error();
    // A reference into read, so the erase below changes the index that is then staged.
    StoryIndex& index = read->first;
    base::Result<LocationRegistry> registry = loadLocationRegistry(draft);
    if (!registry.ok()) return registry.error();
    if (base::Error err = refuseUndeletableLocation(draft, *registry, req.id)) return err;
    // Matches by identifier and not by the profile's alias list, so a name registered without
    // being listed there goes too.
    std::erase_if(registry->names, [&](const auto& kv) { return kv.second.location_id == req.id; });
    std::erase(index.locations, req.id);
    // The profile's removal is passed as a callback, so stageIdentityRemoval decides when it runs.
    // The index and registry it receives no longer mention the location.
    if (base::Error err = stageIdentityRemoval(
            ctx, draft, index, *registry, [&] { return RemoveStoryDraftDocument<LocationProfile>(draft, req.id); })) {
      return err;
    }
    return true;
  };
  return commitStoryDraft(ctx, root, step, req.change);
}

}  // namespace tolq
