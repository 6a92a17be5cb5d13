/*
 * Changes which names belong to a character, keeping two documents in step: the registry, which
 * maps a normalised key to its owner and origin, and the profile's lists of authored and rejected
 * aliases. Each public edit hands a step to commitStoryDraft; the step reads both documents,
 * changes them in memory and stages them together at the end, so an error on the way stages
 * neither. A step that returns false has nothing to commit. Before a name is given up, the draft's
 * bound records are searched, and their presence decides whether the registry entry is erased or
 * stays as "observed".
 */
#include "tolqprotocol/edits/aliases.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/edits/characters.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/name_rules.h"
#include "tolqprotocol/story/names.h"

namespace tolq {

namespace {

constexpr std::string_view kEntityAppearanceFolder = "story/entity/appearance/";
constexpr std::string_view kReferenceFolder = "story/reference/";

// A bound record's id, character and name.
struct boundRecord {
  // Gives the two record types one shape: character_id is an appearance's character_id or a
  // reference's referent_id.
  std::string id, character_id, name;
};

// The bound record of the file at path, if it is one.
base::Result<std::optional<boundRecord>> boundCharacterRecord(const std::string& path, std::string_view bytes) {
  using Out = std::optional<boundRecord>;
  if (!path.ends_with(".json")) return Out();
  if (path.starts_with(kEntityAppearanceFolder)) {
    EntityAppearance a;
    // A file in either claim folder that does not decode fails the whole search, even if it
    // concerns another character. Skipping it could hide a record that still carries the name, and
    // the name would then be erased.
    if (base::Error err = jsonx::Unmarshal(bytes, &a)) return Nonconform("decode %s: %v", path, err);
    if (a.status != "bound") return Out();
    return Out(boundRecord{a.id, a.character_id, a.name});
  }
  if (path.starts_with(kReferenceFolder)) {
    Reference r;
    if (base::Error err = jsonx::Unmarshal(bytes, &r)) return Nonconform("decode %s: %v", path, err);
    // A referent_id is compared with character IDs only when the reference is to an entity; other
    // kinds of referent are passed over.
    if (r.status != "bound" || r.referent_kind != "entity") return Out();
    return Out(boundRecord{r.id, r.referent_id, r.name});
  }
  return Out();
}

}  // namespace

// Reads and decodes every claim file of both folders on each call, so the cost grows with the
// draft. The key must already be normalised, because only the record's name is normalised for the
// comparison.
base::Result<std::vector<std::string>> boundRecordsNamed(const StoryDataDraft* draft, std::string_view character_id,
                                                         std::string_view key) {
  std::vector<std::string> ids;
  for (const auto& [path, bytes] : draft->files) {
    base::Result<std::optional<boundRecord>> record = boundCharacterRecord(path, bytes.str());
    if (!record.ok()) return record.error();
    if (*record && (*record)->character_id == character_id && NormalizeName((*record)->name) == key) {
      ids.push_back((*record)->id);
    }
  }
  // The ids come from two folders, so the order of the walk is not the order of the ids.
  std::sort(ids.begin(), ids.end());
  return ids;
}

base::Error stageAliasDocuments(const base::Context& ctx, StoryDataDraft* draft, const CharacterRegistry& registry,
                                const CharacterProfile& profile) {
  if (base::Error err = StageStoryDocument(ctx, draft, profile.id, profile)) return err;
  return StageStoryDocument(ctx, draft, "", registry);
}

// The caller must pass the key that alias normalises to; it is not checked here. A name the
// character holds under another origin, such as "observed", is raised to "authored" and takes the
// new spelling.
base::Result<bool> addAuthoredCharacterName(CharacterRegistry& registry, CharacterProfile& profile,
                                            const std::string& key, const std::string& alias) {
  if (auto it = registry.names.find(key); it != registry.names.end()) {
    if (it->second.character_id != profile.id) {
      return base::Errorf("%w: %q already names %s", ErrChanged(), alias, it->second.character_id);
    }
    if (it->second.origin == kOriginParsed || it->second.origin == kOriginAuthored) return false;
  }
  registry.names[key] = CharacterNameEntry{profile.id, alias, std::string(kOriginAuthored)};
  // The profile can already list the name while the registry had it as "observed" or not at all.
  // Comparing keys, not spellings, keeps a second form of the same name off the list.
  const bool listed = std::any_of(profile.authored_aliases.begin(), profile.authored_aliases.end(),
                                  [&](const std::string& a) { return NormalizeName(a) == key; });
  if (!listed) profile.authored_aliases.push_back(alias);
  return true;
}

// Does not check who owns the entry, so callers must first make sure that key belongs to
// character_id, or another character's name could be erased. With no bound records the entry goes;
// with one or more it stays as "observed", so those records still find their name. The search runs
// first, so a failed one leaves the registry as it was.
base::Result<std::vector<std::string>> releaseCharacterName(const StoryDataDraft* draft, CharacterRegistry& registry,
                                                            std::string_view character_id, const std::string& key) {
  base::Result<std::vector<std::string>> records = boundRecordsNamed(draft, character_id, key);
  if (!records.ok()) return records.error();
  if (records->empty()) {
    registry.names.erase(key);
  } else if (auto it = registry.names.find(key); it != registry.names.end()) {
    it->second.origin = std::string(kOriginObserved);
  }
  return records;
}

base::Result<LedgerChange> AddCharacterAlias(const base::Context& ctx, const std::string& root,
                                             const CharacterAliasEdit& edit) {
  // The name is checked before any draft is begun, so an unusable one fails without touching the
  // package.
  base::Result<std::string> key = registrableKey(characterNameRules(), edit.alias, kOriginAuthored);
  if (!key.ok()) return key.error();
  const std::string alias(base::TrimWhiteSpace(edit.alias));
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    base::Result<AliasedCharacter> read = readAliasedCharacter(draft, edit.character_id);
    if (!read.ok()) return read.error();
    auto& [registry, profile] = *read;
    base::Result<bool> added = addAuthoredCharacterName(registry, profile, *key, alias);
    // Passes on both an error and a plain false, the latter meaning that the character already had
    // the name and nothing is staged.
    if (!added.ok() || !*added) return added;
    if (base::Error err = stageAliasDocuments(ctx, draft, registry, profile)) return err;
    return true;
  };
  return commitStoryDraft(ctx, root, step, edit.change);
}

// Removals come first, then additions. With authored aliases A and B and a wanted list of B and C,
// A is released, B keeps its place and spelling, and C is appended, all in one change.
base::Result<LedgerChange> SetCharacterAliases(const base::Context& ctx, const std::string& root,
                                               const CharacterAliasSet& set) {
  std::vector<std::pair<std::string, std::string>> wanted;  // key, alias
  for (const std::string& a : set.aliases) {
    base::Result<std::string> key = registrableKey(characterNameRules(), a, kOriginAuthored);
    if (!key.ok()) return key.error();
    wanted.emplace_back(std::move(*key), std::string(base::TrimWhiteSpace(a)));
  }
  auto isWanted = [&](const std::string& key) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == key; });
  };
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    base::Result<AliasedCharacter> read = readAliasedCharacter(draft, set.character_id);
    if (!read.ok()) return read.error();
    auto& [registry, profile] = *read;
    // The display name's key is handled apart throughout the step: it is never kept or added as an
    // alias, and its registry entry is never erased.
    const std::string own = NormalizeName(profile.name);
    bool changed = false;
    std::vector<std::string> kept;
    for (const std::string& a : profile.authored_aliases) {
      const std::string key = NormalizeName(a);
      if (isWanted(key) && key != own) {
        kept.push_back(a);
        continue;
      }
      // Leaving the profile is a change in itself, even when the registry entry below is not
      // touched.
      changed = true;
      auto entry = registry.names.find(key);
      // An entry that is missing, owned by another character or not "authored" is left alone. A
      // "parsed" name, for one, did not come from this list, so dropping the alias must not take
      // it away.
      if (entry == registry.names.end() || entry->second.character_id != set.character_id ||
          entry->second.origin != kOriginAuthored) {
        continue;
      }
      if (key == own) {
        // Goes straight to "observed" without looking for bound records, because
        // releaseCharacterName would erase the entry if there were none and the character would
        // lose its own display name.
        entry->second.origin = std::string(kOriginObserved);
      } else if (base::Result<std::vector<std::string>> r =
                     releaseCharacterName(draft, registry, set.character_id, key);
                 !r.ok()) {
        return r.error();
      }
    }
    // Must wait until the loop over the old list has ended, and must precede the additions, which
    // search this list for duplicates and append to it.
    profile.authored_aliases = std::move(kept);
    for (const auto& [key, alias] : wanted) {
      if (key == own) continue;
      // For a name that was kept and is still "authored" this returns false, so sending the same
      // list again commits nothing. If two wanted names share a key, the first spelling wins,
      // since the second finds the key already authored.
      base::Result<bool> added = addAuthoredCharacterName(registry, profile, key, alias);
      if (!added.ok()) return added.error();
      changed = changed || *added;
    }
    if (!changed) return false;
    if (base::Error err = stageAliasDocuments(ctx, draft, registry, profile)) return err;
    return true;
  };
  return commitStoryDraft(ctx, root, step, set.change);
}

base::Result<AliasRetirement> retireCharacterAlias(const base::Context& ctx, const std::string& root,
                                                   std::string_view origin, const CharacterAliasEdit& edit) {
  // The name is only looked up, so it is normalised without the registrable check. An empty key is
  // refused inside the step.
  const std::string key = NormalizeName(edit.alias);
  AliasRetirement out;
  auto step = [&](StoryDataDraft* draft) -> base::Result<bool> {
    // Starts afresh on each run of the step, so that records found by an earlier run cannot end up
    // in the result.
    out = AliasRetirement();
    base::Result<AliasedCharacter> read = readAliasedCharacter(draft, edit.character_id);
    if (!read.ok()) return read.error();
    auto& [registry, profile] = *read;
    auto entry = registry.names.find(key);
    if (key.empty() || entry == registry.names.end() || entry->second.character_id != edit.character_id ||
        entry->second.origin != origin) {
      return Nonconform("%q is not a %s alias of %s", edit.alias, origin, edit.character_id);
    }
    if (origin == kOriginAuthored) {
      // Removes every spelling that normalises to the key. If none is found, the registry and
      // profile disagree, and the edit stops before staging anything.
      const size_t removed =
          std::erase_if(profile.authored_aliases, [&](const std::string& a) { return NormalizeName(a) == key; });
      if (removed == 0) return Nonconform("%q is not on %s's profile", edit.alias, edit.character_id);
    } else if (std::find(profile.rejected_aliases.begin(), profile.rejected_aliases.end(), key) ==
               profile.rejected_aliases.end()) {
      // Stores the key, not the spelling the person typed, so one entry covers all forms of the
      // name and the search above can prevent duplicates.
      profile.rejected_aliases.push_back(key);
    }
    base::Result<std::vector<std::string>> records = releaseCharacterName(draft, registry, edit.character_id, key);
    if (!records.ok()) return records.error();
    out.records = std::move(*records);
    // Matches what releaseCharacterName just did: the entry was found above, so it survives
    // exactly when there are records.
    out.observed = !out.records.empty();
    if (base::Error err = stageAliasDocuments(ctx, draft, registry, profile)) return err;
    return true;
  };
  base::Result<LedgerChange> change = commitStoryDraft(ctx, root, step, edit.change);
  if (!change.ok()) return change.error();
  // The committed change exists only after commitStoryDraft returns, so it is filled in here and
  // not in the step. When the commit fails, the records gathered are discarded with it.
  out.change = std::move(*change);
  return out;
}

}  // namespace tolq
