/*
 * Turns one adjudication of a pending location appearance into staged story documents and a ledger
 * change. AdjudicateLocationAppearance checks the input without touching storage, then hands
 * commitVerdict a callback that runs stageLocationAppearanceVerdict on the draft. Staging re-reads
 * the record, computes its digests, proposes the action, attaches model evidence and, for a bind,
 * updates the place documents before the record itself is staged. The draft is the state shared by
 * these steps, and each step returns its first error. The place checks report state conflicts as
 * ErrChanged and malformed data as nonconforming.
 */
#include "tolqprotocol/decision/location_verdict.h"

#include <algorithm>

#include "base/timefmt.h"
#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/decision/model_evidence.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/story/name_rules.h"
#include "tolqprotocol/story/names.h"
#include "tolqprotocol/story/scene_document.h"

namespace tolq {

const jsonx::RecordDesc& LocationIdentityProposal::JsonFields() {
  using P = LocationIdentityProposal;
  // Built once on first use, with thread-safe initialisation, and never deleted, so the returned
  // reference stays valid even while other statics are being destroyed.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("kind", &P::kind),
      jsonx::Field("locationId", &P::location_id),
  });
  return *d;
}

const jsonx::RecordDesc& LocationAppearanceAdjudication::JsonFields() {
  using A = LocationAppearanceAdjudication;
  // The strings are the external JSON names, so renaming a member here is harmless while changing
  // a string changes the accepted document.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("appearanceId", &A::appearance_id),
      jsonx::Field("proposal", &A::proposal),
      jsonx::Field("verdict", &A::verdict),
      jsonx::Field("actor", &A::actor),
      jsonx::Field("actorType", &A::actor_type),
      jsonx::Field("at", &A::at),
      jsonx::Field("changeId", &A::change_id),
      jsonx::Field("note", &A::note),
      jsonx::Field("modelEvidence", &A::model_evidence),
  });
  return *d;
}

namespace {

bool listed(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The story index of the draft, validated, and the record's scene indexed
// with a scene document of that ID.
base::Result<StoryIndex> loadLocationBindIndex(const StoryDataDraft* draft, const LocationAppearance& record) {
  // The index is read from the draft rather than passed in, so the bind edits and stages the same
  // state that it checked.
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
  if (!index.ok()) return index.error();
  if (base::Error err = index->Validate()) return err;
  if (!listed(index->scenes, record.scene_id)) return Nonconform("appearance scene is absent from the story index");
  base::Result<SceneDocument> scene = ReadStoryDraftDocument<SceneDocument>(draft, record.scene_id);
  // A failed read and a mismatched ID give the same refusal, so the underlying read error is not
  // passed on here.
  if (!scene.ok() || scene->id != record.scene_id) {
    return Nonconform("appearance scene document does not match its ID");
  }
  return index;
}

// Runs the ID, name and registry checks before the first document is staged, so a refused proposal
// leaves the draft as it was. The index and registry are changed in memory first and then staged,
// and the caller's index object gains the new ID too.
base::Error bindNewLocation(const base::Context& ctx, StoryDataDraft* draft, StoryIndex& index,
                            const LocationAppearance& record, std::string_view actor_type) {
  const std::string& id = record.proposed_location_id;
  if (base::Error err = checkNewLocationID(draft, index, id)) return err;
  // The origin depends on who decided: a person gives kOriginAuthored, while a model or the system
  // gives kOriginObserved. It is passed to registrableKey as well as stored in the registry entry.
  const std::string_view origin = actor_type == "person" ? kOriginAuthored : kOriginObserved;
  base::Result<std::string> key = registrableKey(locationNameRules(), record.proposed_display_name, origin);
  if (!key.ok()) return key.error();
  base::Result<LocationRegistry> registry = loadLocationRegistry(draft);
  if (!registry.ok()) return registry.error();
  if (base::Error err = checkNewLocationName(draft, index, *registry, *key, id)) return err;
  // The assignment cannot replace another place's entry, because checkNewLocationName has just
  // refused a key that is already present. The key is used for lookup; the entry keeps the display
  // name as proposed.
  registry->names[*key] = LocationNameEntry{id, record.proposed_display_name, std::string(origin)};
  LocationProfile profile;
  profile.id = id;
  profile.name = record.proposed_display_name;
  if (base::Error err = stageDecisionDocument(ctx, draft, id, profile)) return err;
  index.locations.push_back(id);
  if (base::Error err = stageDecisionDocument(ctx, draft, "", index)) return err;
  return stageDecisionDocument(ctx, draft, "", *registry);
}

// Changes the record in memory and leaves staging it to the caller, which still has to set
// decision_seq. Kinds other than "new" take the existing-place branch, so this relies on
// validation having refused a bind with "undecided".
base::Error bindLocationAppearance(const base::Context& ctx, StoryDataDraft* draft, LocationAppearance& record,
                                   const LocationIdentityProposal& proposal, std::string_view actor_type) {
  base::Result<StoryIndex> index = loadLocationBindIndex(draft, record);
  if (!index.ok()) return index.error();
  std::string bound;
  if (proposal.kind == "new") {
    bound = record.proposed_location_id;
    if (base::Error err = bindNewLocation(ctx, draft, *index, record, actor_type)) return err;
  } else {
    bound = proposal.location_id;
    if (base::Error err = checkExistingLocation(draft, *index, bound)) return err;
    // The list is optional on the record, so it is created before a reference to it is taken.
    if (!record.candidate_location_ids.has_value()) record.candidate_location_ids.emplace();
    std::vector<std::string>& candidates = *record.candidate_location_ids;
    // The binary search needs the candidates in ascending order, and inserting at the found
    // position keeps them so without duplicates. With candidates a and c, binding b inserts it
    // between them; binding c finds it and changes nothing.
    auto at = std::lower_bound(candidates.begin(), candidates.end(), bound);
    if (at == candidates.end() || *at != bound) candidates.insert(at, bound);
  }
  record.status = "bound";
  record.location_id = bound;
  return base::Error();
}

}  // namespace

// The order of the checks decides which error a caller sees when several rules are broken. The
// actor rules run before the proposal kind is checked, and there an unknown kind simply counts as
// not existing.
base::Error validateLocationAppearanceAdjudication(const LocationAppearanceAdjudication& a) {
  if (!ValidateEntityID(a.appearance_id, "appear_") || !ValidateEntityID(a.change_id, "change_") ||
      !notBlank(a.actor) || !(a.actor_type == "person" || a.actor_type == "model" || a.actor_type == "system")) {
    return Nonconform("invalid location appearance decision identity or actor");
  }
  if (!base::ParseRFC3339(a.at).ok()) return Nonconform("location appearance decision time is not RFC 3339");
  if (!(a.verdict == "bound" || a.verdict == "refused" || a.verdict == "unresolved")) {
    return Nonconform("location appearance verdict is not terminal");
  }
  const LocationIdentityProposal& p = a.proposal;
  if (base::Error err = validateSystemDecision(a.actor_type, a.verdict, p.kind == "existing")) return err;
  if (base::Error err =
          validateModelDecisionEvidencePresence("location", a.actor_type, a.model_evidence, p.kind == "existing")) {
    return err;
  }
  if (p.kind == "new") {
    // The record already holds the ID for a new place, so a second one in the proposal is refused
    // even if the two are equal.
    if (!p.location_id.empty()) return Nonconform("new-place proposal uses the appearance's proposed ID");
  } else if (p.kind == "existing") {
    if (!ValidateLocationID(p.location_id)) return Nonconform("existing-place proposal needs a valid location ID");
  } else if (p.kind == "undecided") {
    // "undecided" can accompany "refused" or "unresolved", provided that the location ID is empty.
    if (!p.location_id.empty() || a.verdict == "bound") {
      return Nonconform("undecided place proposal names no place and never binds");
    }
  } else {
    return Nonconform("invalid location identity proposal kind");
  }
  return base::Error();
}

base::Result<ProposalDigestPair> locationIdentityProposalDigest(const LocationAppearance& record, std::string_view kind,
                                                                std::string_view location_id,
                                                                std::string_view actor_type) {
  if (base::Error err = record.Validate()) return err;
  // A named empty vector lets both arms of the conditional be lvalues of one type, so candidates
  // binds without a copy and the reference stays valid to the end of the function.
  const std::vector<std::string> none;
  const std::vector<std::string>& candidates = record.candidate_location_ids ? *record.candidate_location_ids : none;
  // A person may name a place outside the candidates; a model or the system may not. The rule
  // depends on the kind and not on the verdict, so it also covers refusing an existing place.
  const bool absent_existing = kind == "existing" && actor_type != "person" && !listed(candidates, location_id);
  const bool absent_new =
      kind == "new" && (record.proposed_location_id.empty() || record.proposed_display_name.empty());
  if (absent_existing || absent_new) return Nonconform("location proposal is absent from appearance candidates");
  // The target is the place ID for "existing" and the kind itself otherwise. A new place called
  // Walled Garden is digested with target "new" and display "Walled Garden"; an undecided one with
  // target "undecided" and an empty display.
  std::string target = kind == "existing" ? std::string(location_id) : std::string(kind);
  std::string display = kind == "new" ? record.proposed_display_name : "";
  return LocationIdentityEvidenceDigest(record.source_hash, record.Spans().front(), kind, target, display);
}

base::Result<LocationRegistry> loadLocationRegistry(const StoryDataDraft* draft) {
  base::Result<LocationRegistry> reg = ReadStoryDraftDocument<LocationRegistry>(draft, "");
  if (!reg.ok()) {
    // Just a missing document counts as an empty registry. Other read errors are returned, since
    // treating them as empty would hide names that are already taken.
    if (base::Is(reg.error(), ErrNotFound())) return LocationRegistry{};
    return reg.error();
  }
  if (base::Error err = reg->Validate()) return err;
  return reg;
}

base::Error checkNewLocationID(const StoryDataDraft* draft, const StoryIndex& index, std::string_view id) {
  if (!ValidateLocationID(id)) return base::Errorf("%w: %q is not a location ID", ErrChanged(), id);
  if (listed(index.locations, id)) return base::Errorf("%w: proposed location ID already exists", ErrChanged());
  // Here a successful read is the refusal and ErrNotFound is the wanted result. This catches a
  // profile that exists without being in the index, which staging a new profile would otherwise
  // overwrite.
  base::Result<LocationProfile> profile = ReadStoryDraftDocument<LocationProfile>(draft, id);
  if (profile.ok()) return base::Errorf("%w: proposed location profile already exists", ErrChanged());
  if (!base::Is(profile.error(), ErrNotFound())) return profile.error();
  return base::Error();
}

// Looks for a conflict in three places: the key in the registry, the names in indexed profiles,
// and the ID among registry entries. The key must already be normalised, because it is compared
// directly with registry keys and with NormalizeName results.
base::Error checkNewLocationName(const StoryDataDraft* draft, const StoryIndex& index, const LocationRegistry& registry,
                                 std::string_view key, std::string_view id) {
  if (auto it = registry.names.find(std::string(key)); it != registry.names.end()) {
    return base::Errorf("%w: location display name already resolves to %s", ErrChanged(), it->second.location_id);
  }
  for (const std::string& other : index.locations) {
    base::Result<LocationProfile> profile = ReadStoryDraftDocument<LocationProfile>(draft, other);
    // An indexed place whose profile cannot be read stops the check, missing profiles included,
    // because its name cannot be ruled out as a duplicate.
    if (!profile.ok()) return profile.error();
    if (NormalizeName(profile->name) == key) {
      return base::Errorf("%w: location display name is already used by %s", ErrChanged(), other);
    }
  }
  // The registry is keyed by name, so finding an ID that is held under a different name takes a
  // scan of the values.
  for (const auto& [name, entry] : registry.names) {
    if (entry.location_id == id) return base::Errorf("%w: proposed location ID is already claimed", ErrChanged());
  }
  return base::Error();
}

base::Error checkExistingLocation(const StoryDataDraft* draft, const StoryIndex& index, std::string_view id) {
  if (!listed(index.locations, id)) {
    return base::Errorf("%w: existing location is absent from the story index", ErrChanged());
  }
  base::Result<LocationProfile> profile = ReadStoryDraftDocument<LocationProfile>(draft, id);
  if (!profile.ok()) return profile.error();
  // A profile with an empty ID is accepted, but a filled one must equal the requested ID. The name
  // must not be blank in either case.
  if ((!profile->id.empty() && profile->id != id) || !notBlank(profile->name)) {
    return Nonconform("existing location has no matching profile and display name");
  }
  return base::Error();
}

// Expects an adjudication that has passed validateLocationAppearanceAdjudication, since the
// verdict is later copied into the record as its status. The record is a local copy, so an error
// before the last line leaves the stored appearance unstaged.
base::Error stageLocationAppearanceVerdict(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                           DecisionLedger& ledger, int64_t seq, const StoryFileMap& files,
                                           const LocationAppearanceAdjudication& a) {
  base::Result<LocationAppearance> read = ReadStoryDraftDocument<LocationAppearance>(draft, a.appearance_id);
  if (!read.ok()) return read.error();
  LocationAppearance record = std::move(*read);
  // Makes a verdict final: once a decision has moved the record out of "pending", a second one is
  // refused as a change of state.
  if (record.status != "pending") return base::Errorf("%w: location appearance already has a verdict", ErrChanged());
  if (base::Error err = draft->validateGrounded(files, record.grounding())) return err;
  base::Result<ProposalDigestPair> digests =
      locationIdentityProposalDigest(record, a.proposal.kind, a.proposal.location_id, a.actor_type);
  if (!digests.ok()) return digests.error();
  // Uses both digests, so they must be computed first. A veto ends the staging here, before
  // evidence is attached or a place document is touched.
  if (base::Error err =
          proposeUnlessVetoed(ledger, files, action, "location", record.id, a.actor_type,
                              oneSpanClaim(record.source_hash, record.line_number, record.start_byte, record.end_byte),
                              digests->source_digest, digests->equivalence_digest)) {
    return err;
  }
  if (base::Error err = attachModelEvidence(action, a.model_evidence, "location", digests->source_digest,
                                            record.source_hash, a.proposal.location_id, a.verdict,
                                            record.Spans().front(), ledger.committed(), seq, files)) {
    return err;
  }
  if (a.verdict == "bound") {
    if (base::Error err = bindLocationAppearance(ctx, draft, record, a.proposal, a.actor_type)) return err;
  } else {
    // Validation leaves "refused" and "unresolved" for this branch, and both are also the status
    // values written.
    record.status = a.verdict;
  }
  // Links the record to its ledger action: the seq given to this staging step is stored before the
  // record is serialised.
  record.decision_seq = seq;
  return stageDecisionDocument(ctx, draft, record.id, record);
}

base::Result<LedgerChange> AdjudicateLocationAppearance(const base::Context& ctx, const std::string& root,
                                                        const LocationAppearanceAdjudication& a) {
  if (base::Error err = validateLocationAppearanceAdjudication(a)) return err;
  // The callback refers to ctx and the adjudication instead of copying them, so both must outlive
  // the commit. Input errors have already returned above, before a draft is opened.
  return commitVerdict(
      ctx, root, "location", {a.appearance_id, a.verdict, a.actor, a.actor_type, a.at, a.change_id, a.note},
      "location appearance decision needs a committed v3 story state",
      [&](StoryDataDraft* d, LedgerAction& act, DecisionLedger& ledger, int64_t seq, const StoryFileMap& files) {
        return stageLocationAppearanceVerdict(ctx, d, act, ledger, seq, files, a);
      });
}

}  // namespace tolq
