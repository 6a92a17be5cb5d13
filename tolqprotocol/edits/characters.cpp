/*
 * Creates and deletes characters as edits of the draft that commitStoryDraft passes to a step.
 * Creation settles what depends on the request alone before a draft exists; both operations then
 * read, refuse and stage inside their step. A step can run again on a fresh draft, so it reads
 * index and registry anew and leaves the captured request values unchanged. What the readers
 * return are local copies, and changes to them reach the draft through the staging calls at the
 * end of each step.
 */
#include "tolqprotocol/edits/characters.h"

#include <algorithm>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/edits/aliases.h"
#include "tolqprotocol/edits/identity_staging.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/story/name_rules.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

// The index decides whether a character exists here: a profile file whose id is not listed gives
// the not-indexed error before the profile is read.
base::Result<AliasedCharacter> readAliasedCharacter(const StoryDataDraft* draft, std::string_view id) {
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
  if (!index.ok()) return index.error();
  if (std::find(index->characters.begin(), index->characters.end(), id) == index->characters.end()) {
    return base::Errorf("tolq: character %s is not indexed: %w", id, ErrNotFound());
  }
  base::Result<CharacterProfile> profile = ReadStoryDraftDocument<CharacterProfile>(draft, id);
  if (!profile.ok()) return profile.error();
  base::Result<CharacterRegistry> registry = loadCharacterRegistry(draft);
  if (!registry.ok()) return registry.error();
  return AliasedCharacter{std::move(*registry), std::move(*profile)};
}

// The two template arguments name the documents that hold the id by nature; counted as referrers,
// they would make a registered character block its own deletion.
base::Error refuseReferredCharacter(const StoryDataDraft* draft, std::string_view id) {
  return refuseReferredProfile<CharacterProfile, CharacterRegistry>(draft, "character", id);
}

// The name and appearance checks use the registry and profile passed in, while the scan reads the
// draft, so call this before the removal is staged.
base::Error refuseUndeletableCharacter(const StoryDataDraft* draft, std::string_view id,
                                       const CharacterRegistry& registry, const CharacterProfile& profile) {
  for (const auto& [key, entry] : registry.names) {
    // Names of other origins, such as "observed" and "authored", do not block; DeleteCharacter
    // drops them.
    if (entry.character_id == id && (entry.origin == kOriginParsed || entry.origin == kOriginIntroduced)) {
      return Nonconform("%s holds the %s name %q; the script names it", id, entry.origin, entry.authored);
    }
  }
  if (!profile.appearances.empty()) {
    return base::Errorf("%w: character %s appears in %d scenes", ErrStillReferred(), id,
                        static_cast<int64_t>(profile.appearances.size()));
  }
  return refuseReferredCharacter(draft, id);
}

base::Result<LedgerChange> CreateCharacter(const base::Context& ctx, const std::string& root,
                                           const CharacterCreation& req) {
  // Inside the step this key, not the spelling, decides whether the name is taken.
  base::Result<std::string> key = registrableKey(characterNameRules(), req.name, kOriginObserved);
  if (!key.ok()) return key.error();
  std::vector<std::pair<std::string, std::string>> aliases;  // key, alias
  for (const std::string& a : req.aliases) {
    base::Result<std::string> alias_key = registrableKey(characterNameRules(), a, kOriginAuthored);
    if (!alias_key.ok()) return alias_key.error();
    // With name key "anna", an alias whose key is also "anna" is dropped, since the name's own
    // entry covers it. Aliases that share a key with each other both stay in the list.
    if (*alias_key != *key) aliases.emplace_back(std::move(*alias_key), std::string(base::TrimWhiteSpace(a)));
  }
  if (!ValidateCharacterID(req.id)) return base::Errorf("%w: %q is not a character ID", ErrChanged(), req.id);
  const std::string name(base::TrimWhiteSpace(req.name));
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
    if (!index.ok()) return index.error();
    if (std::find(index->characters.begin(), index->characters.end(), req.id) != index->characters.end()) {
      return base::Errorf("%w: character %s is already indexed", ErrChanged(), req.id);
    }
    // Success is the refusal here: a profile can exist without an index entry. Only not-found lets
    // creation go on, so an unreadable profile is not mistaken for a free id.
    base::Result<CharacterProfile> existing = ReadStoryDraftDocument<CharacterProfile>(draft, req.id);
    if (existing.ok()) return base::Errorf("%w: character %s already has a profile", ErrChanged(), req.id);
    if (!base::Is(existing.error(), ErrNotFound())) return existing.error();
    base::Result<CharacterRegistry> registry = loadCharacterRegistry(draft);
    if (!registry.ok()) return registry.error();
    // Must precede the assignment below, which would otherwise hand another character's name to
    // this one.
    if (auto it = registry->names.find(*key); it != registry->names.end()) {
      return base::Errorf("%w: %q already names %s", ErrChanged(), name, it->second.character_id);
    }
    registry->names[*key] = CharacterNameEntry{req.id, name, std::string(kOriginObserved)};
    index->characters.push_back(req.id);
    CharacterProfile profile;
    profile.id = req.id;
    profile.name = name;
    for (const auto& [alias_key, alias] : aliases) {
      base::Result<bool> added = addAuthoredCharacterName(*registry, profile, alias_key, alias);
      if (!added.ok()) return added.error();
    }
    // Index, registry and profile have to be complete by now, as they are staged together.
    if (base::Error err = stageNewIdentity(ctx, draft, req.id, profile, *index, *registry)) return err;
    return true;
  };
  return commitStoryDraft(ctx, root, step, req.change);
}

base::Result<LedgerChange> DeleteCharacter(const base::Context& ctx, const std::string& root,
                                           const CharacterDeletion& req) {
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    base::Result<AliasedCharacter> read = readAliasedCharacter(draft, req.id);
    if (!read.ok()) return read.error();
    if (base::Error err = refuseUndeletableCharacter(draft, req.id, read->registry, read->profile)) return err;
    base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
    if (!index.ok()) return index.error();
    CharacterRegistry& registry = read->registry;
    // Matching by owner rather than key catches the name and its aliases alike.
    std::erase_if(registry.names, [&](const auto& kv) { return kv.second.character_id == req.id; });
    std::erase(index->characters, req.id);
    // Both documents have already lost the id when they are passed; the profile's removal goes
    // along as a callback.
    if (base::Error err = stageIdentityRemoval(
            ctx, draft, *index, registry, [&] { return RemoveStoryDraftDocument<CharacterProfile>(draft, req.id); })) {
      return err;
    }
    return true;
  };
  return commitStoryDraft(ctx, root, step, req.change);
}

}  // namespace tolq
