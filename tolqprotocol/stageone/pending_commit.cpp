/*
 * Turns a draft of one scene's new pending claims into one ledger change, with its checks run
 * before the commit. The draft is first compared with a fresh committed read; then its new files
 * are judged against evidence prepared at most once, and the attempt against the scene's claims.
 * Last, the attempt is appended to the scene's result, staged in the draft and committed at the
 * draft's base. That order is needed: the result document is no pending claim, so the new-file
 * check would refuse it if it were staged earlier. Separate entry points read the committed claims
 * back and check spans directly against a source map.
 */
#include "tolqprotocol/stageone/pending_commit.h"

#include <algorithm>
#include <memory>

#include "tolqprotocol/claims/grounding.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/pending_extraction.h"
#include "tolqprotocol/stageone/lazy_evidence.h"
#include "tolqprotocol/stageone/scene_claims.h"
#include "tolqprotocol/transaction/commit_at_base.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

namespace {

// Wraps both sentinels, so base::Is matches the result against either one. An empty path selects
// the form without a trailing path.
base::Error wholePackage(std::string_view sentence, std::string_view path = {}) {
  if (path.empty()) return base::Errorf("%w: %w: %s", ErrNotConform(), ErrWholePackageRefusal(), sentence);
  return base::Errorf("%w: %w: %s %s", ErrNotConform(), ErrWholePackageRefusal(), sentence, path);
}

// writable() must come first, because it refuses an absent draft and the next test dereferences
// it.
base::Error checkPendingExtractionCall(const StoryDataDraft* draft, std::string_view scene_id,
                                       std::string_view change_id) {
  if (base::Error err = writable(draft)) return err;
  // Sequence 0 is refused for the whole package, since trying another scene would meet the same
  // base.
  if (draft->base_seq == 0) return wholePackage("pending extraction needs committed story data");
  if (!ValidateSceneID(scene_id) || !ValidateEntityID(change_id, "change_")) {
    return Nonconform("pending extraction needs a committed scene and change ID");
  }
  return base::Error();
}

// Every committed file the draft does not merely carry is in the draft with
// the same bytes.
base::Error checkPendingExtractionKeepsBase(const StoryDataDraft& draft, const StoryFileMap& committed) {
  // Walks the committed side, so a deleted file and an altered one are refused alike, while files
  // new to the draft go unnoticed here and are judged later. Carried paths are skipped because
  // they need not be in the draft's files; the commit receives them as a separate argument.
  for (const auto& [path, bytes] : committed) {
    if (draft.carried.count(path)) continue;
    auto it = draft.files.find(path);
    if (it == draft.files.end() || !(it->second == bytes)) {
      return wholePackage("pending extraction changed existing story data", path);
    }
  }
  return base::Error();
}

// An absent candidate list counts the same as an empty one. One candidate or a proposed id is
// enough to pass.
base::Error decidable(const LocationAppearance& a) {
  const bool none =
      (!a.candidate_location_ids.has_value() || a.candidate_location_ids->empty()) && a.proposed_location_id.empty();
  if (none) {
    return Nonconform(
        "pending location appearance %s has no candidate and no proposed place, so no verdict could "
        "decide it",
        a.id);
  }
  return base::Error();
}

base::Error decidable(const ObjectAppearance& a) {
  const bool none =
      (!a.candidate_object_ids.has_value() || a.candidate_object_ids->empty()) && a.proposed_object_id.empty();
  if (none) {
    return Nonconform(
        "pending object appearance %s has no candidate and no proposed object, so no verdict could "
        "decide it",
        a.id);
  }
  return base::Error();
}

// These kinds are never refused as undecidable. The overloads exist because groundedPending calls
// decidable() for whichever record type it is given.
base::Error decidable(const EntityAppearance&) { return base::Error(); }
base::Error decidable(const Reference&) { return base::Error(); }

// The record at path when it is a valid pending claim of scene at its id's
// path under prefix.
template <class T>
std::optional<T> decodePendingExtractionRecord(const std::string& path, std::string_view bytes, std::string_view prefix,
                                               std::string_view scene_id) {
  T record;
  // The order matters: Validate runs only on a record that decoded. Rebuilding the path from the
  // id ties file name and content together, so a valid record saved under another id's name or in
  // a deeper folder is rejected. The cause is dropped, and the caller answers with its general
  // refusal.
  if (jsonx::Unmarshal(bytes, &record) || record.Validate() || record.status != "pending" ||
      record.scene_id != scene_id || path != std::string(prefix) + record.id + ".json") {
    return std::nullopt;
  }
  return record;
}

// No value means the file is not a pending claim of this kind, so the caller may try the next one.
// A value is the final verdict, where an empty Error means accepted.
template <class T>
std::optional<base::Error> groundedPending(const std::string& path, std::string_view bytes, std::string_view prefix,
                                           std::string_view scene_id, LazySceneEvidence& evidence) {
  if (!path.starts_with(prefix)) return std::nullopt;
  std::optional<T> record = decodePendingExtractionRecord<T>(path, bytes, prefix, scene_id);
  if (!record.has_value()) return std::nullopt;
  if (base::Error err = decidable(*record)) return err;
  return evidence.checkGroundedClaim(record->grounding());
}

// One file new to the draft: a grounded, decidable pending claim of scene.
base::Error validateNewPendingSceneClaimEvidence(const std::string& path, std::string_view bytes,
                                                 std::string_view scene_id, LazySceneEvidence& evidence) {
  if (path.ends_with(".json")) {
    // Each condition tests whether verdict holds a value, not whether the Error inside is set. An
    // accepted object appearance therefore ends the chain just as a refused one does.
    std::optional<base::Error> verdict;
    if (!(verdict = groundedPending<EntityAppearance>(path, bytes, "story/entity/appearance/", scene_id, evidence)) &&
        !(verdict = groundedPending<ObjectAppearance>(path, bytes, "story/object/appearance/", scene_id, evidence)) &&
        !(verdict =
              groundedPending<LocationAppearance>(path, bytes, "story/location/appearance/", scene_id, evidence)) &&
        !(verdict = groundedPending<Reference>(path, bytes, "story/reference/", scene_id, evidence)) &&
        path.starts_with("story/relation/candidate/")) {
      // Relation candidates have no decidability rule here, and their hash and spans are checked
      // directly instead of through a grounding.
      std::optional<RelationCandidate> c =
          decodePendingExtractionRecord<RelationCandidate>(path, bytes, "story/relation/candidate/", scene_id);
      if (c.has_value()) verdict = evidence.checkSpans(scene_id, c->source_hash, c->source_spans);
    }
    if (verdict.has_value()) return *verdict;
  }
  // Reached by files not ending in .json, by paths outside the five folders, and by records that
  // are malformed, not pending or of another scene.
  return Nonconform("pending extraction may add only pending records for scene %s: %s", scene_id, path);
}

// One facet other than "complete" is enough, even when no failure is recorded.
bool incomplete(const StageOneSceneAttempt& a) {
  const StageOneSceneFacets& f = a.facets;
  return a.failure.has_value() || f.entities != "complete" || f.objects != "complete" || f.locations != "complete" ||
         f.relations != "complete" || f.references != "complete";
}

bool emptyLists(const StageOneSceneAttempt& a) {
  for (const auto* list : {&a.entity_appearance_ids, &a.object_appearance_ids, &a.location_appearance_ids,
                           &a.relation_candidate_ids, &a.reference_ids}) {
    if (list->has_value() && !(*list)->empty()) return false;
  }
  return true;
}

// Attempts on other source text do not count, so a changed text starts afresh. For the same text,
// each earlier attempt must be incomplete and empty, and the scene must have had no committed
// claims.
base::Error checkSameSourceExtractionRetry(const StageOneSceneResult& result, const StageOneSceneAttempt& next,
                                           const stageOneSceneClaimIDs& committed) {
  bool same_source = false;
  for (const StageOneSceneAttempt& a : result.attempts) {
    if (a.source_hash != next.source_hash) continue;
    same_source = true;
    if (!incomplete(a) || !emptyLists(a) || !committed.empty()) {
      return base::Errorf("%w: scene already has a nonempty or complete extraction attempt for unchanged source",
                          ErrChanged());
    }
  }
  if (same_source) {
    // back() has an element here, since same_source is set only inside the loop. With attempts on
    // texts H then G, a new attempt on H is refused even if it names the G attempt, because the
    // latest one must share its source.
    const StageOneSceneAttempt& latest = result.attempts.back();
    if (latest.source_hash != next.source_hash || next.retry_of != latest.id) {
      return base::Errorf("%w: same-source extraction must retry the latest empty attempt", ErrChanged());
    }
  }
  return base::Error();
}

}  // namespace

const base::Error& ErrWholePackageRefusal() {
  // Built on first use and never deleted, so the reference stays valid even during static
  // destruction.
  static const base::Error* e =
      new base::Error(base::Error::New("tolq: refused for the whole package, not this scene"));
  return *e;
}

const jsonx::RecordDesc& Extraction::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("entityAppearances", &Extraction::entity_appearances),
      jsonx::Field("objectAppearances", &Extraction::object_appearances),
      jsonx::Field("locationAppearances", &Extraction::location_appearances),
      jsonx::Field("references", &Extraction::references),
      jsonx::Field("relations", &Extraction::relations),
  });
  return *d;
}

base::Result<LedgerChange> CommitPendingExtraction(const base::Context& ctx, StoryDataDraft* draft,
                                                   std::string_view scene_id, std::string_view change_id,
                                                   const StageOneSceneAttempt& attempt) {
  if (base::Error err = checkPendingExtractionCall(draft, scene_id, change_id)) return err;
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(ctx, draft->root);
  if (!data.ok()) return data.error();
  // Tested before the files are compared. Against a newer head the draft could differ merely
  // because another commit landed, and that would be reported as a whole-package refusal.
  if (data->change.seq != draft->base_seq) return ErrChanged();
  const StoryFileMap committed = shareStoryFiles(std::move(data->files));
  if (base::Error err = checkPendingExtractionKeepsBase(*draft, committed)) return err;

  // Reads the draft's files by reference, so they must not change until the loop below is done;
  // staging comes later.
  LazySceneEvidence evidence(draft->files);
  for (const auto& [path, bytes] : draft->files) {
    if (committed.count(path)) continue;
    // Asked for inside the loop, so a draft that adds no files, such as one for a failed attempt,
    // never prepares evidence.
    if (evidence.get() == nullptr) return evidence.prepareError();
    if (base::Error err = validateNewPendingSceneClaimEvidence(path, bytes, scene_id, evidence)) return err;
  }
  if (base::Error err = validateStageOneSceneInput(draft->files, scene_id, attempt.source_hash)) return err;
  // Taken from the draft, so the attempt has to list the scene's earlier claims as well as the new
  // ones.
  base::Result<stageOneSceneClaimIDs> claims = sceneClaimIDs(draft->files, scene_id);
  if (!claims.ok()) return claims.error();
  if (!claims->match(attempt)) return Nonconform("attempt omits committed scene claims");

  base::Result<StageOneSceneResult> read = ReadStoryDraftDocument<StageOneSceneResult>(draft, scene_id);
  StageOneSceneResult result;
  if (read.ok()) {
    result = std::move(*read);
  } else if (base::Is(read.error(), ErrNotFound())) {
    // No result yet means this is the scene's first attempt. Other read errors are returned, so an
    // unreadable result is not replaced by a fresh one.
    result.schema_version = std::string(kStageOneSceneResultVersion);
    result.scene_id = std::string(scene_id);
  } else {
    return read.error();
  }
  // Taken from the committed files, not the draft; otherwise a retry's own new claims would make
  // the scene look nonempty and refuse it.
  base::Result<stageOneSceneClaimIDs> before = sceneClaimIDs(committed, scene_id);
  if (!before.ok()) return before.error();
  if (base::Error err = checkSameSourceExtractionRetry(result, attempt, *before)) return err;
  result.attempts.push_back(attempt);
  if (base::Error err = result.Validate()) return err;
  if (base::Error err = stageDecisionDocument(ctx, draft, scene_id, result)) return err;

  LedgerChange change;
  change.id = std::string(change_id);
  change.at = attempt.at;
  change.kind = "pendingExtraction";
  change.actor = attempt.producer.tool;
  // Passing base_seq makes the commit refuse a head that moved after the earlier sequence test.
  base::Result<LedgerChange> landed = commitExistingStoryDataAtBase(
      ctx, draft->root, plainStoryFiles(draft->files), draft->carried, draft->base_seq, draft->observed, change);
  if (!landed.ok()) return landed.error();
  // Set only once the change has landed; from then on writable() refuses this draft.
  draft->committed = true;
  return landed;
}

// The five lists come from one committed read, so they describe the same state of the package.
base::Result<Extraction> ReadExtraction(const base::Context& ctx, const std::string& root) {
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(ctx, root);
  if (!data.ok()) return data.error();
  base::Result<PendingExtraction> all = readExtraction(shareStoryFiles(std::move(data->files)), false);
  if (!all.ok()) return all.error();
  Extraction out;
  out.entity_appearances = std::move(all->entity_appearances);
  out.object_appearances = std::move(all->object_appearances);
  out.location_appearances = std::move(all->location_appearances);
  out.references = std::move(all->references);
  out.relations = std::move(all->relations);
  return out;
}

// Spans that are valid in the text but belong to another scene pass the first checks and fail only
// at membership.
base::Error ValidateSceneSourceEvidence(std::string_view fountain, const Story& projection, const SceneSourceMap* map,
                                        std::string_view scene_id, std::string_view source_hash,
                                        const std::vector<SourceSpan>& spans) {
  if (map == nullptr) return Nonconform("scene source map is required");
  if (base::Error err = map->ValidateAgainst(fountain, &projection)) return err;
  if (base::Error err = ValidateSourceEvidence(fountain, source_hash, spans)) return err;
  return checkSceneMembership(*map, scene_id, spans);
}

}  // namespace tolq
