/*
 * Undoes a landed merge of two locations and commits the result as a new split decision.
 * SplitHeadingLocation opens a draft, landedHeadingMerge finds the merge in the ledger and loads
 * the story files as they stood just before it, and applyLocationSplit compares those files with
 * the draft. The old files show what belonged to the retired location, while the draft supplies
 * the documents being changed, so edits made since the merge are largely kept. The steps share one
 * LocationSplitRecord: its ids steer them, and its lists collect what was given back, for the
 * ledger.
 */
#include "tolqprotocol/edits/location_split.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "base/format.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/edits/locations.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/relation/snapshot_file.h"
#include "tolqprotocol/story/name_rules.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

namespace {

constexpr char kRedirectsPath[] = "story/location/redirects.json";
constexpr std::string_view kLocationAppearanceFolder = "story/location/appearance/";
constexpr std::string_view kRelationCandidateFolder = "story/relation/candidate/";

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Removes the retired location's redirect, and doubles as the check that the merge still stands. A
// missing file or table counts as no redirects and so ends in ErrChanged, while a file that does
// not decode is a Nonconform error.
base::Error unretireLocationRedirect(const base::Context& ctx, StoryDataDraft* draft,
                                     const LocationSplitRecord& record) {
  LocationRedirects redirects;
  if (auto it = draft->files.find(kRedirectsPath); it != draft->files.end()) {
    if (base::Error err = jsonx::Unmarshal(it->second.str(), &redirects)) {
      return Nonconform("decode location redirects: %v", err);
    }
  }
  if (!redirects.targets) redirects.targets.emplace();
  std::map<std::string, std::string>& targets = *redirects.targets;
  auto entry = targets.find(record.retired_id);
  // The entry must still lead straight to the canonical location. If loc_b was merged into loc_a
  // but its entry now names loc_c, or is gone, the split is refused instead of overwriting that
  // later decision.
  if (entry == targets.end() || entry->second != record.canonical_id) {
    return base::Errorf("%w: location %s no longer redirects to %s", ErrChanged(), record.retired_id,
                        record.canonical_id);
  }
  targets.erase(entry);
  return stageDecisionDocument(ctx, draft, "", redirects);
}

// The retired profile comes back whole from the old files. The canonical one is read from the
// draft and loses just the aliases it gained from the retired location, so its other later edits
// survive.
base::Error restoreSplitLocationProfiles(const base::Context& ctx, StoryDataDraft* draft, const StoryFileMap& before,
                                         const LocationSplitRecord& record) {
  base::Result<LocationProfile> retired =
      readStoryFileDocument<LocationProfile>(draft->root, before, record.retired_id);
  if (!retired.ok()) return retired.error();
  base::Result<LocationProfile> canonical_before =
      readStoryFileDocument<LocationProfile>(draft->root, before, record.canonical_id);
  if (!canonical_before.ok()) return canonical_before.error();
  if (base::Error err = stageDecisionDocument(ctx, draft, record.retired_id, *retired)) return err;
  base::Result<LocationProfile> canonical = ReadStoryDraftDocument<LocationProfile>(draft, record.canonical_id);
  if (!canonical.ok()) return canonical.error();
  // An alias goes when it is the retired location's name or alias and the canonical profile did
  // not list it before the merge. With retired name "Docks" and alias "Pier", old canonical
  // aliases [Pier] and current ones [Pier, Docks, Quay], Docks is dropped; Pier was there already
  // and Quay is not the retired location's.
  std::erase_if(canonical->authored_aliases, [&](const std::string& alias) {
    const bool retired_name = alias == retired->name || contains(retired->authored_aliases, alias);
    return retired_name && !contains(canonical_before->authored_aliases, alias);
  });
  return stageDecisionDocument(ctx, draft, record.canonical_id, *canonical);
}

base::Result<LocationRegistry> readRegistryOrEmpty(const std::string& root, const StoryFileMap& files) {
  base::Result<LocationRegistry> read = readStoryFileDocument<LocationRegistry>(root, files, "");
  // A missing registry reads as an empty one; other read errors are passed on, so a damaged
  // registry is not mistaken for an empty one.
  if (read.ok() || !base::Is(read.error(), ErrNotFound())) return read;
  return LocationRegistry();
}

// The keys the retired location held before the merge: its registry names
// and the keys of its profile's authored aliases.
std::set<std::string> retiredRegistryKeys(const LocationRegistry& before, const LocationProfile& retired,
                                          const LocationSplitRecord& record) {
  // A set, because a key can be found both in the old registry and through an alias, and must be
  // handled and recorded once.
  std::set<std::string> keys;
  for (const auto& [key, entry] : before.names) {
    if (entry.location_id == record.retired_id) keys.insert(key);
  }
  for (const std::string& alias : retired.authored_aliases) {
    // Aliases are turned into keys by the location name rules, since the registry is looked up by
    // key and not by spelling. An alias that yields no key is skipped.
    base::Result<std::string> key = registrableKey(locationNameRules(), alias, kOriginAuthored);
    if (key.ok()) keys.insert(*key);
  }
  return keys;
}

// Hands registry keys back to the retired location, choosing by who owned each key before the
// merge and who owns it now. Keys moved are added to record.registry_names.
base::Error restoreSplitRegistryNames(const base::Context& ctx, StoryDataDraft* draft, const StoryFileMap& before,
                                      LocationSplitRecord& record) {
  base::Result<LocationRegistry> old = readRegistryOrEmpty(draft->root, before);
  if (!old.ok()) return old.error();
  base::Result<LocationRegistry> current = readRegistryOrEmpty(draft->root, draft->files);
  if (!current.ok()) return current.error();
  base::Result<LocationProfile> retired =
      readStoryFileDocument<LocationProfile>(draft->root, before, record.retired_id);
  if (!retired.ok()) return retired.error();
  for (const std::string& key : retiredRegistryKeys(*old, *retired, record)) {
    auto now = current->names.find(key);
    // A key that has since been removed, or that now belongs to a third location, is left alone.
    if (now == current->names.end() || now->second.location_id != record.canonical_id) continue;
    auto then = old->names.find(key);
    // The old registry did not hold this key, so there is no earlier entry to bring back: the
    // current entry stays and just its owner changes.
    if (then == old->names.end()) {
      now->second.location_id = record.retired_id;
    } else if (then->second.location_id == record.retired_id) {
      // The retired location owned the key, so its whole old entry returns, not the owner alone.
      now->second = then->second;
    } else {
      // The key named another location before the merge (the canonical
      // one's own alias that the retired profile also listed): the merge
      // did not move it, so the split leaves it where it is.
      continue;
    }
    record.registry_names.push_back(key);
  }
  std::sort(record.registry_names.begin(), record.registry_names.end());
  return stageDecisionDocument(ctx, draft, "", *current);
}

// Moves scenes back when they were at the retired location before the merge and are at the
// canonical one now. The index passed in sets the order of record.scenes.
base::Error restoreSplitScenes(const base::Context& ctx, StoryDataDraft* draft, const StoryFileMap& before,
                               const StoryIndex& index, LocationSplitRecord& record) {
  for (const std::string& scene_id : index.scenes) {
    base::Result<SceneDocument> then = readStoryFileDocument<SceneDocument>(draft->root, before, scene_id);
    // A scene with no readable, valid old version, such as one added after the merge, gives no
    // proof that it belonged to the retired location, so it stays where it is. The current version
    // is held to more: failing to read or validate it ends the split.
    if (!then.ok() || then->Validate() || then->location_id != record.retired_id) continue;
    base::Result<SceneDocument> now = ReadStoryDraftDocument<SceneDocument>(draft, scene_id);
    if (!now.ok()) return now.error();
    if (base::Error err = now->Validate()) return err;
    // The scene was moved elsewhere after the merge, and that later choice stands.
    if (now->location_id != record.canonical_id) continue;
    now->location_id = record.retired_id;
    if (base::Error err = stageDecisionDocument(ctx, draft, scene_id, *now)) return err;
    record.scenes.push_back(scene_id);
  }
  return base::Error();
}

// The record at path among files, when it decodes and is pending.
template <class T>
std::optional<T> pendingRecord(const StoryFileMap& files, const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  T record;
  // The decode error is tested first, so the status of a half-filled record is never looked at.
  // Undecodable and already decided records alike count as nothing to restore.
  if (jsonx::Unmarshal(it->second.str(), &record) || record.status != "pending") return std::nullopt;
  return record;
}

// The record at path among files, when it decodes.
template <class T>
std::optional<T> decodedRecord(const StoryFileMap& files, const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  T record;
  if (jsonx::Unmarshal(it->second.str(), &record)) return std::nullopt;
  return record;
}

// Makes an absent list equal to an empty one, so the comparisons below do not see a change where
// neither holds an id.
std::vector<std::string> listOrEmpty(const std::optional<std::vector<std::string>>& list) {
  return list ? *list : std::vector<std::string>();
}

base::Error restorePendingLocationAppearance(const base::Context& ctx, StoryDataDraft* draft,
                                             const StoryFileMap& before, const std::string& path,
                                             LocationSplitRecord& record) {
  std::optional<LocationAppearance> now = pendingRecord<LocationAppearance>(draft->files, path);
  if (!now) return base::Error();
  // The old record may have had any status; it is needed just for the candidates it listed.
  std::optional<LocationAppearance> then = decodedRecord<LocationAppearance>(before, path);
  if (!then) return base::Error();
  const std::vector<std::string> current = listOrEmpty(now->candidate_location_ids);
  std::vector<std::string> restored =
      restoreRetiredLocationIDs(record, listOrEmpty(then->candidate_location_ids), current);
  // Unchanged records are neither staged nor recorded, which keeps them out of the split's change
  // and its lists.
  if (restored == current) return base::Error();
  now->candidate_location_ids = std::move(restored);
  if (base::Error err = stageDecisionDocument(ctx, draft, now->id, *now)) return err;
  record.appearances.push_back(now->id);
  return base::Error();
}

base::Error restorePendingRelationCandidate(const base::Context& ctx, StoryDataDraft* draft, const StoryFileMap& before,
                                            const std::string& path, LocationSplitRecord& record) {
  std::optional<RelationCandidate> now = pendingRecord<RelationCandidate>(draft->files, path);
  if (!now) return base::Error();
  std::optional<RelationCandidate> then = decodedRecord<RelationCandidate>(before, path);
  if (!then) return base::Error();
  bool changed = false;
  // The pairs hold pointers, so writing through "is" edits the current record itself. One flag
  // covers both lists and both single ids, so a candidate is staged and recorded once however many
  // of them change.
  for (auto [was, is] : {std::pair{&then->candidate_from_ids, &now->candidate_from_ids},
                         std::pair{&then->candidate_to_ids, &now->candidate_to_ids}}) {
    const std::vector<std::string> current = listOrEmpty(*is);
    std::vector<std::string> restored = restoreRetiredLocationIDs(record, listOrEmpty(*was), current);
    if (restored != current) {
      *is = std::move(restored);
      changed = true;
    }
  }
  for (auto [was, is] : {std::pair{&then->from_id, &now->from_id}, std::pair{&then->to_id, &now->to_id}}) {
    // A single id goes back just when it was the retired location and is now the canonical one; an
    // end pointed elsewhere since is kept.
    if (*was == record.retired_id && *is == record.canonical_id) {
      *is = record.retired_id;
      changed = true;
    }
  }
  if (!changed) return base::Error();
  if (base::Error err = stageDecisionDocument(ctx, draft, now->id, *now)) return err;
  record.relation_candidates.push_back(now->id);
  return base::Error();
}

base::Error restorePendingLocationReferences(const base::Context& ctx, StoryDataDraft* draft,
                                             const StoryFileMap& before, LocationSplitRecord& record) {
  // The paths are copied out first because the restore steps stage documents into the same draft,
  // which must not disturb a loop over its files.
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : draft->files) {
    if (path.starts_with(kLocationAppearanceFolder) || path.starts_with(kRelationCandidateFolder)) {
      paths.push_back(path);
    }
  }
  for (const std::string& path : paths) {
    base::Error err = path.starts_with(kLocationAppearanceFolder)
                          ? restorePendingLocationAppearance(ctx, draft, before, path, record)
                          : restorePendingRelationCandidate(ctx, draft, before, path, record);
    if (err) return err;
  }
  return base::Error();
}

base::Error notLandedMerge(int64_t seq) {
  return Nonconform("decision %d is not a landed same-place heading decision", seq);
}

}  // namespace

// Puts the retired id back into a candidate list, or returns current as it is, which callers read
// as no change. With loc_b retired into loc_a, before [loc_b, loc_c] and current [loc_a, loc_c]
// give [loc_b, loc_c]; had before also held loc_a, the result would be [loc_a, loc_b, loc_c].
std::vector<std::string> restoreRetiredLocationIDs(const LocationSplitRecord& record,
                                                   const std::vector<std::string>& before,
                                                   const std::vector<std::string>& current) {
  if (!contains(before, record.retired_id) || contains(current, record.retired_id)) return current;
  std::vector<std::string> out = current;
  out.push_back(record.retired_id);
  // The canonical id is dropped when the old list lacked it, since it then stood in for the
  // retired one.
  if (!contains(before, record.canonical_id)) std::erase(out, record.canonical_id);
  std::sort(out.begin(), out.end());
  return out;
}

base::Result<HeadingMerge> landedHeadingMerge(const base::Context& ctx, const std::string& root, const Ledger& ledger,
                                              int64_t seq) {
  auto action =
      std::find_if(ledger.actions.begin(), ledger.actions.end(), [&](const LedgerAction& a) { return a.seq == seq; });
  // In the merge's action the target is the surviving location and the proposal the retired one;
  // both must be locations.
  if (action == ledger.actions.end() || action->kind != "accept" || action->target.kind != "location" ||
      !action->proposal || action->proposal->kind != "location") {
    return notLandedMerge(seq);
  }
  auto evidence = action->extensions.find(std::string(kHeadingEvidenceExtension));
  // Heading evidence sets this merge apart from other accepted location decisions. An empty or
  // null value counts as none.
  if (evidence == action->extensions.end() || evidence->second.empty() || evidence->second.text == "null") {
    return notLandedMerge(seq);
  }
  int64_t parent_seq = 0;
  bool merged = false;
  for (const LedgerChange& c : ledger.changes) {
    if (c.kind == "merge" && c.action_seq == seq) {
      parent_seq = c.parent_seq;
      merged = true;
    }
  }
  auto parent = std::find_if(ledger.changes.begin(), ledger.changes.end(),
                             [&](const LedgerChange& c) { return c.seq == parent_seq; });
  // The state before the merge is the snapshot of its parent change, so a merge without a parent
  // in the ledger cannot be undone.
  if (!merged || parent_seq == 0 || parent == ledger.changes.end()) return notLandedMerge(seq);
  base::Result<std::shared_ptr<const StorySnapshotManifest>> manifest =
      readStorySnapshotManifestLocked(ctx, root, nullptr, parent->snapshot.path, parent->snapshot.digest);
  if (!manifest.ok()) return manifest.error();
  HeadingMerge out;
  out.action = *action;
  for (const StorySnapshotFile& f : *(*manifest)->files) {
    if (!f.path.starts_with("story/")) continue;
    base::Result<std::string> bytes = snapshotFileBytes(root, **manifest, f.path);
    if (!bytes.ok()) return bytes.error();
    out.before[f.path] = std::move(*bytes);
  }
  return out;
}

// Works on the draft step by step and does not roll back: after an error, earlier steps remain
// staged, so the draft must not be committed.
base::Error applyLocationSplit(const base::Context& ctx, StoryDataDraft* draft, const StoryFileMap& before,
                               LocationSplitRecord& record) {
  if (base::Error err = unretireLocationRedirect(ctx, draft, record)) return err;
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
  if (!index.ok()) return index.error();
  // The index must still look merged, without the retired location and with the canonical one.
  // This also keeps the retired id from being listed twice.
  if (contains(index->locations, record.retired_id) || !contains(index->locations, record.canonical_id)) {
    return base::Errorf("%w: the merged pair's index state differs", ErrChanged());
  }
  // Changed in memory here and staged after the scenes, which are walked through this same copy.
  index->locations.push_back(record.retired_id);
  if (base::Error err = restoreSplitLocationProfiles(ctx, draft, before, record)) return err;
  if (base::Error err = restoreSplitRegistryNames(ctx, draft, before, record)) return err;
  if (base::Error err = restoreSplitScenes(ctx, draft, before, *index, record)) return err;
  if (base::Error err = stageDecisionDocument(ctx, draft, "", *index)) return err;
  return restorePendingLocationReferences(ctx, draft, before, record);
}

base::Result<LedgerChange> SplitHeadingLocation(const base::Context& ctx, const std::string& root, int64_t merge_seq,
                                                const std::string& actor, const std::string& at,
                                                const std::string& change_id, const std::string& note) {
  // Arguments are checked before a draft is opened; an actor of nothing but white space is
  // refused.
  if (merge_seq <= 0 || !ValidateEntityID(change_id, "change_") || base::TrimWhiteSpace(actor).empty()) {
    return Nonconform("invalid location split");
  }
  if (!base::ParseRFC3339(at).ok()) return Nonconform("location split time is not RFC 3339");
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return draft.error();
  if ((*draft)->base_seq == 0 || (*draft)->ledger == nullptr) {
    return Nonconform("location split needs a committed v3 story state");
  }
  base::Result<HeadingMerge> merge = landedHeadingMerge(ctx, root, *(*draft)->ledger, merge_seq);
  if (!merge.ok()) return merge.error();
  LocationSplitRecord record;
  record.merge_seq = merge_seq;
  record.canonical_id = merge->action.target.id;
  record.retired_id = merge->action.proposal->id;
  // The split is aimed at the location brought back, while the merge was aimed at the survivor.
  LedgerAction action = decisionAction(at, actor, "person", note, "split", "location", record.retired_id);
  action.proposal = merge->action.proposal;
  const LedgerChange change = decisionChange(change_id, at, "identityCorrection", actor);
  // The lookup cannot fail, because landedHeadingMerge has already refused actions without this
  // key.
  const jsonx::RawValue evidence = merge->action.extensions.at(std::string(kHeadingEvidenceExtension));
  auto stage = [&](StoryDataDraft* d, LedgerAction& a, DecisionLedger&, int64_t, const StoryFileMap&) {
    // Each run fills its own copy, so the lists start empty even if stage is called more than
    // once.
    LocationSplitRecord filled = record;
    if (base::Error err = applyLocationSplit(ctx, d, merge->before, filled)) return err;
    base::Result<jsonx::RawValue> heading = normalizedExtensionValue(evidence);
    if (!heading.ok()) return base::Errorf("tolq: encode split extensions: %w", heading.error());
    base::Result<jsonx::RawValue> split = normalizedExtension(filled);
    if (!split.ok()) return base::Errorf("tolq: encode split extensions: %w", split.error());
    // The extensions are set last because the split record is complete only after
    // applyLocationSplit has filled its lists.
    a.extensions = {{std::string(kHeadingEvidenceExtension), std::move(*heading)},
                    {std::string(kLocationSplitExtension), std::move(*split)}};
    return base::Error();
  };
  // The stage callback refers to locals of this function, so it must not be kept beyond this call.
  return commitDecision(ctx, draft->get(), action, change, stage);
}

}  // namespace tolq
