// RelationCandidate is a relation between two story identities that
// stage-one extraction proposes from one scene's text
// (story/relation/candidate/<id>.json, kind "story/relation-candidate",
// durable): its label, the text spans that support it, the phrases of its
// two endpoints with the spans they stand at, the identities each endpoint
// may denote, and the provenance of the extraction run. A decision accepts
// it (writing a graph assertion), refuses it or leaves it unresolved; linking
// grounds an endpoint in a bound claim.
//
// Plain values; safe to copy and to read from several threads.
//
//   base::Result<tolq::ProposalDigestPair> d = tolq::relationProposalDigest(candidate);
#ifndef TOLQPROTOCOL_ENTITY_RELATION_CANDIDATE_H_
#define TOLQPROTOCOL_ENTITY_RELATION_CANDIDATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/raw.h"
#include "tolqprotocol/ledger/proposal_digests.h"
#include "tolqprotocol/ledger/proposal_evidence.h"
#include "tolqprotocol/ledger/source_span.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The bound claim that grounds one endpoint.
struct RelationEndpointSource {
  std::string kind;  // "kind": "character", "location" or "object"
  std::string id;    // "id": an "appear_" or "ref_" claim identifier

  static const jsonx::RecordDesc& JsonFields();
};

// The text support recorded on acceptance.
struct RelationTextSupport {
  std::string verdict;                // "verdict": "supported"
  std::vector<int64_t> span_indices;  // "spanIndices": indexes into the source spans

  static const jsonx::RecordDesc& JsonFields();
};

struct RelationCandidate {
  std::string id;                                              // "id": "relation_" and a ULID
  std::string scene_id;                                        // "sceneId"
  std::string source_hash;                                     // "sourceHash"
  std::vector<SourceSpan> source_spans;                        // "sourceSpans": the evidence
  std::string label;                                           // "label"
  std::optional<RelationEndpointSource> from_source;           // "fromSource", omitted when absent
  std::optional<RelationEndpointSource> to_source;             // "toSource", omitted when absent
  std::string from_phrase;                                     // "fromPhrase"
  std::string to_phrase;                                       // "toPhrase"
  std::optional<int64_t> from_span_index;                      // "fromSpanIndex": integer or null
  std::optional<int64_t> to_span_index;                        // "toSpanIndex": integer or null
  std::optional<std::vector<std::string>> candidate_from_ids;  // "candidateFromIds": present, [] allowed
  std::optional<std::vector<std::string>> candidate_to_ids;    // "candidateToIds": present, [] allowed
  std::string from_id;                                         // "fromId", omitted when empty
  std::string to_id;                                           // "toId", omitted when empty
  std::string status;                                          // "status"
  int64_t decision_seq = 0;                                    // "decisionSeq", omitted when 0
  std::string assertion_id;                                    // "assertionId", omitted when empty
  std::optional<RelationTextSupport> support;                  // "support", omitted when absent
  jsonx::RawValue provenance;                                  // "_provenance": kept exactly as read

  static const jsonx::RecordDesc& JsonFields();

  // The first of the eight rules that fails, wrapping ErrNotConform():
  // identity and source hash; evidence and label; provenance; spans;
  // endpoint occurrences; endpoint sources; candidate lists; status.
  base::Error Validate() const;

  // Checks the source hash and spans against the package's text.fountain,
  // then admits only pending candidates ("terminal relation candidate
  // requires a decision-linked deposit transaction"). The document handle
  // runs it before an ordinary save or create.
  base::Error ValidatePackageEvidence(const base::Context& ctx, const std::string& root) const;

  // The source spans (what the draft commit's stale-claim rule compares).
  std::vector<SourceSpan> Spans() const { return source_spans; }
};

// The candidate's proposal evidence: its hash, label, the spans at its two
// endpoint indexes and the kinds of its endpoint sources ("" when none).
// The candidate must be valid.
RelationEvidence relationEvidenceOf(const RelationCandidate& c);

// The source and equivalence digests of the candidate's proposal, after its
// Validate; the equivalence digest blanks the hash and both line numbers.
base::Result<ProposalDigestPair> relationProposalDigest(const RelationCandidate& c);

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_RELATION_CANDIDATE_H_
