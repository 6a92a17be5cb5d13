// The veto rule: a decision that is not a person's must not overturn what a
// person, or any earlier refusal, already decided. Before such a verdict is
// staged on a pending record, refuseModelProposal walks the ledger's
// actions on proposals of the same kind and compares their records, read
// from the story files, with the new claim. Pure over what it is given;
// safe from several threads.
//
//   if (base::Error err = tolq::refuseModelProposal(ledger, files, "identity", "model",
//                                                   digests.source_digest, claim, digests.equivalence_digest))
//     return err;  // wraps ErrChanged()
#ifndef TOLQPROTOCOL_ENTITY_VETOES_H_
#define TOLQPROTOCOL_ENTITY_VETOES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

// One compared span: only its position counts.
struct claimSpan {
  int64_t line_number = 0;
  int64_t start_byte = 0;
  int64_t end_byte = 0;
};

// The comparable core of a claim record.
struct claimRecord {
  std::string source_hash;
  std::vector<claimSpan> spans;
  bool terminal = false;     // decided: "bound"/"accepted" or "refused"
  int64_t decision_seq = 0;  // the record's "decisionSeq"

  // Same source hash, as many spans, pairwise equal lines.
  bool samePin(const claimRecord& other) const;
  // Same source hash, as many spans, pairwise equal lines and bytes.
  bool sameScope(const claimRecord& other) const;
};

// The claim of the record id of kind ("entity", "identity", "location",
// "reference", "relation") among files, and whether it was found: a missing
// file, one that does not decode or fails its Validate, or another kind,
// is not found. Appearances and references give one span; relation
// candidates the spans at their from and to indexes, in that order.
std::pair<claimRecord, bool> readClaimRecord(const StoryFileMap& files, std::string_view kind, std::string_view id);

// Nothing for a person. Otherwise, over the ledger's actions on proposals
// of kind whose target kind is kind too, oldest first: a refusal (anyone's)
// or a person's split vetoes the new proposal when its record is found with
// an equal equivalence digest and the same pin, or is gone and the source
// digests are equal ("%w: unchanged %s proposal is vetoed by decision %d");
// a person's decision whose record is still terminal at that decision's
// sequence number with the same scope holds it ("%w: %s occurrence is held
// by decision %d"). Both wrap ErrChanged().
base::Error refuseModelProposal(const Ledger& ledger, const StoryFileMap& files, std::string_view kind,
                                std::string_view actor_type, std::string_view source_digest, const claimRecord& claim,
                                std::string_view equivalence_digest);

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_VETOES_H_
