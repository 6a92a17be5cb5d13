/*
 * Judges each scene of the story index and folds the results into one report. The entry point
 * reads the committed files, then the two current views, then the head again; scenes are judged
 * only if the head has not moved. A completionRead carries what the scenes share, and claims and
 * corrections are read into it once, on first need. For a scene, the last attempt is checked first
 * and its claims after it; each shortfall adds a word to a set of reasons, and a scene whose set
 * stays empty is complete.
 */
#include "tolqprotocol/stageone/completion.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/decision/classification_links.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/stageone/current_places.h"
#include "tolqprotocol/stageone/current_relations.h"
#include "tolqprotocol/stageone/graph_corrections.h"
#include "tolqprotocol/stageone/lazy_evidence.h"
#include "tolqprotocol/stageone/scene_claims.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/names.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

namespace {

// What every scene of one report shares.
struct completionRead {
  completionRead(const base::Context& c, std::string package_root) : ctx(c), root(std::move(package_root)) {}
  // Held by reference, so the caller's context must outlive this object.
  const base::Context& ctx;
  std::string root;
  StoryFileMap files;
  std::shared_ptr<const Ledger> ledger;
  StoryIndex index;
  std::string source_hash;
  // Set when the relation view did not conform. current_relations is then empty because nothing
  // was read, not because no relation is current, so test this flag before the set;
  // occurrences_broken and current_occurrences pair up the same way.
  bool relations_broken = false;
  bool occurrences_broken = false;
  std::set<std::string> current_relations;
  std::set<std::string> current_occurrences;
  // Must be filled before the first scene is read: the scene functions dereference it without a
  // test.
  std::optional<LazySceneEvidence> evidence;
  // The claims of every scene, collected on first use.
  std::optional<base::Result<std::map<std::string, stageOneSceneClaims>>> claims;
  // Corrections for the retraction test, read on first use.
  std::optional<base::Result<std::map<std::string, GraphCorrection>>> corrections;

  const Ledger* ledgerPtr() const { return ledger.get(); }
};

// True when the decision at seq is a split of this claim made by a person; a split by another
// actor type does not count. The ledger is dereferenced only after the decision test has passed.
bool hasPersonSplit(const Ledger* ledger, int64_t seq, std::string_view kind, std::string_view id) {
  if (!hasStageOneDecision(ledger, seq, kind, id, "split", true)) return false;
  const LedgerAction* action = ledgerActionBySeq(*ledger, seq);
  return action != nullptr && action->actor_type == "person";
}

// Looks the normalized name up in the committed registry and requires it to lead to this very
// character. A registry that does not decode or validate counts as "not current", so the claim
// gets a reason and the report goes on.
bool stageOneCharacterNameCurrent(const StoryFileMap& files, std::string_view name, std::string_view character_id) {
  CharacterRegistry registry;
  if (jsonx::Unmarshal(storyFileBytes(files, "story/character/registry.json"), &registry) || registry.Validate()) {
    return false;
  }
  auto it = registry.names.find(NormalizeName(name));
  return it != registry.names.end() && it->second.character_id == character_id;
}

// Beyond being a current entity, the character needs a readable profile that lists this claim's
// scene with origin "described"; an appearance in the same scene with another origin is not
// enough.
bool stageOneBoundCharacterCurrent(const StoryFileMap& files, const StoryIndex& index, const EntityAppearance& e) {
  if (!stageOneBoundEntityCurrent(files, e.character_id, index)) return false;
  CharacterProfile profile;
  if (jsonx::Unmarshal(storyFileBytes(files, "story/character/" + e.character_id + "/character.json"), &profile)) {
    return false;
  }
  return std::any_of(profile.appearances.begin(), profile.appearances.end(),
                     [&](const SceneAppearance& a) { return a.scene_id == e.scene_id && a.origin == "described"; });
}

// Walks the corrections from the candidate's own assertion and answers true only when the walk
// succeeds and ends with the relation no longer holding. An unreadable assertion, unreadable
// corrections or a failed walk all give false, and the caller then reports the relation as
// unlinked instead of retracted.
bool acceptedRelationRetracted(completionRead& r, const RelationCandidate& c) {
  GraphAssertion a;
  if (jsonx::Unmarshal(storyFileBytes(r.files, "graph/assertion/" + c.assertion_id + ".json"), &a) || a.Validate()) {
    return false;
  }
  // A failed read is kept as well, so later candidates get the same answer without reading again.
  if (!r.corrections.has_value()) r.corrections = committedGraphCorrections(r.files);
  if (!r.corrections->ok()) return false;
  std::set<std::string> reached;
  const CommittedGraphState state{r.root, &r.files, r.ledger.get()};
  base::Result<CorrectedRelation> walk = currentCorrectedRelation(r.ctx, state, **r.corrections, &reached, c, a);
  return walk.ok() && !walk->holds;
}

// The verdict bookkeeping of an appearance or a reference.
void appendAppearanceVerdict(const completionRead& r, StageOneSceneReading& reading, std::set<std::string>& reasons,
                             std::string_view kind, const std::string& id, const std::string& status, int64_t seq) {
  const Ledger* ledger = r.ledgerPtr();
  if (status == "bound") {
    // A bind normally rests on an accept. For these three kinds a person's split also accounts for
    // it; a bound location has no such second way.
    const bool split_kind = kind == "entity" || kind == "identity" || kind == "reference";
    if (!hasStageOneDecision(ledger, seq, kind, id, "accept", true) &&
        !(split_kind && hasPersonSplit(ledger, seq, kind, id))) {
      reasons.insert("missingAdjudication");
    }
  } else if (status == "pending") {
    reasons.insert("pendingClaim");
  } else if (status == "refused") {
    // The id is listed whether or not the ledger holds the refusal. A refused claim with its
    // decision in place adds no reason, so it does not keep the scene from being complete;
    // unresolved claims work alike.
    reading.refused_claim_ids.push_back(id);
    if (!hasStageOneDecision(ledger, seq, kind, id, "refuse", false)) reasons.insert("missingAdjudication");
  } else if (status == "unresolved") {
    reading.unresolved_claim_ids.push_back(id);
    if (!hasStageOneDecision(ledger, seq, kind, id, "unresolved", false)) reasons.insert("missingAdjudication");
  }
}

void appendRelationVerdict(completionRead& r, StageOneSceneReading& reading, std::set<std::string>& reasons,
                           const RelationCandidate& c) {
  if (c.status == "pending") {
    reasons.insert("pendingClaim");
  } else if (c.status == "accepted") {
    // The view is asked first, and the correction walk runs only for an accepted relation the view
    // leaves out. With a broken view neither list can be trusted to be right, so each accepted
    // relation becomes "unlinkedAcceptedRelation".
    if (!r.relations_broken && r.current_relations.count(c.id)) {
      reading.accepted_relation_ids.push_back(c.id);
    } else if (!r.relations_broken && acceptedRelationRetracted(r, c)) {
      reading.retracted_relation_ids.push_back(c.id);
    } else {
      reasons.insert("unlinkedAcceptedRelation");
    }
  } else if (c.status == "refused" || c.status == "unresolved") {
    (c.status == "refused" ? reading.refused_claim_ids : reading.unresolved_claim_ids).push_back(c.id);
    // The ledger names the decision "refuse" where the candidate's status says "refused";
    // "unresolved" is the same word in both.
    const std::string_view kind = c.status == "refused" ? "refuse" : "unresolved";
    if (!hasStageOneDecision(r.ledgerPtr(), c.decision_seq, "relation", c.id, kind, false)) {
      reasons.insert("missingAdjudication");
    }
  }
}

// Whether the attempt's producer is accounted for by a ledger run.
bool runProvenanceOK(const Ledger* ledger, const StageOneSceneProducer& p) {
  if (p.ledger_run_id.empty()) return p.provider.empty() || p.model.empty();
  if (ledger == nullptr) return false;
  // Id, producer, provider and model must all agree with one and the same run. The version is
  // compared only if the run recorded one, so a run with a blank version covers an attempt of any
  // version.
  return std::any_of(ledger->runs.begin(), ledger->runs.end(), [&](const LedgerRun& run) {
    return run.id == p.ledger_run_id && run.producer == p.tool && run.provider == p.provider && run.model == p.model &&
           (run.producer_version.empty() || run.producer_version == p.version);
  });
}

void readStageOneAttempt(completionRead& r, const std::string& scene_id, const StageOneSceneAttempt& latest,
                         StageOneSceneReading& reading, std::set<std::string>& reasons) {
  const StageOneSceneFacets& f = latest.facets;
  const std::string* facets[] = {&f.entities, &f.objects, &f.locations, &f.relations, &f.references};
  // "failed" is set here and survives to the end: the reason added beside it keeps the set from
  // being empty, so the scene cannot be raised to "complete" later.
  if (std::any_of(std::begin(facets), std::end(facets), [](const std::string* s) { return *s == "failed"; })) {
    reasons.insert("failedFacet");
    reading.status = "failed";
  }
  // The attempt was made on a text with another digest than the committed one.
  if (latest.source_hash != r.source_hash) reasons.insert("staleAttempt");
  const PreparedSceneSourceEvidence* ev = r.evidence->get();
  // The scene counts as mapped only if evidence could be prepared, belongs to the current text,
  // carries a scene proof and has an entry for this scene. Asking for the source hash separately
  // from the attempt's lets a fresh map stand beside a stale attempt.
  const bool mapped = ev != nullptr && ev->source_hash == r.source_hash && ev->proof.scenes.has_value() &&
                      std::any_of(ev->proof.scenes->begin(), ev->proof.scenes->end(),
                                  [&](const SceneSourceEntry& e) { return e.scene_id == scene_id; });
  if (!mapped) reasons.insert("missingSceneSourceProof");
  // A failed facet is also not complete, so one failure yields both "failedFacet" and
  // "incompleteFacet".
  if (std::any_of(std::begin(facets), std::end(facets), [](const std::string* s) { return *s != "complete"; })) {
    reasons.insert("incompleteFacet");
  }
  if (!runProvenanceOK(r.ledgerPtr(), latest.producer)) reasons.insert("missingRunProvenance");
}

void readSceneClaims(completionRead& r, const stageOneSceneClaims& claims, StageOneSceneReading& reading,
                     std::set<std::string>& reasons) {
  const Ledger* ledger = r.ledgerPtr();
  // The check returns an error, which is true when set; the negation makes grounded true for a
  // claim without one.
  const auto grounded = [&](const ExtractionGrounding& g) { return !r.evidence->checkGroundedClaim(g); };
  const SceneEvidenceCheck span_check = [&](std::string_view scene, std::string_view hash,
                                            const std::vector<SourceSpan>& spans) {
    return r.evidence->checkSpans(scene, hash, spans);
  };
  for (const EntityAppearance& e : claims.entities) {
    if (!grounded(e.grounding())) reasons.insert("staleClaimEvidence");
    appendAppearanceVerdict(r, reading, reasons, "entity", e.id, e.status, e.decision_seq);
    for (const std::string& linked : e.classified_appearance_ids) {
      if (!validEntityClassificationLinkEvidence(r.files, e, linked, span_check)) {
        reasons.insert("invalidClassificationLink");
      }
    }
    // Two tests share one reason, and the set keeps it once. A person's split lifts only the name
    // test: the claim's name may then lead elsewhere in the registry, but the bound character must
    // still exist and list the scene.
    if (e.status == "bound") {
      if (!stageOneBoundCharacterCurrent(r.files, r.index, e)) reasons.insert("missingBoundEntity");
      if (!hasPersonSplit(ledger, e.decision_seq, "entity", e.id) &&
          !stageOneCharacterNameCurrent(r.files, e.name, e.character_id)) {
        reasons.insert("missingBoundEntity");
      }
    }
  }
  for (const ObjectAppearance& x : claims.objects) {
    if (!grounded(x.grounding())) reasons.insert("staleClaimEvidence");
    // Objects are looked up in the ledger under the kind "identity", not "object"; another word
    // here would find no decision.
    appendAppearanceVerdict(r, reading, reasons, "identity", x.id, x.status, x.decision_seq);
    if (x.status != "bound") continue;
    if (!stageOneBoundEntityCurrent(r.files, x.object_id, r.index)) reasons.insert("missingBoundEntity");
    // A bound object without a place is waiting for one. With a place it must also appear in the
    // occurrence view, so a broken view puts its reason on every scene that holds a bound, placed
    // object.
    if (!x.appearance_location.has_value()) {
      reasons.insert("pendingAppearanceLocation");
    } else if (r.occurrences_broken || !r.current_occurrences.count(x.id)) {
      reasons.insert("brokenObjectOccurrenceView");
    }
  }
  for (const LocationAppearance& l : claims.locations) {
    if (!grounded(l.grounding())) reasons.insert("staleClaimEvidence");
    appendAppearanceVerdict(r, reading, reasons, "location", l.id, l.status, l.decision_seq);
    if (l.status == "bound" && !stageOneBoundEntityCurrent(r.files, l.location_id, r.index)) {
      reasons.insert("missingBoundEntity");
    }
  }
  for (const Reference& ref : claims.references) {
    if (!grounded(ref.grounding())) reasons.insert("staleClaimEvidence");
    appendAppearanceVerdict(r, reading, reasons, "reference", ref.id, ref.status, ref.decision_seq);
    if (ref.status == "bound" && !stageOneBoundEntityCurrent(r.files, ref.referent_id, r.index)) {
      reasons.insert("missingBoundEntity");
    }
  }
  bool any_accepted = false;
  for (const RelationCandidate& c : claims.relations) {
    if (r.evidence->checkSpans(c.scene_id, c.source_hash, c.source_spans)) reasons.insert("staleClaimEvidence");
    appendRelationVerdict(r, reading, reasons, c);
    any_accepted = any_accepted || c.status == "accepted";
  }
  // The scene names the broken view only if it has an accepted relation that depends on it; the
  // report names it in any case.
  if (r.relations_broken && any_accepted) reasons.insert("brokenRelationView");
}

base::Result<StageOneSceneReading> readStageOneScene(completionRead& r, const std::string& scene_id) {
  StageOneSceneReading reading;
  reading.scene_id = scene_id;
  reading.status = "partial";
  std::set<std::string> reasons;
  auto it = r.files.find("story/stage1/scene/" + scene_id + ".json");
  // A scene never extracted is an ordinary finding, "partial" with one reason, and its claims are
  // not looked at. A stored result that is invalid, or that names another scene than its path,
  // ends the whole report with an error instead.
  if (it == r.files.end()) {
    reading.reasons.push_back("missingResult");
    return reading;
  }
  StageOneSceneResult result;
  if (jsonx::Unmarshal(it->second, &result) || result.Validate() || result.scene_id != scene_id) {
    return base::Errorf("%w: invalid Stage 1 scene result %s", ErrNotConform(), scene_id);
  }
  reading.attempts = result.attempts;
  // The last attempt alone is judged; earlier ones are passed on in the reading but add no reason,
  // so a good retry clears an earlier failure.
  readStageOneAttempt(r, scene_id, result.attempts.back(), reading, reasons);
  // The index covers all scenes and is built once, when the first scene with a result is reached;
  // rebuilding it per scene would multiply the decoding by the number of scenes.
  if (!r.claims.has_value()) r.claims = sceneClaimIndex(r.files);
  if (!r.claims->ok()) return r.claims->error();
  // Stands for a scene that has no claims, so that the match below still runs: an attempt listing
  // claims that are gone is a mismatch, one listing none is not.
  static const stageOneSceneClaims none;
  auto found = (*r.claims)->find(scene_id);
  const stageOneSceneClaims& claims = found == (*r.claims)->end() ? none : found->second;
  if (!claims.ids().match(result.attempts.back())) reasons.insert("claimSetMismatch");
  readSceneClaims(r, claims, reading, reasons);
  reading.reasons.assign(reasons.begin(), reasons.end());  // a set: ascending, each once
  if (reading.reasons.empty()) reading.status = "complete";
  return reading;
}

}  // namespace

const jsonx::RecordDesc& StageOneSceneReading::JsonFields() {
  using R = StageOneSceneReading;
  // Built once, on the first call, and never freed, so the returned reference stays valid until
  // the program ends; initialization of a local static is thread-safe.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("sceneId", &R::scene_id),
      jsonx::Field("status", &R::status),
      jsonx::Field("reasons", &R::reasons),
      jsonx::Field("attempts", &R::attempts, jsonx::kOmitEmpty),
      jsonx::Field("unresolvedClaimIds", &R::unresolved_claim_ids),
      jsonx::Field("refusedClaimIds", &R::refused_claim_ids),
      jsonx::Field("acceptedRelationIds", &R::accepted_relation_ids),
      jsonx::Field("retractedRelationIds", &R::retracted_relation_ids),
  });
  return *d;
}

const jsonx::RecordDesc& StageOneCompletion::JsonFields() {
  using R = StageOneCompletion;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("status", &R::status),
      jsonx::Field("reasons", &R::reasons),
      jsonx::Field("sourceHash", &R::source_hash),
      jsonx::Field("scenes", &R::scenes),
  });
  return *d;
}

base::Result<StageOneCompletion> readStageOneCompletionWith(const base::Context& ctx, const std::string& path,
                                                            const std::function<void()>& between_reads) {
  base::Result<CommittedStoryData> first = ReadCommittedStoryData(ctx, path);
  if (!first.ok()) return first.error();
  auto r = std::make_unique<completionRead>(ctx, first->root);
  // Only the files are moved out of first; its change is still needed for the comparison with the
  // last read.
  r->files = shareStoryFiles(std::move(first->files));
  r->ledger = first->ledger;

  base::Result<std::vector<CurrentStageOneRelation>> relations = ReadCurrentStageOneRelations(ctx, path);
  if (!relations.ok()) {
    // Non-conformance is a finding about the package and goes into the report; any other error,
    // such as a failed read, says nothing about the package and ends the call.
    if (!base::Is(relations.error(), ErrNotConform())) return relations.error();
    r->relations_broken = true;
  } else {
    for (const CurrentStageOneRelation& rel : *relations) r->current_relations.insert(rel.candidate.id);
  }
  base::Result<std::vector<CurrentStageOneObjectOccurrence>> occurrences =
      ReadCurrentStageOneObjectOccurrences(ctx, path);
  if (!occurrences.ok()) {
    if (!base::Is(occurrences.error(), ErrNotConform())) return occurrences.error();
    r->occurrences_broken = true;
  } else {
    for (const CurrentStageOneObjectOccurrence& o : *occurrences) r->current_occurrences.insert(o.appearance.id);
  }
  if (between_reads) between_reads();
  // Has to come after both views. Each view does its own read, so a commit landing between them
  // would otherwise mix relations of one head with files of another.
  base::Result<CommittedStoryData> last = readCommittedStoryState(ctx, path);
  if (!last.ok()) return last.error();
  if (last->change.seq != first->change.seq) {
    return base::Errorf("%w: story state changed during Stage 1 completion read", ErrChanged());
  }

  if (base::Error err = jsonx::Unmarshal(storyFileBytes(r->files, "story/story.json"), &r->index)) {
    return Nonconform("decode story index: %v", err);
  }
  if (base::Error err = r->index.Validate()) return err;
  StageOneCompletion report;
  report.source_hash = SourceDigest(storyFileBytes(r->files, "text.fountain"));
  // Attempts and evidence are compared with this digest, so it must be set before the first scene
  // is read.
  r->source_hash = report.source_hash;
  r->evidence.emplace(r->files);
  // The loop below can only lower the status. Without scenes nothing would lower it, so an empty
  // index starts as "partial".
  report.status = r->index.scenes.empty() ? "partial" : "complete";
  for (const std::string& scene_id : r->index.scenes) {
    base::Result<StageOneSceneReading> reading = readStageOneScene(*r, scene_id);
    if (!reading.ok()) return reading.error();
    // "failed" outranks "partial" whatever the order: scenes read as partial, failed, partial give
    // "failed".
    if (reading->status == "failed") {
      report.status = "failed";
    } else if (reading->status == "partial" && report.status != "failed") {
      report.status = "partial";
    }
    report.scenes.push_back(std::move(*reading));
  }
  if (r->relations_broken) {
    report.reasons.push_back("brokenRelationView");
    // Lowers "complete" only, so a "failed" from a scene is kept. This matters when every scene is
    // complete, for instance when none holds an accepted relation and so none named the view.
    if (report.status == "complete") report.status = "partial";
  }
  if (r->occurrences_broken) {
    report.reasons.push_back("brokenObjectOccurrenceView");
    if (report.status == "complete") report.status = "partial";
  }
  return report;
}

base::Result<StageOneCompletion> ReadStageOneCompletion(const base::Context& ctx, const std::string& path) {
  return readStageOneCompletionWith(ctx, path, {});
}

}  // namespace tolq
