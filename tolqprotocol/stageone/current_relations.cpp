/*
 * Derives the relations that still hold from one committed read of a package. The entry point
 * first loads redirects, corrections and model assertions into maps, then walks the candidate
 * files in path order. Each candidate passes through the checks in a fixed order: its single
 * assertion, its ledger history, its correction chain, and last its grounding in the text. During
 * the walk a shared state collects the accepted candidates and the corrections reached, and the
 * two sweeps after it compare these sets with the maps, so they must run last. A broken record
 * ends the read with an error, while a relation that was retracted or lost its grounding is
 * skipped.
 */
#include "tolqprotocol/stageone/current_relations.h"

#include <algorithm>
#include <map>
#include <set>

#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/endpoints.h"
#include "tolqprotocol/stageone/graph_corrections.h"
#include "tolqprotocol/stageone/lazy_evidence.h"
#include "tolqprotocol/stageone/scene_claims.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/ledger_actions.h"

namespace tolq {

namespace {

// The trailing slash matters: lower_bound finds the first key of the folder and starts_with ends
// the loop at the first key beyond it, so a sibling folder with a longer name is not picked up.
constexpr std::string_view kAssertionFolder = "graph/assertion/";
constexpr std::string_view kCandidateFolder = "story/relation/candidate/";

std::string assertionPath(std::string_view id) { return std::string(kAssertionFolder) + std::string(id) + ".json"; }

// The model relation assertions of files by id.
base::Result<std::map<std::string, GraphAssertion>> modelRelationAssertions(const StoryFileMap& files) {
  std::map<std::string, GraphAssertion> out;
  for (auto it = files.lower_bound(std::string(kAssertionFolder));
       it != files.end() && it->first.starts_with(kAssertionFolder); ++it) {
    const std::string& path = it->first;
    if (!path.ends_with(".json")) continue;
    GraphAssertion a;
    // The path must repeat the id found inside the file. Two files therefore cannot carry the same
    // id, and the emplace below never drops an entry.
    if (jsonx::Unmarshal(it->second, &a) || a.Validate() || path != assertionPath(a.id)) {
      return base::Errorf("%w: invalid committed graph assertion %s", ErrNotConform(), path);
    }
    // Assertions of another version or origin are still decoded and validated above but do not
    // enter the map. An authored replacement edge thus never counts as a second assertion of its
    // candidate.
    if (a.schema_version == "2.0.0" && a.origin == "llm") out.emplace(a.id, std::move(a));
  }
  return out;
}

// The working state of one read.
struct relationRead {
  // The references point at locals of ReadCurrentStageOneRelations, so this struct must not
  // outlive that call.
  const base::Context& ctx;
  const CommittedStoryData& data;
  const StoryFileMap& files;
  const LocationRedirects& redirects;
  const std::map<std::string, GraphAssertion>& assertions;
  // Number of model assertions that name each candidate id, whether or not such a candidate exists
  // or is accepted.
  const std::map<std::string, int>& per_candidate;
  const std::map<std::string, GraphCorrection>& corrections;
  // Ids of the candidates with status "accepted", including those whose relation is later left
  // out.
  std::set<std::string> accepted;
  // Ids of the assertions whose correction was followed, filled by currentCorrectedRelation.
  std::set<std::string> reached;
  LazySceneEvidence evidence;
};

// Requires the link to agree from both sides: the candidate names the assertion, and the assertion
// is the only one naming the candidate. Endpoints, label and the one evidence scene must match
// too. With two assertions for one candidate the count is 2 and the result is false, even if the
// named one fits perfectly.
bool exactSingleAssertion(const relationRead& r, const RelationCandidate& c) {
  auto it = r.assertions.find(c.assertion_id);
  if (it == r.assertions.end()) return false;
  auto count = r.per_candidate.find(c.id);
  if (count == r.per_candidate.end() || count->second != 1) return false;
  const GraphAssertion& a = it->second;
  const std::optional<std::string> label = assertionLabel(a);
  return a.candidate_id == c.id && a.from == c.from_id && a.to == c.to_id && a.evidence.has_value() &&
         a.evidence->size() == 1 && (*a.evidence)[0] == c.scene_id && label.has_value() && *label == c.label;
}

// Whether the history blob with digest is a candidate equal to c once both
// lose their pins (source hash, span line numbers).
bool samePinFreeCandidate(const std::string& root, const std::string& digest, const RelationCandidate& c) {
  // A blob that cannot be read, or whose content no longer hashes to the digest it was fetched by,
  // counts as different and raises no error of its own.
  base::Result<std::string> blob = readHistoryObject(root, HistoryObjectKind::kBlob, digest);
  if (!blob.ok() || snapshotDigest(*blob) != digest) return false;
  RelationCandidate stored;
  if (jsonx::Unmarshal(*blob, &stored)) return false;
  RelationCandidate now = c;
  // Only the two local copies are changed. Byte offsets and phrases stay in the comparison, so a
  // span that moved down two lines still matches, but one with another phrase does not.
  for (RelationCandidate* x : {&stored, &now}) {
    x->source_hash.clear();
    for (SourceSpan& s : x->source_spans) s.line_number = 0;
  }
  return sameJSON(stored, now);
}

// Walks from the candidate's decision_seq to the accepting action, from there to its one deposit
// change and that change's one landed outcome, and finally to the snapshot the change names, which
// must list both files. The result carries the accepted assertion and no corrections; the caller
// replaces both once it has followed the chain.
base::Result<CurrentStageOneRelation> acceptedRelationHistory(const base::Context& ctx, const std::string& root,
                                                              const Ledger* ledger, const std::string& path,
                                                              const RelationCandidate& c, std::string_view bytes,
                                                              const GraphAssertion& a, std::string_view a_bytes) {
  // One error serves for every missing link. Failures of the digest and of the manifest read are
  // passed on as they are.
  const base::Error unlinked = Nonconform("relation %s has no linked landed decision", c.id);
  if (ledger == nullptr) return unlinked;
  // The digest is recomputed from the candidate as it is now, so a decision made on a proposal
  // with another equivalence digest does not count.
  base::Result<ProposalDigestPair> digests = relationProposalDigest(c);
  if (!digests.ok()) return digests.error();
  const LedgerAction* action = nullptr;
  for (const LedgerAction& x : ledger->actions) {
    if (x.seq == c.decision_seq) {
      action = &x;
      break;
    }
  }
  // The null test and has_value must stay ahead of the terms that dereference action and proposal.
  if (action == nullptr || action->kind != "accept" || action->target.kind != "relation" || action->target.id != c.id ||
      !action->proposal.has_value() || action->proposal->kind != "relation" || action->proposal->id != c.id ||
      action->proposal->equivalence_digest != digests->equivalence_digest) {
    return unlinked;
  }
  const LedgerChange* change = nullptr;
  // The loop counts instead of stopping at the first hit, so that two deposits for one action fail
  // just as none does.
  int changes = 0;
  for (const LedgerChange& g : ledger->changes) {
    if (g.action_seq == action->seq && g.kind == "relationDeposit") {
      change = &g;
      ++changes;
    }
  }
  if (changes != 1) return unlinked;
  const LedgerOutcome* outcome = nullptr;
  int outcomes = 0;
  for (const LedgerOutcome& o : ledger->outcomes) {
    // The outcome must name both the action and the deposit; a landed outcome of another change of
    // the same action is not counted.
    if (o.action_seq == action->seq && o.status == "landed" && o.change_seq == change->seq) {
      outcome = &o;
      ++outcomes;
    }
  }
  if (outcomes != 1) return unlinked;
  base::Result<std::shared_ptr<const StorySnapshotManifest>> m =
      readStorySnapshotManifestLocked(ctx, root, nullptr, change->snapshot.path, change->snapshot.digest);
  if (!m.ok()) return m.error();
  // Both flags start false, so a manifest without a file list, or one that lacks either path, ends
  // as unlinked.
  bool candidate_ok = false;
  bool assertion_ok = false;
  const std::string a_path = assertionPath(a.id);
  if ((*m)->files.has_value()) {
    for (const StorySnapshotFile& f : *(*m)->files) {
      if (f.path == path) {
        // Exact size and digest are tried first, and the stored blob is read only when they
        // differ. The assertion gets no such second chance: its bytes must equal those deposited.
        candidate_ok = (f.digest == snapshotDigest(bytes) && f.size == static_cast<int64_t>(bytes.size())) ||
                       samePinFreeCandidate(root, f.digest, c);
      } else if (f.path == a_path) {
        assertion_ok = f.digest == snapshotDigest(a_bytes) && f.size == static_cast<int64_t>(a_bytes.size());
      }
    }
  }
  if (!candidate_ok || !assertion_ok) return unlinked;
  CurrentStageOneRelation out;
  out.candidate = c;
  out.assertion = a;
  out.decision = *action;
  out.outcome = *outcome;
  out.change = *change;
  return out;
}

base::Result<std::string> resolvedEndpoint(const LocationRedirects& redirects, const std::string& id) {
  if (!ValidateEntityID(id, "location_")) return id;
  return redirects.Resolve(id);
}

base::Result<std::optional<CurrentStageOneRelation>> currentStageOneRelation(relationRead& r, const std::string& path,
                                                                             std::string_view bytes) {
  using Out = std::optional<CurrentStageOneRelation>;
  RelationCandidate c;
  if (jsonx::Unmarshal(bytes, &c) || c.Validate() || path != std::string(kCandidateFolder) + c.id + ".json") {
    return base::Errorf("%w: invalid committed relation candidate %s", ErrNotConform(), path);
  }
  // A candidate that is not accepted leaves before it enters the accepted set, so a model
  // assertion naming it fails the sweep in the caller.
  if (c.status != "accepted") return Out();
  // Recorded before the checks below, so a relation left out for a stale text still counts as the
  // owner of its assertion.
  r.accepted.insert(c.id);
  if (!exactSingleAssertion(r, c)) return Nonconform("accepted candidate %s has no exact single assertion", c.id);
  // at() cannot miss here, because exactSingleAssertion has just found this id.
  const GraphAssertion& accepted = r.assertions.at(c.assertion_id);
  base::Result<CurrentStageOneRelation> history =
      acceptedRelationHistory(r.ctx, r.data.root, r.data.ledger.get(), path, c, bytes, accepted,
                              storyFileBytes(r.files, assertionPath(accepted.id)));
  if (!history.ok()) return history.error();
  // The ledger is not null at this point, since acceptedRelationHistory returns an error without
  // one. followGraphCorrection relies on that and dereferences it unchecked.
  const CommittedGraphState state{r.data.root, &r.files, r.data.ledger.get()};
  // Runs before the grounding checks so that the corrections of a relation with stale pins are
  // still marked as reached. Otherwise the caller's last sweep would fail the whole read over
  // them.
  base::Result<CorrectedRelation> chain =
      currentCorrectedRelation(r.ctx, state, r.corrections, &r.reached, c, accepted);
  if (!chain.ok()) return chain.error();
  if (!chain->holds) return Out();
  // The candidate must be pinned to the text as committed now. A mismatch means that the relation
  // no longer holds, not that a record is broken.
  if (c.source_hash != SourceDigest(storyFileBytes(r.files, "text.fountain")) ||
      r.evidence.checkSpans(c.scene_id, c.source_hash, c.source_spans)) {
    return Out();
  }
  const GraphAssertion& current = *chain->current;
  const auto spanAt = [&](const std::optional<int64_t>& i) { return c.source_spans[static_cast<size_t>(*i)]; };
  // The endpoints are checked against the end of the chain, not the accepted assertion, so after a
  // split the replaced end is the one that has to fit.
  if (!c.from_span_index.has_value() || !c.to_span_index.has_value() ||
      validateRelationEndpointFilesWithRedirects(r.files, &r.redirects, c.from_source, c.scene_id, c.source_hash,
                                                 spanAt(c.from_span_index), current.from) ||
      validateRelationEndpointFilesWithRedirects(r.files, &r.redirects, c.to_source, c.scene_id, c.source_hash,
                                                 spanAt(c.to_span_index), current.to)) {
    return Out();
  }
  CurrentStageOneRelation out = std::move(*history);
  out.assertion = current;
  out.corrections = chain->chain;
  base::Result<std::string> from = resolvedEndpoint(r.redirects, current.from);
  if (!from.ok()) return from.error();
  base::Result<std::string> to = resolvedEndpoint(r.redirects, current.to);
  if (!to.ok()) return to.error();
  out.resolved_from_id = std::move(*from);
  out.resolved_to_id = std::move(*to);
  return Out(std::move(out));
}

}  // namespace

const jsonx::RecordDesc& CurrentStageOneRelation::JsonFields() {
  using R = CurrentStageOneRelation;
  // Built on the first call and never deleted, so the reference stays valid even during static
  // destruction.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("candidate", &R::candidate),
      jsonx::Field("assertion", &R::assertion),
      jsonx::Field("corrections", &R::corrections),
      jsonx::Field("resolvedFromId", &R::resolved_from_id),
      jsonx::Field("resolvedToId", &R::resolved_to_id),
      jsonx::Field("decision", &R::decision),
      jsonx::Field("outcome", &R::outcome),
      jsonx::Field("change", &R::change),
  });
  return *d;
}

base::Result<std::vector<CurrentStageOneRelation>> ReadCurrentStageOneRelations(const base::Context& ctx,
                                                                                const std::string& path) {
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(ctx, path);
  if (!data.ok()) return data.error();
  // The files are moved out of data here. Everything below must read them from files and take only
  // root and ledger from data.
  const StoryFileMap files = shareStoryFiles(std::move(data->files));
  base::Result<LocationRedirects> redirects = locationRedirectsFromFiles(files);
  if (!redirects.ok()) return redirects.error();
  base::Result<std::map<std::string, GraphCorrection>> corrections = committedGraphCorrections(files);
  if (!corrections.ok()) return corrections.error();
  base::Result<std::map<std::string, GraphAssertion>> assertions = modelRelationAssertions(files);
  if (!assertions.ok()) return assertions.error();
  std::map<std::string, int> per_candidate;
  for (const auto& [id, a] : *assertions) ++per_candidate[a.candidate_id];

  relationRead r{ctx,           *data,        files, *redirects, *assertions,
                 per_candidate, *corrections, {},    {},         LazySceneEvidence(files)};
  std::vector<CurrentStageOneRelation> out;
  for (auto it = files.lower_bound(std::string(kCandidateFolder));
       it != files.end() && it->first.starts_with(kCandidateFolder); ++it) {
    if (!it->first.ends_with(".json")) continue;
    base::Result<std::optional<CurrentStageOneRelation>> one = currentStageOneRelation(r, it->first, it->second);
    // The first breach in path order ends the read; relations already gathered are dropped.
    if (!one.ok()) return one.error();
    if (one->has_value()) out.push_back(std::move(**one));
  }
  // Catches model assertions whose candidate is pending or absent. A second assertion on an
  // accepted candidate has already failed in exactSingleAssertion.
  for (const auto& [candidate_id, n] : per_candidate) {
    if (!r.accepted.count(candidate_id)) {
      return Nonconform("model relation assertion %s has no accepted candidate", candidate_id);
    }
  }
  // Catches corrections that no chain passed through, such as one for an unknown assertion.
  for (const auto& [assertion_id, k] : *corrections) {
    if (!r.reached.count(assertion_id)) return Nonconform("graph correction %s has no accepted relation", assertion_id);
  }
  // Path order compares the ids with ".json" attached, which can differ from plain id order when
  // one id is a prefix of another.
  std::sort(out.begin(), out.end(), [](const CurrentStageOneRelation& a, const CurrentStageOneRelation& b) {
    return a.candidate.id < b.candidate.id;
  });
  return out;
}

}  // namespace tolq
