// The correction chain of an accepted stage-one relation: the committed
// graph corrections (graph/correction/<edge id>.json, each named after the
// assertion it retracts or supersedes) and the walk from an accepted model
// assertion to the assertion that holds now. Every step must be backed by a
// person's landed identity split that vetoed a landed model merge of the
// same proposal, and the correction, the split object appearance and any
// replacement must be exactly those committed with that split (read from
// the split change's snapshot in the content-addressed history, which needs
// no lock). Pure over the committed data it is given; safe from several
// threads.
#ifndef TOLQPROTOCOL_STAGEONE_GRAPH_CORRECTIONS_H_
#define TOLQPROTOCOL_STAGEONE_GRAPH_CORRECTIONS_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/entity/graph_records.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

// What a walk needs of the committed state: the resolved package
// directory, the committed files and the ledger.
struct CommittedGraphState {
  std::string root;
  const StoryFileMap* files = nullptr;
  const Ledger* ledger = nullptr;
};

// The corrections keyed by the assertion each corrects. A file under
// graph/correction/ ending ".json" that does not decode, validate or sit at
// its previousAssertionId's path: "%w: invalid committed graph correction
// %s" (ErrNotConform(), the path).
base::Result<std::map<std::string, GraphCorrection>> committedGraphCorrections(const StoryFileMap& files);

// The end of one walk: the current assertion (when the relation holds) and
// the corrections passed, in chain order.
struct CorrectedRelation {
  bool holds = false;
  std::optional<GraphAssertion> current;
  std::vector<GraphCorrection> chain;
};

// Walks the corrections from accepted (the candidate's accepted assertion),
// adding the key of every correction passed to *reached. Errors, each
// wrapping ErrNotConform() with the corrected assertion's id: "graph
// correction cycle", "correction %s lacks authored split action",
// "correction %s does not veto a landed model proposal", "duplicate split
// change", "correction %s lacks landed split", "correction %s absent from
// its split snapshot", "correction %s lacks source-bound split appearance",
// "correction %s appearance differs from candidate source occurrence",
// "replacement %s absent from split snapshot", "invalid authored relation
// replacement", "replacement edge endpoints do not follow split
// appearance"; the manifest's and the snapshot file's errors unchanged.
base::Result<CorrectedRelation> currentCorrectedRelation(const base::Context& ctx, const CommittedGraphState& state,
                                                         const std::map<std::string, GraphCorrection>& corrections,
                                                         std::set<std::string>* reached,
                                                         const RelationCandidate& candidate,
                                                         const GraphAssertion& accepted);

// Whether the manifest's first entry for path has the size and digest of
// bytes; false for empty bytes.
bool manifestMatchesBytes(const StorySnapshotManifest& manifest, std::string_view path, std::string_view bytes);

// The string member "label" of an assertion body, when it has one.
std::optional<std::string> assertionLabel(const GraphAssertion& a);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STAGEONE_GRAPH_CORRECTIONS_H_
