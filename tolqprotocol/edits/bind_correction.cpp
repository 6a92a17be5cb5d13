/*
 * Moves one automatically bound record to another character as a single person's "split" decision.
 * CorrectCharacterBind checks its arguments, opens a draft and reads the record into a claim; it
 * then passes commitDecision a callback that runs the remaining checks and stages the changes on
 * that draft. The claim keeps the character the record had at the start even after its rebind step
 * has run, since that step edits a copy of its own, and the later cleanup of the old character's
 * profile relies on this.
 */
#include "tolqprotocol/edits/bind_correction.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "base/format.h"
#include "base/timefmt.h"
#include "base/utf8.h"
#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/claims/scene_source.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/edits/characters.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/story/name_rules.h"
#include "tolqprotocol/story/names.h"
#include "tolqprotocol/story/story_index.h"

namespace tolq {

namespace {

constexpr std::string_view kEntityAppearanceFolder = "story/entity/appearance/";

// The bound record a correction moves.
struct boundCharacterClaim {
  std::string kind;  // "entity" or "reference"
  std::string id;
  std::string name;
  std::string scene_id;
  std::string character_id;  // bound to now
  // Number of the ledger action that bound the record; automaticCharacterBind finds the acceptance
  // by it.
  int64_t decision_seq = 0;
  // Sets the record's character and decision number and stages it.
  std::function<base::Error(const base::Context&, StoryDataDraft*, const std::string&, int64_t)> rebind;
};

// The claim of a bound record whose character is the member character:
// its fields, and a rebind step that sets that member and the decision
// number and stages the record under its id.
template <class T>
boundCharacterClaim claimOf(std::string kind, const T& record, std::string T::*character) {
  boundCharacterClaim claim;
  claim.kind = std::move(kind);
  claim.id = record.id;
  claim.name = record.name;
  claim.scene_id = record.scene_id;
  claim.character_id = record.*character;
  claim.decision_seq = record.decision_seq;
  // The closure owns a copy of the record because the reference points into a local of
  // readBoundCharacterClaim that is gone by the time rebind runs; mutable lets it edit that copy.
  claim.rebind = [record = T(record), character](const base::Context& ctx, StoryDataDraft* d, const std::string& to,
                                                 int64_t seq) mutable {
    record.*character = to;
    record.decision_seq = seq;
    return stageDecisionDocument(ctx, d, record.id, record);
  };
  return claim;
}

// The id's prefix picks the record type. CorrectCharacterBind has already limited ids to "ref_"
// and "appear_", so whatever is not a reference is read as an appearance.
base::Result<boundCharacterClaim> readBoundCharacterClaim(const StoryDataDraft* draft, const std::string& id) {
  if (id.starts_with("ref_")) {
    base::Result<Reference> r = ReadStoryDraftDocument<Reference>(draft, id);
    if (!r.ok()) return r.error();
    if (r->status != "bound" || r->referent_kind != "entity") {
      return base::Errorf("%w: a bind correction needs a reference bound to a character", ErrChanged());
    }
    return claimOf("reference", *r, &Reference::referent_id);
  }
  base::Result<EntityAppearance> a = ReadStoryDraftDocument<EntityAppearance>(draft, id);
  if (!a.ok()) return a.error();
  if (a->status != "bound") return base::Errorf("%w: a bind correction needs a bound appearance", ErrChanged());
  return claimOf("entity", *a, &EntityAppearance::character_id);
}

// The automatic acceptance that bound the claim: the first action numbered
// as the claim's decision.
base::Result<LedgerProposal> automaticCharacterBind(const Ledger& ledger, const boundCharacterClaim& claim) {
  auto action = std::find_if(ledger.actions.begin(), ledger.actions.end(),
                             [&](const LedgerAction& a) { return a.seq == claim.decision_seq; });
  // A record with decision 7 that is corrected by action 12 now carries 12; a second correction
  // finds action 12, whose kind is "split", and is refused. The tests for a missing action and an
  // absent proposal come before their fields are read.
  if (action == ledger.actions.end() || action->kind != "accept" || action->actor_type == "person" ||
      action->target.kind != claim.kind || action->target.id != claim.id || !action->proposal ||
      action->proposal->kind != claim.kind || action->proposal->id != claim.id ||
      action->proposal->source_digest.empty()) {
    return Nonconform("a bind correction needs the original automatic acceptance");
  }
  return *action->proposal;
}

// Makes sure the target character exists and, if an appearance is given, that the profile lists
// it. Index and profile must agree: with neither, the character is created from name; with both,
// it is used as it stands; with just one of them, the call fails.
base::Error ensureCorrectedCharacter(const base::Context& ctx, StoryDataDraft* draft, const std::string& id,
                                     const std::string& name, const std::optional<SceneAppearance>& appearance) {
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
  if (!index.ok()) return index.error();
  const bool indexed = std::find(index->characters.begin(), index->characters.end(), id) != index->characters.end();
  base::Result<CharacterProfile> profile = ReadStoryDraftDocument<CharacterProfile>(draft, id);
  bool stage = false;
  if (!profile.ok()) {
    if (!base::Is(profile.error(), ErrNotFound()) || indexed) return profile.error();
    CharacterProfile created;
    created.id = id;
    created.name = name;
    // From here a created profile and a loaded one take the same path: the profile is staged once,
    // at the end, after the scene may have been added.
    profile = std::move(created);
    index->characters.push_back(id);
    if (base::Error err = stageDecisionDocument(ctx, draft, "", *index)) return err;
    stage = true;
  } else if (!indexed) {
    return base::Errorf("%w: character %s has a profile but is not indexed", ErrChanged(), id);
  }
  if (appearance) {
    // Both fields must match: a scene listed under another origin still gains its own entry.
    const bool listed = std::any_of(profile->appearances.begin(), profile->appearances.end(), [&](const auto& a) {
      return a.scene_id == appearance->scene_id && a.origin == appearance->origin;
    });
    if (!listed) {
      profile->appearances.push_back(*appearance);
      stage = true;
    }
  }
  return stage ? stageDecisionDocument(ctx, draft, id, *profile) : base::Error();
}

// Tells whether character_id still has a reason to list the scene: a bound appearance there, other
// than record_id, whose source hash equals the digest of the current screenplay. Appearances taken
// from different text do not count.
bool otherBoundEntityAppearanceInScene(const StoryFileMap& files, const std::string& record_id,
                                       const std::string& character_id, const std::string& scene_id) {
  auto text = files.find(std::string(kFountainPath));
  const std::string current = SourceDigest(text == files.end() ? std::string_view() : text->second.str());
  // The map is sorted by path, so the folder's files form one run: the scan starts at the first
  // path not below the prefix and stops at the first that lacks it. Files that do not parse are
  // passed over.
  for (auto it = files.lower_bound(std::string(kEntityAppearanceFolder));
       it != files.end() && it->first.starts_with(kEntityAppearanceFolder); ++it) {
    EntityAppearance a;
    if (jsonx::Unmarshal(it->second.str(), &a)) continue;
    if (a.id != record_id && a.status == "bound" && a.character_id == character_id && a.scene_id == scene_id &&
        a.source_hash == current) {
      return true;
    }
  }
  return false;
}

base::Error prepareCharacterBindCorrection(const base::Context& ctx, StoryDataDraft* draft,
                                           const boundCharacterClaim& claim, LedgerAction& action, const Ledger& ledger,
                                           int64_t seq, const std::string& new_character_id) {
  if (claim.character_id == new_character_id) {
    return base::Errorf("%w: the record is already bound to %s", ErrChanged(), new_character_id);
  }
  base::Result<LedgerProposal> proposal = automaticCharacterBind(ledger, claim);
  if (!proposal.ok()) return proposal.error();
  action.proposal = std::move(*proposal);
  base::Result<CharacterRegistry> registry = loadCharacterRegistry(draft);
  if (!registry.ok()) return registry.error();
  // The record's name is looked up by its normalized key, "Anna" as "anna". An entry with origin
  // "observed", or one that belongs to another character, does not block the move.
  if (auto it = registry->names.find(NormalizeName(claim.name));
      it != registry->names.end() && it->second.character_id == claim.character_id &&
      (it->second.origin == kOriginAuthored || it->second.origin == kOriginIntroduced)) {
    return base::Errorf("%w: %q is still an %s alias of %s; remove or reject it first", ErrChanged(), claim.name,
                        it->second.origin, claim.character_id);
  }
  if (base::Error err = claim.rebind(ctx, draft, new_character_id, seq)) return err;
  // A reference carries no scene entry, so its work ends here; a missing target character is still
  // created.
  if (claim.kind != "entity") return ensureCorrectedCharacter(ctx, draft, new_character_id, claim.name, std::nullopt);
  if (base::Error err = ensureCorrectedCharacter(ctx, draft, new_character_id, claim.name,
                                                 SceneAppearance{claim.scene_id, "described"})) {
    return err;
  }
  // By now the new character is in place. If another bind holds the old character in the scene,
  // that profile is left untouched; otherwise this scene's "described" entries go and those of
  // other origins stay.
  if (otherBoundEntityAppearanceInScene(draft->files, claim.id, claim.character_id, claim.scene_id)) {
    return base::Error();
  }
  base::Result<CharacterProfile> previous = ReadStoryDraftDocument<CharacterProfile>(draft, claim.character_id);
  if (!previous.ok()) return previous.error();
  std::erase_if(previous->appearances,
                [&](const SceneAppearance& a) { return a.scene_id == claim.scene_id && a.origin == "described"; });
  return stageDecisionDocument(ctx, draft, claim.character_id, *previous);
}

}  // namespace

base::Result<LedgerChange> CorrectCharacterBind(const base::Context& ctx, const std::string& root,
                                                const std::string& record_id, const std::string& new_character_id,
                                                const std::string& actor, const std::string& at,
                                                const std::string& change_id, const std::string& note) {
  const bool record_ok = ValidateEntityID(record_id, "appear_") || ValidateEntityID(record_id, "ref_");
  if (!record_ok || !ValidateCharacterID(new_character_id) || !ValidateEntityID(change_id, "change_") ||
      base::TrimWhiteSpace(actor).empty()) {
    return Nonconform("invalid bind correction identity or actor");
  }
  // The time is parsed just to check it; the string itself goes into the action and the change.
  if (!base::ParseRFC3339(at).ok()) return Nonconform("bind correction time is not RFC 3339");
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(ctx, root);
  if (!draft.ok()) return draft.error();
  if ((*draft)->base_seq == 0) return Nonconform("a bind correction needs a committed v3 story state");
  base::Result<boundCharacterClaim> claim = readBoundCharacterClaim(draft->get(), record_id);
  if (!claim.ok()) return claim.error();
  // The action starts without a proposal. The callback adds it once the ledger is at hand, and
  // there also receives the number that the record will store as decision_seq.
  const LedgerAction action = decisionAction(at, actor, "person", note, "split", claim->kind, record_id);
  const LedgerChange change = decisionChange(change_id, at, "identityCorrection", actor);
  return commitDecision(
      ctx, draft->get(), action, change,
      [&](StoryDataDraft* d, LedgerAction& a, DecisionLedger& ledger, int64_t seq, const StoryFileMap&) {
        return prepareCharacterBindCorrection(ctx, d, *claim, a, ledger.committed(), seq, new_character_id);
      });
}

}  // namespace tolq
