/*
 * Turns the plain arguments of a kind, location or object proposal into an evidence record and
 * gets the two digests of that record. Each function fills the span through EvidenceSpanOf, copies
 * the remaining text in, and passes the record to ProposalDigests with its normalising function.
 * Nothing here checks the text, so an encoding failure reaches the caller as the error of
 * ProposalDigests.
 */
#include "tolqprotocol/ledger/proposal_digests.h"

namespace tolq {

base::Result<ProposalDigestPair> KindEvidenceDigest(std::string_view source_hash, const SourceSpan& span,
                                                    std::string_view candidate_kind) {
  KindEvidence e;
  e.span = EvidenceSpanOf(source_hash, span);
  e.action = "reclassify";
  e.target = std::string(candidate_kind);
  // The template deduces its record type from both arguments, so naming another record's
  // normalising function here does not compile.
  return ProposalDigests(e, &NormalizeKindEvidence);
}

base::Result<ProposalDigestPair> LocationIdentityEvidenceDigest(std::string_view source_hash, const SourceSpan& span,
                                                                std::string_view action, std::string_view target,
                                                                std::string_view display_name) {
  LocationEvidence e;
  e.span = EvidenceSpanOf(source_hash, span);
  e.action = std::string(action);
  e.target = std::string(target);
  // An empty name leaves "displayName" out of the encoding, so it adds no bytes to either digest.
  e.display_name = std::string(display_name);
  return ProposalDigests(e, &NormalizeLocationEvidence);
}

base::Result<ProposalDigestPair> ObjectIdentityEvidenceDigest(std::string_view source_hash, const SourceSpan& span,
                                                              std::string_view action, std::string_view target,
                                                              std::string_view display_noun,
                                                              std::string_view identity_kind, std::string_view member) {
  ObjectEvidence e;
  e.span = EvidenceSpanOf(source_hash, span);
  e.action = std::string(action);
  e.target = std::string(target);
  e.display_noun = std::string(display_noun);
  e.identity_kind = std::string(identity_kind);
  e.member = std::string(member);
  return ProposalDigests(e, &NormalizeObjectEvidence);
}

}  // namespace tolq
