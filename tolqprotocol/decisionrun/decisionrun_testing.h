// Test support of batched decision runs: the two-scene package of the
// draft's test support with the character "Anna" and the location of the
// garden indexed with profiles, and copies of the first scene's pending
// "Anna" appearance; decisions on them; and a ledger padded with authored
// edits so that its highest sequence number is a chosen one.
//
//   decisionruntest::RunPackage pkg(3);   // "Anna" and two copies pending
//   pkg.PadLedger(40);
//   auto c = tolq::AdjudicateDecisions(ctx, pkg.root(), pkg.Binds(41), {}, {}, {});
#ifndef TOLQPROTOCOL_DECISIONRUN_DECISIONRUN_TESTING_H_
#define TOLQPROTOCOL_DECISIONRUN_DECISIONRUN_TESTING_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/ledger/ledger.h"

namespace decisionruntest {

// Binds every document type of the library once.
void BindTypes();

class RunPackage {
 public:
  // The package at change 2 with appearances pending "Anna" appearances
  // (the story's own and appearances-1 copies at the same words).
  explicit RunPackage(int appearances);
  const std::string& root() const { return pkg_.root(); }
  const claimstest::TwoScene& story() const { return pkg_.story(); }
  const std::string& anna() const { return anna_; }
  const std::string& location() const { return location_; }
  // The pending entity appearances, ascending.
  const std::vector<std::string>& appearances() const { return appearances_; }

  // Rewrites the ledger with authored edits naming the head's snapshot up
  // to sequence number top (the head stays the head's state).
  void PadLedger(int64_t top) const;
  // The committed ledger.
  tolq::Ledger ReadLedger() const;
  // The ledger file's bytes.
  std::string LedgerBytes() const;

  // A person's verdict on appearance id with change n: "bound" to Anna, or
  // another verdict with the undecided proposal.
  tolq::EntityAppearanceAdjudication Decide(const std::string& id, uint64_t n, const std::string& verdict) const;
  // One decision per pending appearance, changes from n on.
  std::vector<tolq::EntityAppearanceAdjudication> All(uint64_t n, const std::string& verdict) const;

 private:
  drafttest::TwoScenePackage pkg_;
  std::string anna_, location_;
  std::vector<std::string> appearances_;
};

// The served story files of root, by path.
std::map<std::string, std::string> Served(const std::string& root);

}  // namespace decisionruntest

#endif  // TOLQPROTOCOL_DECISIONRUN_DECISIONRUN_TESTING_H_
