// The two digests that identify the evidence behind a proposal
// (proposal_evidence.h): the source digest of the evidence record as it
// stands and the equivalence digest of the record after its normalising step,
// each "sha256:" and the lowercase hexadecimal SHA-256 of the record's compact
// jsonx encoding (members in the record's order, no white space, no final
// newline). Ledger proposals store both; a model decision names the source
// digest. Stateless and safe from several threads.
//
//   base::Result<tolq::ProposalDigestPair> d =
//       tolq::LocationIdentityEvidenceDigest(hash, span, "existing", "location_01...", "");
//   if (!d.ok()) return d.error();
//   proposal.source_digest = d->source_digest;
#ifndef TOLQPROTOCOL_LEDGER_PROPOSAL_DIGESTS_H_
#define TOLQPROTOCOL_LEDGER_PROPOSAL_DIGESTS_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"
#include "base/result.h"
#include "base/sha256.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/proposal_evidence.h"
#include "tolqprotocol/ledger/source_span.h"

namespace tolq {

// The source digest and the equivalence digest of one evidence record.
struct ProposalDigestPair {
  std::string source_digest;       // of the record as given
  std::string equivalence_digest;  // of the record after its normalising step

  bool operator==(const ProposalDigestPair&) const = default;
};

// The digests of evidence, which is copied first and left unchanged:
// the source digest over the copy's encoding, then normalize is applied to
// the copy and the equivalence digest taken over its new encoding. An
// encoding failure (text that is not valid UTF-8, say) gives
// "tolq: encode proposal evidence: %w" and no digests.
template <class Evidence>
base::Result<ProposalDigestPair> ProposalDigests(const Evidence& evidence, void (*normalize)(Evidence&)) {
  Evidence copy = evidence;
  base::Result<std::string> source = jsonx::Marshal(copy);
  if (!source.ok()) return base::Errorf("tolq: encode proposal evidence: %w", source.error());
  normalize(copy);
  base::Result<std::string> equivalence = jsonx::Marshal(copy);
  if (!equivalence.ok()) return base::Errorf("tolq: encode proposal evidence: %w", equivalence.error());
  return ProposalDigestPair{base::DigestText(*source), base::DigestText(*equivalence)};
}

// The digests of a KindEvidence built from the span's line number, byte
// range and phrase, "action" "reclassify" and "target" the candidate kind.
// The digest function of the kind question (model_decision_question.h).
base::Result<ProposalDigestPair> KindEvidenceDigest(std::string_view source_hash, const SourceSpan& span,
                                                    std::string_view candidate_kind);

// The digests of a LocationEvidence built from the span (line text left out)
// and the other arguments; the location question passes action "existing",
// the candidate as target and no display name.
base::Result<ProposalDigestPair> LocationIdentityEvidenceDigest(std::string_view source_hash, const SourceSpan& span,
                                                                std::string_view action, std::string_view target,
                                                                std::string_view display_name);

// The digests of an ObjectEvidence built from the span (line text left out)
// and the other arguments; the object question passes action "existing", the
// candidate as target and the last three empty.
base::Result<ProposalDigestPair> ObjectIdentityEvidenceDigest(std::string_view source_hash, const SourceSpan& span,
                                                              std::string_view action, std::string_view target,
                                                              std::string_view display_noun,
                                                              std::string_view identity_kind, std::string_view member);

}  // namespace tolq

#endif  // TOLQPROTOCOL_LEDGER_PROPOSAL_DIGESTS_H_
