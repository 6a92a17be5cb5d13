// DecisionLedger is the ledger a decision is staged against inside its
// commit: the committed ledger of the base, followed by the decisions that
// the same commit already staged (a batched run appends each of its actions
// after staging it), and the veto index over both. The veto rule is the one
// of refuseModelProposal (entity/vetoes.h), answered from an index of the
// actions by proposal kind that is built once per commit, on the first
// question about that kind, instead of a walk over every action with a claim
// file decoded per action on every decision: a vetoing action is looked up
// by its proposal digests, a person's decision by the span its record still
// holds, and only those candidates are judged, oldest first, by the rule
// itself. Decoded claim records are kept while their file's bytes stay the
// same buffer.
//
// A DecisionLedger belongs to one commit on one thread; the committed ledger
// it is made from must outlive it and stay unchanged.
//
//   tolq::DecisionLedger working(base.ledger);
//   for (size_t i = 0; i < steps.size(); ++i) {
//     if (base::Error err = steps[i].stage(draft, steps[i].action, working, first + i, draft->files)) return err;
//     steps[i].action.seq = first + i;
//     working.append(steps[i].action, draft->files);
//   }
#ifndef TOLQPROTOCOL_DECISION_DECISION_LEDGER_H_
#define TOLQPROTOCOL_DECISION_DECISION_LEDGER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/entity/vetoes.h"
#include "tolqprotocol/ledger/ledger.h"

namespace tolq {

class DecisionLedger {
 public:
  // The committed ledger of the commit's base; kept by reference.
  explicit DecisionLedger(const Ledger& committed);
  DecisionLedger(const DecisionLedger&) = delete;
  DecisionLedger& operator=(const DecisionLedger&) = delete;
  ~DecisionLedger();

  // The committed ledger (its runs answer the model-evidence run check).
  const Ledger& committed() const { return committed_; }
  // The decisions staged after the committed ones, in order.
  const std::vector<LedgerAction>& appended() const { return appended_; }
  // How many actions the veto rule sees: committed, then appended.
  size_t actionCount() const { return committed_.actions.size() + appended_.size(); }
  // The action at position i of that order.
  const LedgerAction& action(size_t i) const;

  // Adds a staged decision (its Seq set, above every earlier one) so that
  // later decisions of the same commit see it; files are the story files
  // after its staging, from which a person's decided record is indexed.
  void append(const LedgerAction& action, const StoryFileMap& files);

  // The veto rule of refuseModelProposal over the actions above, with the
  // same results and texts: nothing for a person; "%w: unchanged %s
  // proposal is vetoed by decision %d" or "%w: %s occurrence is held by
  // decision %d" (both ErrChanged()) for the oldest action that vetoes or
  // holds. files are the story files the records are read from.
  base::Error refuseProposal(const StoryFileMap& files, std::string_view kind, std::string_view actor_type,
                             std::string_view source_digest, const claimRecord& claim,
                             std::string_view equivalence_digest);

 private:
  struct KindIndex;
  struct CachedClaim {
    StoryBytes bytes;  // the buffer the claim was read from
    claimRecord claim;
    bool found = false;
  };

  KindIndex& indexFor(std::string_view kind, const StoryFileMap& files);
  void indexAction(KindIndex& index, size_t position, const StoryFileMap& files);
  // readClaimRecord, kept while the file's buffer is the same.
  const CachedClaim& claimOf(const StoryFileMap& files, std::string_view kind, const std::string& id);

  const Ledger& committed_;
  std::vector<LedgerAction> appended_;
  std::map<std::string, std::unique_ptr<KindIndex>, std::less<>> kinds_;
  std::unordered_map<std::string, CachedClaim> claims_;  // by kind, "/", record id
};

// The veto rule for the pending record id of kind (refuseProposal's
// error), then the action's proposal {kind, id, the two digests}.
base::Error proposeUnlessVetoed(DecisionLedger& ledger, const StoryFileMap& files, LedgerAction& action,
                                std::string_view kind, std::string_view id, std::string_view actor_type,
                                const claimRecord& claim, std::string_view source_digest,
                                std::string_view equivalence_digest);

// The claim a pending appearance or reference is compared by: its source
// hash and one span of its line and byte range.
claimRecord oneSpanClaim(std::string_view source_hash, int64_t line_number, int64_t start_byte, int64_t end_byte);

// The key under which a claim's span positions are compared by sameScope:
// its source hash and each span's line, start and end.
std::string claimScopeKey(const claimRecord& claim);

}  // namespace tolq

#endif  // TOLQPROTOCOL_DECISION_DECISION_LEDGER_H_
