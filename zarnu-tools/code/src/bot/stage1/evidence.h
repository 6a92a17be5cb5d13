// Evidence clauses and relation grounding: each scene line cut into
// clauses at sentence marks and numbered "L<line>C<clause>", the clause
// list the claim prompt shows, and the grounding of one relation of the
// reply into a pending relation candidate whose spans pin the cited
// clauses, both ends and the label. Pure; safe from several threads.
//
//   std::vector<claimEvidenceSpan> ev = claimEvidenceSpans(lines);
//   base::Result<tolq::RelationCandidate> c = groundRelation(scene, hash, lines, names, heading, events, rel);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_EVIDENCE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_EVIDENCE_H_

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "zarnu-tools/code/src/bot/stage1/grounding.h"
#include "zarnu-tools/code/src/bot/stage1/storydata.h"

namespace tools::bot::stage1 {

// One clause: its id and its span in the raw line.
struct claimEvidenceSpan {
  std::string id;
  tolq::SourceSpan span;
};

// The clauses of the lines, in line and clause order.
std::vector<claimEvidenceSpan> claimEvidenceSpans(const std::vector<claimLine>& lines);

// "%s [line %d]: %s\n" per clause, the clause as reader text.
std::string renderClaimEvidence(const std::vector<claimEvidenceSpan>& evidence);

// The cited clauses in cited order; they must run on without gaps.
base::Result<std::vector<tolq::SourceSpan>> selectRelationEvidence(const std::vector<claimEvidenceSpan>& evidence,
                                                                   const std::vector<std::string>& ids);

// The occurrences of phrase inside the clauses, on their real lines.
std::vector<tolq::SourceSpan> findPhraseInEvidence(const std::vector<tolq::SourceSpan>& spans, std::string_view phrase);

// The relation as a pending candidate without its id and provenance, or
// the reason it cannot be grounded.
base::Result<tolq::RelationCandidate> groundRelation(std::string_view scene_id, std::string_view source_hash,
                                                     const std::vector<claimLine>& lines,
                                                     const std::set<std::string>& listed,
                                                     const std::pair<int64_t, std::string>& heading,
                                                     const std::vector<claimEvent>& events,
                                                     const StageOneRelation& relation);

}  // namespace tools::bot::stage1

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_EVIDENCE_H_
