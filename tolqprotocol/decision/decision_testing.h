// Test support of the decisions: the two-scene package of the draft's test
// support with the identities and claims a verdict of each kind needs,
// committed by an authored edit after the import, and a ledger whose
// highest sequence number is 41 (an inference run). For tests only.
//
//   decisiontest::Package pkg;                   // head change 4, run 41
//   auto c = tolq::AdjudicateEntityAppearance(ctx, pkg.root(), pkg.BindAnna("new", pkg.newCharacter));
#ifndef TOLQPROTOCOL_DECISION_DECISION_TESTING_H_
#define TOLQPROTOCOL_DECISION_DECISION_TESTING_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tolqprotocol/claims/entity_appearance.h"
#include "tolqprotocol/claims/location_appearance.h"
#include "tolqprotocol/claims/reference.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/decision/location_verdict.h"
#include "tolqprotocol/decision/object_verdict.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/object_appearance.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"

namespace decisiontest {

// "2026-01-03T00:00:00Z" plus n seconds, as RFC 3339.
std::string At(int n);

class Package {
 public:
  // Imports the two-scene story (change 1), commits the fixture's
  // characters, places and claims as an authored edit (change 2), creates
  // the two objects (changes 3 and 4) and adds the inference run with
  // sequence number 41 to the ledger.
  Package();

  const std::string& root() const { return base_.root(); }
  const claimstest::TwoScene& story() const { return base_.story(); }

  // The committed ledger as the package holds it.
  tolq::Ledger ReadLedger() const;
  // The committed bytes of a story file ("" when absent).
  std::string Read(std::string_view rel) const;
  // The committed document at rel, decoded (a test failure when it is not).
  template <class T>
  T Doc(std::string_view rel) const;

  // Identities: Bob (indexed, registered "bob"), the garden (indexed,
  // registered "garden"), a door (individual object, registered "door")
  // and the doors (group object, registered "doors"); and IDs that are free.
  std::string bob, garden, door, doors;
  std::string new_character, new_location, new_object;
  // Claims, all pending: anna (the two-scene fixture's), anna_again (the
  // same span under another ID), the cellar door as an object appearance
  // (candidates: the door; proposing new_object), the cellar door as a
  // non-person entity, wall (the fixture's, candidates: the garden),
  // walled (the garden wall on line 11 proposing new_location "Walled
  // Garden"), she (the fixture's reference).
  tolq::EntityAppearance anna, anna_again, door_entity;
  tolq::ObjectAppearance cellar;
  tolq::LocationAppearance wall, walled;
  tolq::Reference she;
  // The run in the ledger: "run_" and 9, provider "local", model "judge", seq 41.
  std::string run_id;

  // A person's verdict on anna with the proposal kind and character.
  tolq::EntityAppearanceAdjudication Entity(std::string_view id, std::string_view verdict, std::string_view kind,
                                            std::string_view character, std::string_view actor_type = "person",
                                            uint64_t change = 10) const;
  tolq::LocationAppearanceAdjudication Location(std::string_view id, std::string_view verdict, std::string_view kind,
                                                std::string_view location, std::string_view actor_type = "person",
                                                uint64_t change = 10) const;
  tolq::ObjectAppearanceAdjudication Object(std::string_view id, std::string_view verdict, std::string_view kind,
                                            std::string_view object, std::string_view actor_type = "person",
                                            uint64_t change = 10) const;
  tolq::ReferenceAdjudication Ref(std::string_view verdict, std::string_view referent,
                                  std::string_view actor_type = "person", uint64_t change = 10) const;

 private:
  // Binds every document type before the base package imports.
  static int bindFirst();
  int bound_ = bindFirst();
  drafttest::TwoScenePackage base_;
};

template <class T>
T Package::Doc(std::string_view rel) const {
  T doc;
  if (base::Error err = jsonx::Unmarshal(Read(rel), &doc)) ADD_FAILURE() << rel << ": " << err.message();
  return doc;
}

// Model evidence of the location question for record and candidate that
// passes every check against the two-scene text and a ledger holding run
// (provider "local", model "judge"): choice "same" at 0.875 over a
// threshold of 0.7, the candidate shown by the garden heading on line 9,
// the proposal digest of an "existing" proposal of candidate.
tolq::LedgerModelDecision LocationEvidence(const tolq::LocationAppearance& record, std::string_view candidate,
                                           std::string_view run);

// The change ID "change_" and n.
std::string ChangeID(uint64_t n);

}  // namespace decisiontest

#endif  // TOLQPROTOCOL_DECISION_DECISION_TESTING_H_
