/*
 * Follows a relation from its accepted assertion through authored splits to the assertion that
 * stands now. The corrections are keyed by the assertion they replace, and
 * currentCorrectedRelation looks up the current id again and again until none is found or a
 * retraction ends the chain. Each step is proved in order: a person's split action that vetoes an
 * earlier landed model merge, the one landed change of that split, and the snapshot named by that
 * change, which must hold the correction, the split appearance and any replacement edge. A step
 * that lacks any of these proofs is an error and is not skipped. The state passed in must have
 * non-null files, and a non-null ledger as soon as a correction applies.
 */
#include "tolqprotocol/stageone/graph_corrections.h"

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/snapshot_file.h"
#include "tolqprotocol/stageone/scene_claims.h"

namespace tolq {

namespace {

constexpr std::string_view kCorrectionFolder = "graph/correction/";

std::string assertionPath(std::string_view id) { return "graph/assertion/" + std::string(id) + ".json"; }

// True when this end of the relation was taken from the object mention id. An end without a
// recorded source gives false.
bool objectEnd(const std::optional<RelationEndpointSource>& source, std::string_view id) {
  return source.has_value() && source->kind == "object" && source->id == id;
}

// Gives null for a missing, negative or too large index: with two spans, 0 and 1 are valid and 2
// is not. The pointer refers into c and lives no longer than it.
const SourceSpan* spanAt(const RelationCandidate& c, const std::optional<int64_t>& index) {
  if (!index.has_value() || *index < 0 || *index >= static_cast<int64_t>(c.source_spans.size())) return nullptr;
  return &c.source_spans[static_cast<size_t>(*index)];
}

// The split action S of correction k on assertion a.
base::Result<const LedgerAction*> authoredSplitAction(const Ledger& ledger, const RelationCandidate& c,
                                                      const GraphAssertion& a, const GraphCorrection& k) {
  const LedgerAction* s = nullptr;
  for (const LedgerAction& action : ledger.actions) {
    if (action.seq == k.action_seq) {
      s = &action;
      break;
    }
  }
  // The split must concern an object at one of the candidate's own ends. Its source digest may not
  // be empty, or it would match any earlier merge that also lacks one in the search below.
  const bool backed = s != nullptr && s->kind == "split" && s->actor_type == "person" && s->target.kind == "identity" &&
                      s->proposal.has_value() && s->proposal->kind == "identity" && s->proposal->id == s->target.id &&
                      !s->proposal->source_digest.empty() &&
                      (objectEnd(c.from_source, s->target.id) || objectEnd(c.to_source, s->target.id));
  if (!backed) return Nonconform("correction %s lacks authored split action", a.id);
  // The split must veto an earlier landed model merge of the same proposal.
  bool vetoes = false;
  // Only an earlier accept by someone other than a person counts, on the same identity and the
  // same source digest. For a split with seq 9, an accept with seq 4 can qualify and one with seq
  // 12 cannot.
  for (const LedgerAction& b : ledger.actions) {
    if (b.seq >= s->seq || b.kind != "accept" || b.actor_type == "person" || b.target.kind != "identity" ||
        b.target.id != s->target.id || !b.proposal.has_value() || b.proposal->kind != "identity" ||
        b.proposal->source_digest != s->proposal->source_digest) {
      continue;
    }
    // The accept alone is not enough: its merge change must have a landed outcome that names both
    // seqs.
    for (const LedgerChange& g : ledger.changes) {
      if (g.kind != "merge" || g.action_seq != b.seq) continue;
      for (const LedgerOutcome& o : ledger.outcomes) {
        if (o.action_seq == b.seq && o.change_seq == g.seq && o.status == "landed") vetoes = true;
      }
    }
    if (vetoes) break;
  }
  if (!vetoes) return Nonconform("correction %s does not veto a landed model proposal", a.id);
  return s;
}

// Finds the split's one identityCorrection change and requires a landed outcome for it. The
// returned pointer refers into ledger.changes.
base::Result<const LedgerChange*> landedSplitChange(const Ledger& ledger, const LedgerAction& s,
                                                    const GraphAssertion& a) {
  const LedgerChange* g = nullptr;
  for (const LedgerChange& change : ledger.changes) {
    if (change.action_seq != s.seq || change.kind != "identityCorrection") continue;
    // Checked before any outcome is looked at, so two changes fail even if only one of them
    // landed.
    if (g != nullptr) return Nonconform("duplicate split change");
    g = &change;
  }
  if (g != nullptr) {
    for (const LedgerOutcome& o : ledger.outcomes) {
      if (o.action_seq == s.seq && o.change_seq == g->seq && o.status == "landed") return g;
    }
  }
  return Nonconform("correction %s lacks landed split", a.id);
}

// A null span, as spanAt gives for a bad index, never matches.
bool sameOccurrence(const SourceSpan* span, const ObjectAppearance& x) {
  return span != nullptr && span->line_number == x.line_number && span->start_byte == x.start_byte &&
         span->end_byte == x.end_byte && span->source_phrase == x.source_phrase;
}

base::Result<ObjectAppearance> splitAppearanceOfCorrection(const std::string& root,
                                                           const StorySnapshotManifest& manifest, const LedgerAction& s,
                                                           const RelationCandidate& c, const GraphAssertion& a) {
  // Read from the split's snapshot and not from the current files, so what counts is the
  // appearance as that split left it.
  base::Result<std::string> bytes =
      snapshotFileBytes(root, manifest, "story/object/appearance/" + s.target.id + ".json");
  if (!bytes.ok()) return bytes.error();
  ObjectAppearance x;
  // decision_seq ties the binding to this very split; an appearance bound by another decision is
  // refused.
  if (jsonx::Unmarshal(*bytes, &x) || x.Validate() || x.id != s.target.id || x.status != "bound" ||
      x.decision_seq != s.seq || x.source_hash != c.source_hash || x.scene_id != c.scene_id) {
    return Nonconform("correction %s lacks source-bound split appearance", a.id);
  }
  // Only an end that comes from this object is compared. If both ends do, both spans must match
  // the appearance.
  if ((objectEnd(c.from_source, x.id) && !sameOccurrence(spanAt(c, c.from_span_index), x)) ||
      (objectEnd(c.to_source, x.id) && !sameOccurrence(spanAt(c, c.to_span_index), x))) {
    return Nonconform("correction %s appearance differs from candidate source occurrence", a.id);
  }
  return x;
}

base::Result<GraphAssertion> authoredReplacement(const StoryFileMap& files, const StorySnapshotManifest& manifest,
                                                 const LedgerAction& s, const RelationCandidate& c,
                                                 const GraphAssertion& a, const GraphCorrection& k,
                                                 const ObjectAppearance& x) {
  const std::string path = assertionPath(k.replacement_assertion_id);
  const std::string_view bytes = storyFileBytes(files, path);
  // Ties the replacement's current bytes to the split's snapshot. manifestMatchesBytes refuses
  // empty bytes, so an empty file ends here too.
  if (!manifestMatchesBytes(manifest, path, bytes)) {
    return Nonconform("replacement %s absent from split snapshot", k.replacement_assertion_id);
  }
  GraphAssertion r;
  // A failed decode also leaves the label empty, so the first test below stops before the other
  // fields of r are read.
  const std::optional<std::string> label = jsonx::Unmarshal(bytes, &r) ? std::nullopt : assertionLabel(r);
  if (!label.has_value() || r.Validate() || r.id != k.replacement_assertion_id || r.origin != "authored" ||
      r.authored_action_seq != s.seq || r.type != a.type || *label != c.label || !r.evidence.has_value() ||
      r.evidence->size() != 1 || (*r.evidence)[0] != c.scene_id) {
    return Nonconform("invalid authored relation replacement");
  }
  // Only the split end moves to the appearance's object; the other end must stay as in a. If only
  // the "to" end is the split object, from must equal a.from and to must equal x.object_id.
  // Because a is the previous link and not the first assertion, changes from earlier steps are
  // kept.
  const std::string& want_from = objectEnd(c.from_source, s.target.id) ? x.object_id : a.from;
  const std::string& want_to = objectEnd(c.to_source, s.target.id) ? x.object_id : a.to;
  if (r.from != want_from || r.to != want_to) {
    return Nonconform("replacement edge endpoints do not follow split appearance");
  }
  return r;
}

// One step: the replacement, or none for a retraction.
base::Result<std::optional<GraphAssertion>> followGraphCorrection(const base::Context& ctx,
                                                                  const CommittedGraphState& state,
                                                                  const RelationCandidate& c, const GraphAssertion& a,
                                                                  const GraphCorrection& k) {
  base::Result<const LedgerAction*> s = authoredSplitAction(*state.ledger, c, a, k);
  if (!s.ok()) return s.error();
  base::Result<const LedgerChange*> g = landedSplitChange(*state.ledger, **s, a);
  if (!g.ok()) return g.error();
  base::Result<std::shared_ptr<const StorySnapshotManifest>> m =
      readStorySnapshotManifestLocked(ctx, state.root, nullptr, (*g)->snapshot.path, (*g)->snapshot.digest);
  if (!m.ok()) return m.error();
  const std::string correction_path = std::string(kCorrectionFolder) + a.id + ".json";
  // The committed correction must be byte for byte the one that landed with the split, so a later
  // edit of the file breaks the chain.
  if (!manifestMatchesBytes(**m, correction_path, storyFileBytes(*state.files, correction_path))) {
    return Nonconform("correction %s absent from its split snapshot", a.id);
  }
  // Checked for retractions as well, although only a replacement uses the appearance afterwards.
  base::Result<ObjectAppearance> x = splitAppearanceOfCorrection(state.root, **m, **s, c, a);
  if (!x.ok()) return x.error();
  if (k.kind == "retract") return std::optional<GraphAssertion>();
  base::Result<GraphAssertion> r = authoredReplacement(*state.files, **m, **s, c, a, k, *x);
  if (!r.ok()) return r.error();
  return std::optional<GraphAssertion>(std::move(*r));
}

}  // namespace

// Decodes only the outer members and then the label, so other members of the body may have any
// shape. A body of {"label":"opens"} gives opens; an empty body, a body that is no object, or a
// missing or undecodable label gives nothing.
std::optional<std::string> assertionLabel(const GraphAssertion& a) {
  std::map<std::string, jsonx::RawValue> members;
  if (a.body.empty() || jsonx::Unmarshal(a.body.text, &members)) return std::nullopt;
  auto it = members.find("label");
  std::string label;
  if (it == members.end() || jsonx::Unmarshal(it->second.text, &label)) return std::nullopt;
  return label;
}

bool manifestMatchesBytes(const StorySnapshotManifest& manifest, std::string_view path, std::string_view bytes) {
  // Empty bytes never match, even if the manifest lists an empty file at that path.
  if (bytes.empty() || !manifest.files.has_value()) return false;
  for (const StorySnapshotFile& f : *manifest.files) {
    if (f.path == path) {
      // The first entry for the path decides; later entries are not consulted.
      return f.size == static_cast<int64_t>(bytes.size()) && f.digest == snapshotDigest(bytes);
    }
  }
  return false;
}

base::Result<std::map<std::string, GraphCorrection>> committedGraphCorrections(const StoryFileMap& files) {
  std::map<std::string, GraphCorrection> out;
  for (auto it = files.lower_bound(std::string(kCorrectionFolder));
       it != files.end() && it->first.starts_with(kCorrectionFolder); ++it) {
    const std::string& path = it->first;
    if (!path.ends_with(".json")) continue;
    GraphCorrection k;
    // The file is named after the assertion it corrects, so an assertion has at most one
    // correction and a chain cannot branch.
    if (jsonx::Unmarshal(it->second, &k) || k.Validate() ||
        path != std::string(kCorrectionFolder) + k.previous_assertion_id + ".json") {
      return base::Errorf("%w: invalid committed graph correction %s", ErrNotConform(), path);
    }
    out.emplace(k.previous_assertion_id, std::move(k));
  }
  return out;
}

base::Result<CorrectedRelation> currentCorrectedRelation(const base::Context& ctx, const CommittedGraphState& state,
                                                         const std::map<std::string, GraphCorrection>& corrections,
                                                         std::set<std::string>* reached,
                                                         const RelationCandidate& candidate,
                                                         const GraphAssertion& accepted) {
  CorrectedRelation out;
  std::set<std::string> visited;
  GraphAssertion current = accepted;
  while (true) {
    // Without this test a loop would never end. If edge 3 is replaced by 5 and 5 by 3, the third
    // round meets 3 again and fails.
    if (!visited.insert(current.id).second) return Nonconform("graph correction cycle");
    auto it = corrections.find(current.id);
    if (it == corrections.end()) {
      // No correction names this assertion, so it is the one that stands. An accepted assertion
      // without corrections gets here in the first round, with an empty chain.
      out.holds = true;
      out.current = std::move(current);
      return out;
    }
    // Marked before the step is checked. A failed step ends the whole read, so the early mark
    // hides nothing.
    reached->insert(it->first);
    out.chain.push_back(it->second);
    base::Result<std::optional<GraphAssertion>> next =
        followGraphCorrection(ctx, state, candidate, current, it->second);
    if (!next.ok()) return next.error();
    // A retraction returns without setting holds or current, but the chain already includes it.
    // The caller must test holds before it reads current.
    if (!next->has_value()) return out;
    current = std::move(**next);
  }
}

}  // namespace tolq
