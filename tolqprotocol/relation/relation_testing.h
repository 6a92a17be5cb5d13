// Test support of relation decisions: the two-scene package of the draft's
// test support with a character "Anna" and an object "cellar door" indexed
// with profiles, and the pending candidate "Anna opens cellar door" that
// proposes them; optionally the first scene's "Anna" bound to the
// character. Commits are plain edits through the transaction layer.
//
//   relationtest::RelationPackage pkg;          // committed at change 2
//   auto c = tolq::AcceptRelationCandidate(ctx, pkg.root(), pkg.Acceptance(3));
#ifndef TOLQPROTOCOL_RELATION_RELATION_TESTING_H_
#define TOLQPROTOCOL_RELATION_RELATION_TESTING_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/error.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/relation/acceptance.h"
#include "tolqprotocol/relation/adjudication.h"

namespace relationtest {

// Binds every document type the relation decisions read and stage (once).
void BindTypes();

// The files the package adds to the two-scene story: the identities, their
// profiles, the candidate and, with bind_anna, the first scene's "Anna"
// bound to the character (decided at sequence 1).
struct RelationStory {
  claimstest::TwoScene s;
  std::string anna;  // "character_" 2
  std::string door;  // "object_" 1
  tolq::RelationCandidate candidate;

  explicit RelationStory(bool bind_anna);
  // s.files with the additions.
  tolq::StoryFileMap Files() const;

 private:
  bool bind_anna_;
};

class RelationPackage {
 public:
  explicit RelationPackage(bool bind_anna = true);
  const std::string& root() const { return pkg_.root(); }
  const RelationStory& story() const { return story_; }
  const std::string& anna() const { return story_.anna; }
  const std::string& door() const { return story_.door; }
  const tolq::RelationCandidate& candidate() const { return story_.candidate; }

  // Commits an authored edit (change n) of the committed files; the test
  // fails on an error.
  void Edit(uint64_t n, const std::function<void(std::map<std::string, std::string>&)>& edit) const;
  // The committed ledger.
  tolq::Ledger ReadLedger() const;
  // Adds run to the ledger with its Seq, or the next sequence number when
  // it has none (the ledger file rewritten; the head stays the head).
  void AddRun(tolq::LedgerRun run) const;
  // Adds a model run so that the ledger's highest sequence number is top.
  void RaiseTop(int64_t top) const;
  // The committed candidate.
  tolq::RelationCandidate ReadCandidate(const std::string& id) const;
  // The committed bytes of rel ("" when absent).
  std::string Committed(const std::string& rel) const;

  // A person's acceptance of the candidate with change n.
  tolq::RelationCandidateAcceptance Acceptance(uint64_t n) const;
  // A person's verdict on the candidate with change n.
  tolq::RelationCandidateAdjudication Verdict(uint64_t n, const std::string& verdict) const;

 private:
  drafttest::TwoScenePackage pkg_;
  RelationStory story_;
};

// The committed path of a relation candidate.
std::string CandidatePath(const std::string& id);

}  // namespace relationtest

#endif  // TOLQPROTOCOL_RELATION_RELATION_TESTING_H_
