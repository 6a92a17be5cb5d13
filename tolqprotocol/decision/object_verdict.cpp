/*
 * Validates and commits one verdict on a pending object appearance. AdjudicateObjectAppearance
 * checks the request by itself, then hands commitVerdict a callback that does the work on a draft.
 * That callback computes the proposal digests, applies the veto and model-evidence checks, and for
 * a bound verdict stages the object's profile, index and registry changes and any group
 * membership. The appearance record is staged last, when its status, object and decision sequence
 * are final. The binding helpers rely on the proposal having been validated first.
 */
#include "tolqprotocol/decision/object_verdict.h"

#include <algorithm>

#include "base/timefmt.h"
#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/decision/decision_commit.h"
#include "tolqprotocol/decision/model_evidence.h"
#include "tolqprotocol/decision/object_membership.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/object_names.h"
#include "tolqprotocol/entity/object_ops.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/story/name_rules.h"

namespace tolq {

const jsonx::RecordDesc& ObjectIdentityProposal::JsonFields() {
  using P = ObjectIdentityProposal;
  // The group is left out of the JSON when empty, as it must be for every kind but "member".
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("kind", &P::kind),
      jsonx::Field("objectId", &P::object_id),
      jsonx::Field("identityKind", &P::identity_kind),
      jsonx::Field("groupObjectId", &P::group_object_id, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& ObjectAppearanceAdjudication::JsonFields() {
  using A = ObjectAppearanceAdjudication;
  // The assertion ID is left out when empty, which validation requires of every decision that is
  // not a bound member one.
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
      jsonx::Field("assertionId", &A::assertion_id, jsonx::kOmitEmpty),
  });
  return *d;
}

namespace {

bool listed(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Needs a list that is already sorted and keeps it sorted and free of repeats. Inserting b into a,
// c finds c and places b before it; inserting c again changes nothing. An absent list is created
// first.
void insertSortedID(std::optional<std::vector<std::string>>& list, const std::string& id) {
  if (!list.has_value()) list.emplace();
  auto at = std::lower_bound(list->begin(), list->end(), id);
  if (at == list->end() || *at != id) list->insert(at, id);
}

// Creates an object from the appearance: a profile named after its noun with this scene as the
// first appearance, a registry claim and an index entry. The index and registry are the caller's
// copies and are changed in memory before being staged.
base::Error bindNewObject(const base::Context& ctx, StoryDataDraft* draft, StoryIndex& index, ObjectRegistry& registry,
                          const ObjectAppearance& record, const std::string& id, std::string_view identity_kind) {
  // Comes before any staging, so a rejected ID leaves the draft without a partial object.
  if (base::Error err = checkNewObjectID(draft, index, registry, id)) return err;
  ObjectProfile profile;
  profile.schema_version = std::string(kObjectProfileVersion);
  profile.identity_kind = std::string(identity_kind);
  profile.id = id;
  profile.name = record.display_noun;
  profile.appearances = {SceneAppearance{record.scene_id, "described"}};
  if (base::Error err = stageDecisionDocument(ctx, draft, id, profile)) return err;
  // Records the noun under its normalised form together with its original spelling, linked to the
  // new ID.
  registry.registerClaim(NormalizeObjectName(record.display_noun), record.display_noun, id, kOriginObserved);
  index.objects.push_back(id);
  if (base::Error err = stageDecisionDocument(ctx, draft, "", index)) return err;
  return stageDecisionDocument(ctx, draft, "", registry);
}

// Links the appearance to an object that already exists, staging only the documents that really
// change: the profile if the scene is new to it, the registry if the noun does not yet lead to
// this object.
base::Error bindExistingObject(const base::Context& ctx, StoryDataDraft* draft, const StoryIndex& index,
                               ObjectRegistry& registry, const ObjectAppearance& record, const std::string& id) {
  // The index is the authority on which objects exist, so an unlisted ID is refused before its
  // profile is read.
  if (!listed(index.objects, id)) {
    return base::Errorf("%w: existing object is absent from the story index", ErrChanged());
  }
  base::Result<ObjectProfile> profile = ReadStoryDraftDocument<ObjectProfile>(draft, id);
  if (!profile.ok()) return profile.error();
  if (base::Error err = profile->Validate()) return err;
  // Both scene and origin must match. The same scene listed under another origin does not count,
  // and a "described" entry is then added beside it.
  const bool described = std::any_of(profile->appearances.begin(), profile->appearances.end(), [&](const auto& a) {
    return a.scene_id == record.scene_id && a.origin == "described";
  });
  if (!described) {
    profile->appearances.push_back(SceneAppearance{record.scene_id, "described"});
    if (base::Error err = stageDecisionDocument(ctx, draft, id, *profile)) return err;
  }
  // Skipping a noun that already finds this object avoids registering the same claim on every
  // further appearance.
  if (!listed(registry.LookupCandidates(record.display_noun), id)) {
    registry.registerClaim(NormalizeObjectName(record.display_noun), record.display_noun, id, kOriginObserved);
    if (base::Error err = stageDecisionDocument(ctx, draft, "", registry)) return err;
  }
  return base::Error();
}

// Carries out a bound proposal by kind and then fills in the record, which the caller stages. The
// index and registry are loaded once here and shared with the helpers, so what one helper changes
// is what gets staged.
base::Error bindObjectAppearance(const base::Context& ctx, StoryDataDraft* draft, ObjectAppearance& record,
                                 const ObjectIdentityProposal& p) {
  base::Result<ObjectRegistry> registry = loadObjectRegistry(draft);
  if (!registry.ok()) return registry.error();
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
  if (!index.ok()) return index.error();
  if (base::Error err = index->Validate()) return err;
  if (!listed(index->scenes, record.scene_id)) return Nonconform("appearance scene is absent from the story index");
  // Empty for a "new" proposal and for a member still to be created; both take the ID proposed by
  // the record instead.
  std::string bound = p.object_id;
  if (p.kind == "new") {
    bound = record.proposed_object_id;
    if (base::Error err = bindNewObject(ctx, draft, *index, *registry, record, bound, p.identity_kind)) return err;
  } else if (p.kind == "group") {
    // An object of kind "individual" cannot be bound through a "group" proposal, so the kind is
    // confirmed before the profile is touched.
    if (base::Error err = requireIndexedObjectKind(draft, *index, bound, "group")) return err;
    if (base::Error err = bindExistingObject(ctx, draft, *index, *registry, record, bound)) return err;
    // A group need not have been among the candidates, so the chosen ID is added to keep the bound
    // object in the record's list.
    insertSortedID(record.candidate_object_ids, bound);
  } else if (p.kind == "member") {
    // The group is confirmed before the member is created or bound, so an unsuitable group stops
    // the work before anything is staged for the member.
    if (base::Error err = requireIndexedObjectKind(draft, *index, p.group_object_id, "group")) return err;
    if (bound.empty()) {
      bound = record.proposed_object_id;
      if (base::Error err = bindNewObject(ctx, draft, *index, *registry, record, bound, "individual")) return err;
    } else {
      // A named member was already required to be a candidate when the digest was computed, so
      // this branch has no need to extend the list.
      if (base::Error err = requireIndexedObjectKind(draft, *index, bound, "individual")) return err;
      if (base::Error err = bindExistingObject(ctx, draft, *index, *registry, record, bound)) return err;
    }
  } else {
    // Serves "existing" proposals, as a bound "undecided" one is refused during validation. A
    // person may choose an object outside the candidates, hence the insertion that follows.
    if (base::Error err = bindExistingObject(ctx, draft, *index, *registry, record, bound)) return err;
    insertSortedID(record.candidate_object_ids, bound);
  }
  // Set only after every staging step has succeeded, so a failed binding leaves the status as it
  // was.
  record.status = "bound";
  record.object_id = bound;
  return base::Error();
}

}  // namespace

// Checks the shape of a proposal alone, without asking whether the named objects exist; the index
// is consulted later, during binding.
base::Error validateObjectIdentityProposal(const ObjectIdentityProposal& p) {
  // Shared by "group" and "existing", which must name an object and may not state an identity
  // kind, because the object already has one.
  const bool bare = ValidateObjectID(p.object_id) && p.identity_kind.empty();
  if (p.kind == "new") {
    if (!p.object_id.empty() || !(p.identity_kind == "individual" || p.identity_kind == "group")) {
      return Nonconform("new-object proposal needs an explicit identity kind");
    }
  } else if (p.kind == "group") {
    if (!bare) return Nonconform("group proposal needs only a valid object ID");
  } else if (p.kind == "existing") {
    if (!bare) return Nonconform("existing-object proposal needs only a valid object ID");
  } else if (p.kind == "member") {
    // The object may be empty, meaning that the member is to be created, or a valid ID other than
    // the group's, since an object cannot be a member of itself.
    if (!ValidateObjectID(p.group_object_id) || !p.identity_kind.empty() ||
        !(p.object_id.empty() || (ValidateObjectID(p.object_id) && p.object_id != p.group_object_id))) {
      return Nonconform("member proposal needs a group and at most one other object");
    }
    // Returns early because the common check at the end rejects any proposal that carries a group.
    return base::Error();
  } else if (p.kind == "undecided") {
    if (!p.object_id.empty() || !p.identity_kind.empty()) {
      return Nonconform("undecided object proposal names no object");
    }
  } else {
    return Nonconform("invalid object identity proposal kind");
  }
  if (!p.group_object_id.empty()) return Nonconform("only a member proposal names a group");
  return base::Error();
}

// Checks everything that can be judged from the request alone, before any story state is read.
// Later checks build on earlier ones: the rule on assertion IDs, for instance, relies on a known
// verdict and a valid proposal kind.
base::Error validateObjectAppearanceAdjudication(const ObjectAppearanceAdjudication& a) {
  if (!ValidateEntityID(a.appearance_id, "appear_") || !ValidateEntityID(a.change_id, "change_") ||
      !notBlank(a.actor) || !(a.actor_type == "person" || a.actor_type == "model" || a.actor_type == "system")) {
    return Nonconform("invalid object appearance decision identity or actor");
  }
  if (!base::ParseRFC3339(a.at).ok()) return Nonconform("object appearance decision time is not RFC 3339");
  if (!(a.verdict == "bound" || a.verdict == "refused" || a.verdict == "unresolved")) {
    return Nonconform("object appearance verdict is not terminal");
  }
  // Only the kind "existing" counts, so a model that proposes "new", "group" or "member" is
  // refused by the presence check below, whatever its verdict.
  const bool existing = a.proposal.kind == "existing";
  if (base::Error err = validateSystemDecision(a.actor_type, a.verdict, existing)) return err;
  if (base::Error err = validateModelDecisionEvidencePresence("object", a.actor_type, a.model_evidence, existing)) {
    return err;
  }
  if (base::Error err = validateObjectIdentityProposal(a.proposal)) return err;
  if (a.verdict == "bound" && a.proposal.kind == "undecided") {
    return Nonconform("an undecided object proposal never binds");
  }
  const bool member_bind = a.verdict == "bound" && a.proposal.kind == "member";
  // Compares two truths, so both mismatches fail: a bound member decision without an ID, and a
  // refused one that carries an ID. The prefix is checked only where an ID is required.
  if (member_bind != !a.assertion_id.empty() || (member_bind && !ValidateEntityID(a.assertion_id, "edge_"))) {
    return Nonconform("a bound member decision, and only that, names its membership assertion");
  }
  return base::Error();
}

// Turns a proposal into the digests that identify it for vetoes and model evidence. The record is
// validated first, and the proposal must fit what the record offers before anything is hashed.
base::Result<ProposalDigestPair> objectIdentityProposalDigest(const ObjectAppearance& record,
                                                              const ObjectIdentityProposal& p,
                                                              std::string_view actor_type) {
  if (base::Error err = record.Validate()) return err;
  const std::vector<std::string> none;
  // An absent candidate list is treated as an empty one, so a proposal that has to name a
  // candidate then fails.
  const std::vector<std::string>& candidates = record.candidate_object_ids ? *record.candidate_object_ids : none;
  // A model or the system may pick only a listed candidate, while a person may name any existing
  // object. An already existing member must be listed whoever decides, and a "group" choice is not
  // checked against the list.
  const bool names_candidate =
      (p.kind == "existing" && actor_type != "person") || (p.kind == "member" && !p.object_id.empty());
  // These proposals create an object, so the record must carry a valid ID for it.
  const bool mints = p.kind == "new" || (p.kind == "member" && p.object_id.empty());
  if ((names_candidate && !listed(candidates, p.object_id)) ||
      (mints && !ValidateObjectID(record.proposed_object_id))) {
    return Nonconform("identity proposal is absent from appearance candidates");
  }
  // Each kind fills only the parts that set it apart; the rest stay empty. Creating a member of
  // group G gives target G, the record's noun and member "new", whereas adding object X to G gives
  // target G, no noun and member X. "new" and "undecided" keep the kind itself as target.
  std::string target = p.kind, noun, identity_kind, member;
  if (p.kind == "new") {
    noun = record.display_noun;
    identity_kind = p.identity_kind;
  } else if (p.kind == "existing" || p.kind == "group") {
    target = p.object_id;
  } else if (p.kind == "member") {
    target = p.group_object_id;
    if (p.object_id.empty()) {
      noun = record.display_noun;
      member = "new";
    } else {
      member = p.object_id;
    }
  }
  return ObjectIdentityEvidenceDigest(record.source_hash, record.Spans().front(), p.kind, target, noun, identity_kind,
                                      member);
}

// Applies one verdict to the draft and the ledger action. The order matters: the digests feed both
// the veto and the evidence checks, and those must pass before any object is bound.
base::Error stageObjectAppearanceVerdict(const base::Context& ctx, StoryDataDraft* draft, LedgerAction& action,
                                         DecisionLedger& ledger, int64_t seq, const StoryFileMap& files,
                                         const ObjectAppearanceAdjudication& a) {
  base::Result<ObjectAppearance> read = ReadStoryDraftDocument<ObjectAppearance>(draft, a.appearance_id);
  if (!read.ok()) return read.error();
  ObjectAppearance record = std::move(*read);
  // A verdict is final for its appearance, so a second decision on the same record ends here as a
  // change.
  if (record.status != "pending") return base::Errorf("%w: object appearance already has a verdict", ErrChanged());
  if (base::Error err = draft->validateGrounded(files, record.grounding())) return err;
  base::Result<ProposalDigestPair> digests = objectIdentityProposalDigest(record, a.proposal, a.actor_type);
  if (!digests.ok()) return digests.error();
  // Runs for every verdict, refusals included, and takes both digests, so the proposal is judged
  // by its source and by its equivalence.
  if (base::Error err =
          proposeUnlessVetoed(ledger, files, action, "identity", record.id, a.actor_type,
                              oneSpanClaim(record.source_hash, record.line_number, record.start_byte, record.end_byte),
                              digests->source_digest, digests->equivalence_digest)) {
    return err;
  }
  // The candidate handed over is the proposal's object, which the evidence must name too. Without
  // evidence this does nothing.
  if (base::Error err = attachModelEvidence(action, a.model_evidence, "identity", digests->source_digest,
                                            record.source_hash, a.proposal.object_id, a.verdict, record.Spans().front(),
                                            ledger.committed(), seq, files)) {
    return err;
  }
  if (a.verdict == "bound") {
    // Must come before the membership step, which reads the member's ID from record.object_id, a
    // field that binding fills in.
    if (base::Error err = bindObjectAppearance(ctx, draft, record, a.proposal)) return err;
    if (a.proposal.kind == "member") {
      if (base::Error err = stageObjectMembership(ctx, draft, files, record, seq, a)) return err;
    }
  } else {
    // A refused or unresolved verdict becomes the status directly, and no profile, index or
    // registry is touched.
    record.status = a.verdict;
  }
  // Set for every verdict, so the record always points to the ledger action that closed it.
  record.decision_seq = seq;
  return stageDecisionDocument(ctx, draft, record.id, record);
}

base::Result<LedgerChange> AdjudicateObjectAppearance(const base::Context& ctx, const std::string& root,
                                                      const ObjectAppearanceAdjudication& a) {
  // A malformed request fails here, before commitVerdict is entered.
  if (base::Error err = validateObjectAppearanceAdjudication(a)) return err;
  return commitVerdict(
      ctx, root, "identity", {a.appearance_id, a.verdict, a.actor, a.actor_type, a.at, a.change_id, a.note},
      "object appearance decision needs a committed v3 story state",
      [&](StoryDataDraft* d, LedgerAction& act, DecisionLedger& ledger, int64_t seq, const StoryFileMap& files) {
        // The callback holds the context and the adjudication by reference, so it must not be kept
        // beyond this call.
        return stageObjectAppearanceVerdict(ctx, d, act, ledger, seq, files, a);
      });
}

}  // namespace tolq
