/*
 * Turns one submitted verdict on an entity appearance into staged documents and a ledger change.
 * The public entry point first checks the request on its own, then hands a staging callback to
 * commitVerdict, which supplies the draft, action, ledger, sequence number and story files.
 * Staging reads the pending record, tests it against the files and the veto rule, and only then
 * writes. A bind touches up to four documents that must agree: profile, story index, name registry
 * and the record itself. Work staged before a failure is not undone here, so a draft that returned
 * an error must not be committed.
 */
#include "tolqprotocol/decision/entity_verdict.h"

#include <algorithm>

#include "base/timefmt.h"
#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/classification_links.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/story/names.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

const jsonx::RecordDesc& EntityIdentityProposal::JsonFields() {
  using P = EntityIdentityProposal;
  // Built once on the first call and deliberately never deleted, so the returned reference stays
  // valid even while other statics are destroyed at exit.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("kind", &P::kind),
      jsonx::Field("characterId", &P::character_id),
  });
  return *d;
}

const jsonx::RecordDesc& EntityAppearanceAdjudication::JsonFields() {
  using A = EntityAppearanceAdjudication;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("appearanceId", &A::appearance_id),
      jsonx::Field("proposal", &A::proposal),
      jsonx::Field("verdict", &A::verdict),
      jsonx::Field("classifiedAppearanceIds", &A::classified_appearance_ids),
      jsonx::Field("actor", &A::actor),
      jsonx::Field("actorType", &A::actor_type),
      jsonx::Field("at", &A::at),
      jsonx::Field("changeId", &A::change_id),
      jsonx::Field("note", &A::note),
  });
  return *d;
}

namespace {

// Exact, case-sensitive comparison: "Person" does not match "person".
bool oneOf3(std::string_view v, std::string_view a, std::string_view b, std::string_view c) {
  return v == a || v == b || v == c;
}

bool listed(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Scene and origin must match in the same entry; the scene listed under another origin does not
// count as a "described" appearance.
bool hasAppearance(const std::vector<SceneAppearance>& list, std::string_view scene, std::string_view origin) {
  return std::any_of(list.begin(), list.end(),
                     [&](const SceneAppearance& a) { return a.scene_id == scene && a.origin == origin; });
}

// Whether the draft holds a profile for id: nothing when not, the read
// error other than not-found as is.
base::Result<bool> characterProfileExists(const StoryDataDraft* draft, std::string_view id) {
  base::Result<CharacterProfile> p = ReadStoryDraftDocument<CharacterProfile>(draft, id);
  if (p.ok()) return true;
  // Only not-found means the ID is free. Any other read error goes back to the caller, so an
  // unreadable profile is not mistaken for an absent one and overwritten.
  if (base::Is(p.error(), ErrNotFound())) return false;
  return p.error();
}

// Runs its three conflict checks (index, profile, name) before the first staging call, so a
// conflict leaves nothing of the new character in the draft. They all wrap ErrChanged(), because a
// freshly minted ID or free name can only clash with what the story holds by now. The index is the
// caller's copy and is modified in place; registering the name is left to bindEntityAppearance.
base::Error bindNewCharacter(const base::Context& ctx, StoryDataDraft* draft, StoryIndex& index,
                             const CharacterRegistry& registry, const EntityAppearance& record, const std::string& id) {
  if (listed(index.characters, id)) return base::Errorf("%w: proposed character ID already indexed", ErrChanged());
  base::Result<bool> exists = characterProfileExists(draft, id);
  if (!exists.ok()) return exists.error();
  if (*exists) return base::Errorf("%w: proposed character profile exists", ErrChanged());
  auto [owner, named] = registry.Lookup(record.name);
  // A name already registered for this same ID passes; only a different owner is a conflict.
  if (named && owner != id) return base::Errorf("%w: character name already resolves to another ID", ErrChanged());
  CharacterProfile profile;
  profile.id = id;
  profile.name = record.name;
  profile.appearances = {SceneAppearance{record.scene_id, "described"}};
  if (base::Error err = stageDecisionDocument(ctx, draft, id, profile)) return err;
  index.characters.push_back(id);
  return stageDecisionDocument(ctx, draft, "", index);
}

// Adds the record's scene to the profile at most once. A second claim from the same scene succeeds
// without staging anything, so binding two records of one scene leaves one entry.
base::Error bindExistingCharacter(const base::Context& ctx, StoryDataDraft* draft, const StoryIndex& index,
                                  const EntityAppearance& record, const std::string& id) {
  // Reached only when the profile could be read, since entityProposalTargetKey reads it earlier in
  // staging. An ID with no profile at all therefore fails there with the read error, not with this
  // message.
  if (!listed(index.characters, id)) return base::Errorf("%w: existing character is not indexed", ErrChanged());
  base::Result<CharacterProfile> profile = ReadStoryDraftDocument<CharacterProfile>(draft, id);
  if (!profile.ok()) return profile.error();
  if (hasAppearance(profile->appearances, record.scene_id, "described")) return base::Error();
  profile->appearances.push_back(SceneAppearance{record.scene_id, "described"});
  return stageDecisionDocument(ctx, draft, id, *profile);
}

}  // namespace

// Looks only at the request, never at the draft or files, so it can run before anything is opened.
// The order of the checks decides which message a request with several mistakes gets.
base::Error validateEntityAppearanceAdjudication(const EntityAppearanceAdjudication& a) {
  if (!ValidateEntityID(a.appearance_id, "appear_") || !ValidateEntityID(a.change_id, "change_") ||
      !notBlank(a.actor) || !oneOf3(a.actor_type, "person", "model", "system") ||
      !oneOf3(a.verdict, "bound", "refused", "unresolved")) {
    return Nonconform("invalid entity decision identity, actor, or verdict");
  }
  if (!base::ParseRFC3339(a.at).ok()) return Nonconform("entity decision time is not RFC 3339");
  const EntityIdentityProposal& p = a.proposal;
  // The two accepted shapes exclude each other: "new" or "existing" with a well-formed ID, or
  // "undecided" with none. For example, "undecided" with an ID satisfies neither and is refused,
  // while "refused" with "existing" passes here.
  const bool named = (p.kind == "new" || p.kind == "existing") && ValidateCharacterID(p.character_id);
  const bool undecided = p.kind == "undecided" && p.character_id.empty();
  if (!(named || undecided) || (a.verdict == "bound" && p.kind == "undecided")) {
    return Nonconform("invalid entity identity proposal");
  }
  if (base::Error err = validateSystemDecision(a.actor_type, a.verdict, a.proposal.kind == "existing")) return err;
  const std::vector<std::string>& ids = a.classified_appearance_ids;
  // Order is checked over the whole list before form, so an unsorted list is reported as such even
  // if it also holds a malformed ID. Equal neighbours pass this loop and are caught by the next
  // one.
  for (size_t i = 1; i < ids.size(); ++i) {
    if (ids[i] < ids[i - 1]) return Nonconform("classified appearance IDs must be sorted");
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    // Comparing with the previous entry is enough to find duplicates, because the list is known to
    // be sorted by now.
    if (!ValidateEntityID(ids[i], "appear_") || (i > 0 && ids[i] == ids[i - 1])) {
      return Nonconform("invalid classified appearance ID");
    }
  }
  return base::Error();
}

// Separates three situations: a non-person bind fails outright, a non-person refusal must prove
// its links, and everything else, including a non-person left unresolved, must carry no links.
base::Error validateEntityClassifiedLinks(const EntityAppearance& record, const EntityAppearanceAdjudication& a,
                                          const StoryFileMap& files) {
  const bool non_person = record.entity_kind == "non_person";
  if (non_person && a.verdict == "bound") return Nonconform("non-person entity cannot bind to a character");
  if (non_person && a.verdict == "refused") {
    if (a.classified_appearance_ids.empty() || a.proposal.kind != "undecided") {
      return Nonconform("non-person character refusal needs typed claims");
    }
    // Prepared once from the files and shared by all links of this verdict.
    SceneEvidenceCheck check = preparedSceneEvidenceCheck(files);
    for (const std::string& id : a.classified_appearance_ids) {
      if (!validEntityClassificationLinkEvidence(files, record, id, check)) {
        return Nonconform("classified appearance is not a source-backed object or place");
      }
    }
    return base::Error();
  }
  if (!a.classified_appearance_ids.empty()) return Nonconform("classified links apply only to non-person refusal");
  return base::Error();
}

// Gives the evidence a target that does not depend on a minted ID. Two "new" proposals for the
// same text get the same key "new" whatever IDs they carry, so a changed ID alone does not make a
// different proposal.
base::Result<std::string> entityProposalTargetKey(const StoryDataDraft* draft, const EntityIdentityProposal& p) {
  if (p.kind != "existing") return p.kind;
  base::Result<CharacterProfile> profile = ReadStoryDraftDocument<CharacterProfile>(draft, p.character_id);
  if (!profile.ok()) return profile.error();
  std::string key = NormalizeName(profile->name);
  if (key.empty()) return Nonconform("existing character has no stable name for proposal evidence");
  return key;
}

// Uses only the record's first span and requires that there is one, since front() on an empty list
// is undefined. The character ID is not part of the evidence; only the action and target key
// describe the proposal.
base::Result<ProposalDigestPair> entityIdentityProposalDigest(const EntityAppearance& record, std::string_view action,
                                                              std::string_view target) {
  EntityEvidence e;
  e.span = EvidenceSpanOf(record.source_hash, record.Spans().front());
  e.entity_kind = record.entity_kind;
  e.action = std::string(action);
  e.target = std::string(target);
  return ProposalDigests(e, &NormalizeEntityEvidence);
}

base::Result<CharacterRegistry> loadCharacterRegistry(const StoryDataDraft* draft) {
  base::Result<CharacterRegistry> reg = ReadStoryDraftDocument<CharacterRegistry>(draft, "");
  if (!reg.ok()) {
    // A story without a registry is a normal starting state, while other read errors stop the
    // bind.
    if (base::Is(reg.error(), ErrNotFound())) return CharacterRegistry{};
    return reg.error();
  }
  if (base::Error err = reg->Validate()) return err;
  return reg;
}

// Treats any kind but "new" as "existing", so callers must have excluded "undecided"; input
// validation does this for a "bound" verdict. The profile is staged before the name check below,
// and the record is changed only once everything has succeeded.
base::Error bindEntityAppearance(const base::Context& ctx, StoryDataDraft* draft, EntityAppearance& record,
                                 const EntityIdentityProposal& proposal) {
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
  if (!index.ok()) return index.error();
  if (!listed(index->scenes, record.scene_id)) return Nonconform("entity appearance scene is not indexed");
  base::Result<CharacterRegistry> registry = loadCharacterRegistry(draft);
  if (!registry.ok()) return registry.error();
  const std::string& id = proposal.character_id;
  base::Error err = proposal.kind == "new" ? bindNewCharacter(ctx, draft, *index, *registry, record, id)
                                           : bindExistingCharacter(ctx, draft, *index, record, id);
  if (err) return err;
  const std::string key = NormalizeName(record.name);
  auto entry = registry->names.find(key);
  // Catches the conflict for an existing character, whose branch above does not consult the
  // registry. Binding "Anna" to one character when the name belongs to another ends here.
  if (entry != registry->names.end() && entry->second.character_id != id) {
    return base::Errorf("%w: character name belongs to another ID", ErrChanged());
  }
  // A name already registered for this character needs no new entry, so the registry is then left
  // unstaged.
  if (entry == registry->names.end()) {
    registry->names[key] = CharacterNameEntry{id, record.name, std::string(kOriginObserved)};
    if (base::Error serr = stageDecisionDocument(ctx, draft, "", *registry)) return serr;
  }
  record.status = "bound";
  record.character_id = id;
  return base::Error();
}

// The order matters: status, grounding and links are tested before digests are computed, and the
// veto rule runs before the bind, so a vetoed proposal stages no character documents.
base::Error stageEntityAppearanceVerdict(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                         DecisionLedger& ledger, int64_t seq, const StoryFileMap& files,
                                         const EntityAppearanceAdjudication& a) {
  base::Result<EntityAppearance> read = ReadStoryDraftDocument<EntityAppearance>(draft, a.appearance_id);
  if (!read.ok()) return read.error();
  EntityAppearance record = std::move(*read);
  if (record.status != "pending") return base::Errorf("%w: entity appearance already has a verdict", ErrChanged());
  if (base::Error err = draft->validateGrounded(files, record.grounding())) return err;
  if (base::Error err = validateEntityClassifiedLinks(record, a, files)) return err;
  // Read before the bind, so the key comes from the profile as it stood when the verdict was made.
  base::Result<std::string> target = entityProposalTargetKey(draft, a.proposal);
  if (!target.ok()) return target.error();
  base::Result<ProposalDigestPair> digests = entityIdentityProposalDigest(record, a.proposal.kind, *target);
  if (!digests.ok()) return digests.error();
  if (base::Error err =
          proposeUnlessVetoed(ledger, files, action, "entity", record.id, a.actor_type,
                              oneSpanClaim(record.source_hash, record.line_number, record.start_byte, record.end_byte),
                              digests->source_digest, digests->equivalence_digest)) {
    return err;
  }
  if (a.verdict == "bound") {
    if (base::Error err = bindEntityAppearance(ctx, draft, record, a.proposal)) return err;
  } else {
    // The verdict string doubles as the record's status. The links are copied only in this branch;
    // a bound record cannot have any, as the link check above ensured.
    record.status = a.verdict;
    record.classified_appearance_ids = a.classified_appearance_ids;
  }
  // Set for binds and refusals alike, tying the record to the sequence number of its decision.
  record.decision_seq = seq;
  return stageDecisionDocument(ctx, draft, record.id, record);
}

base::Result<LedgerChange> AdjudicateEntityAppearance(const base::Context& ctx, const std::string& root,
                                                      const EntityAppearanceAdjudication& a) {
  // Malformed requests stop here, before commitVerdict is called.
  if (base::Error err = validateEntityAppearanceAdjudication(a)) return err;
  return commitVerdict(
      ctx, root, "entity", {a.appearance_id, a.verdict, a.actor, a.actor_type, a.at, a.change_id, a.note},
      "entity verdict needs committed story data",
      [&](StoryDataDraft* d, LedgerAction& act, DecisionLedger& ledger, int64_t seq, const StoryFileMap& files) {
        // The callback holds the adjudication by reference, so it must not outlive this call.
        return stageEntityAppearanceVerdict(ctx, d, act, ledger, seq, files, a);
      });
}

}  // namespace tolq
