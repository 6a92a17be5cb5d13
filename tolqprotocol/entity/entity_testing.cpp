/*
 * Builds ready-made claims for the entity tests, all cut from one sentence of the shared two-scene
 * story so that their byte offsets and quoted phrases agree. The builders fill in plain values and
 * write nothing to a store. BindTypes has to run before a test looks up or stores a document by
 * its type.
 */
#include "tolqprotocol/entity/entity_testing.h"

#include <mutex>

#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/entity_types.h"
#include "tolqprotocol/store/docstore_testing.h"

namespace entitytest {

using tolq::storetest::TestID;

namespace {

constexpr char kLine3[] = "Anna opens the old cellar door.";

}  // namespace

// Binding a type a second time aborts the program, and many tests in one process call this, so the
// whole sequence sits behind one process-wide flag.
void BindTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    drafttest::BindTypes();
    tolq::BindEntityDocumentTypes();
  });
}

tolq::ObjectAppearance CellarDoor(const claimstest::TwoScene& s, uint64_t n) {
  tolq::ObjectAppearance a;
  a.id = TestID("appear_", n);
  a.scene_id = s.scene1;
  a.event_id = s.action1;
  a.source_hash = tolq::SourceDigest(claimstest::kFountain);
  a.line_number = 3;
  a.line_text = kLine3;
  // Offsets are zero-based bytes into line_text with the end exclusive: "cellar door" has 11
  // bytes, from 19 up to but not including 30, where the full stop stands.
  a.start_byte = 19;
  a.end_byte = 30;
  a.source_phrase = "cellar door";
  a.display_noun = "cellar door";
  // An engaged but empty list, which differs from an unset optional.
  a.candidate_object_ids = std::vector<std::string>{};
  a.status = "pending";
  return a;
}

tolq::RelationCandidate AnnaOpensDoor(const claimstest::TwoScene& s, uint64_t n) {
  tolq::RelationCandidate c;
  c.id = TestID("relation_", n);
  c.scene_id = s.scene1;
  c.source_hash = tolq::SourceDigest(claimstest::kFountain);
  c.source_spans = {{3, kLine3, 0, 4, "Anna"}, {3, kLine3, 19, 30, "cellar door"}};
  c.label = "opens";
  c.from_phrase = "Anna";
  c.to_phrase = "cellar door";
  // These indexes point into source_spans, so its order matters: 0 is "Anna" and 1 is "cellar
  // door".
  c.from_span_index = 0;
  c.to_span_index = 1;
  c.candidate_from_ids = std::vector<std::string>{};
  c.candidate_to_ids = std::vector<std::string>{};
  c.status = "pending";
  c.provenance.text =
      R"({"fingerprint":"sha256:)" + std::string(64, 'a') + R"(","input":{"scene":")" + s.scene1 + R"("}})";
  return c;
}

tolq::StageOneSceneAttempt EmptyAttempt(const std::string& id, const std::string& hash, const std::string& at) {
  tolq::StageOneSceneAttempt a;
  a.id = id;
  a.source_hash = hash;
  a.at = at;
  a.producer = {"zarnu-tools", "1.2.0", "abc123", "", "", "", std::nullopt};
  a.facets = {"complete", "complete", "complete", "complete", "complete"};
  // The five lists are set to empty rather than left unset, matching the five facets marked
  // complete.
  a.entity_appearance_ids = std::vector<std::string>{};
  a.object_appearance_ids = std::vector<std::string>{};
  a.location_appearance_ids = std::vector<std::string>{};
  a.relation_candidate_ids = std::vector<std::string>{};
  a.reference_ids = std::vector<std::string>{};
  return a;
}

}  // namespace entitytest
