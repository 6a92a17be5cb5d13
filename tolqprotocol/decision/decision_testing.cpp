/*
 * Builds a story package on disk for decision tests and supplies ready-made verdicts and model
 * evidence about its records. The Package constructor works in a fixed order: it prepares ids and
 * appearances, commits them with profiles and registries as one edit, creates two objects as
 * further changes, and last adds a model run to the ledger file. Problems are reported as test
 * failures, and a failed draft, index read or commit ends the setup early. The verdict builders
 * fill in their own proposal and share Stamped for actor, time and change id.
 */
#include "tolqprotocol/decision/decision_testing.h"

#include <fstream>
#include <sstream>

#include "base/context.h"
#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/object_ops.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/ledger/proposal_digests.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/story_index.h"

namespace decisiontest {

using namespace tolq;
using tolq::storetest::TestID;

// Counts n seconds from midnight, so At(75) ends in "00:01:15Z". The hour is fixed, so n must stay
// within 0 to 3599.
std::string At(int n) {
  std::ostringstream out;
  out << "2026-01-03T00:" << (n / 60 < 10 ? "0" : "") << n / 60 << ":" << (n % 60 < 10 ? "0" : "") << n % 60 << "Z";
  return out.str();
}

std::string ChangeID(uint64_t n) { return TestID("change_", n); }

namespace {

// ADD_FAILURE does not stop the test, so the calls after a failed one still run and may report
// failures of their own.
void must(const base::Error& err, std::string_view what) {
  if (err) ADD_FAILURE() << what << ": " << err.message();
}

}  // namespace

// The returned 0 carries no information; the call matters for BindTypes having run.
int Package::bindFirst() {
  entitytest::BindTypes();
  return 0;
}

Package::Package() {
  // Reported with ADD_FAILURE and a plain return because GoogleTest's fatal assertions cannot be
  // used in a constructor. The members set below then keep their defaults.
  if (!base_.import().ok()) {
    ADD_FAILURE() << "import: " << base_.import().error().message();
    return;
  }
  const claimstest::TwoScene& s = base_.story();
  bob = s.bob;
  garden = TestID("location_", 1);
  door = TestID("object_", 1);
  doors = TestID("object_", 2);
  new_character = TestID("character_", 7);
  // Nothing in this constructor creates a location or object under these new ids. They appear only
  // as proposed ids in the records below.
  new_location = TestID("location_", 7);
  new_object = TestID("object_", 7);
  run_id = TestID("run_", 9);

  anna = s.anna;
  anna_again = s.anna;
  // Only the id differs from anna, so two records describe the same words at the same position.
  anna_again.id = TestID("appear_", 3);
  door_entity = s.anna;
  door_entity.id = TestID("appear_", 4);
  // Bytes 19 to 30, end exclusive, are the eleven bytes of "cellar door". Offsets and phrase have
  // to change together.
  door_entity.start_byte = 19;
  door_entity.end_byte = 30;
  door_entity.source_phrase = "cellar door";
  door_entity.name = "cellar door";
  door_entity.entity_kind = "non_person";
  cellar = entitytest::CellarDoor(s, 50);
  // Offers the existing door as a candidate and a new object as well, so a verdict on this record
  // can go either way.
  cellar.candidate_object_ids = std::vector<std::string>{door};
  cellar.proposed_object_id = new_object;
  wall = s.wall;
  walled = s.wall;
  walled.id = TestID("appear_", 5);
  // Without its continuation the record has a single span, which ends at byte 24 with the phrase
  // "garden". The candidate list is set to empty, leaving only the proposed new location.
  walled.continuation_spans.clear();
  walled.end_byte = 24;
  walled.source_phrase = "garden";
  walled.candidate_location_ids = std::vector<std::string>{};
  walled.proposed_location_id = new_location;
  walled.proposed_display_name = "Walled Garden";
  she = s.she;

  const base::Context ctx = base::Background();
  base::Result<std::unique_ptr<StoryDataDraft>> d = BeginStoryDataDraft(ctx, root());
  if (!d.ok()) {
    ADD_FAILURE() << "draft: " << d.error().message();
    return;
  }
  // Borrowed from d, which owns the draft and must stay alive until the commit below.
  StoryDataDraft* draft = d->get();
  base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(draft, "");
  if (!index.ok()) {
    ADD_FAILURE() << "index: " << index.error().message();
    return;
  }
  // The index is read first and then changed, so its other fields are kept, while the list of
  // locations is replaced as a whole.
  index->locations = {garden};
  must(StageStoryDocument(ctx, draft, "", *index), "index");
  CharacterProfile bob_profile;
  bob_profile.id = bob;
  bob_profile.name = "BOB";
  must(StageStoryDocument(ctx, draft, bob, bob_profile), "bob");
  CharacterRegistry characters;
  // The key is the lower-case form, and the entry keeps the spelling of the profile.
  characters.names["bob"] = CharacterNameEntry{bob, "BOB", std::string(kOriginParsed)};
  must(StageStoryDocument(ctx, draft, "", characters), "character registry");
  LocationProfile garden_profile;
  garden_profile.id = garden;
  garden_profile.name = "Garden";
  must(StageStoryDocument(ctx, draft, garden, garden_profile), "garden");
  LocationRegistry locations;
  locations.names["garden"] = LocationNameEntry{garden, "Garden", std::string(kOriginParsed)};
  must(StageStoryDocument(ctx, draft, "", locations), "location registry");
  must(StageStoryDocument(ctx, draft, anna_again.id, anna_again), "anna again");
  must(StageStoryDocument(ctx, draft, door_entity.id, door_entity), "door entity");
  must(StageStoryDocument(ctx, draft, cellar.id, cellar), "cellar");
  must(StageStoryDocument(ctx, draft, walled.id, walled), "walled");
  must(StageStoryDocument(ctx, draft, wall.id, wall), "wall");
  // Everything staged above lands as change 2. This has to come before the objects, because
  // CreateObject works from the package root and not from this draft.
  base::Result<LedgerChange> edit = draft->Commit(ctx, drafttest::Change(2, "authoredEdit"));
  if (!edit.ok()) {
    ADD_FAILURE() << "fixture edit: " << edit.error().message();
    return;
  }
  uint64_t n = 3;
  for (const auto& [id, name, kind] : {std::tuple{door, "Door", "individual"}, std::tuple{doors, "Doors", "group"}}) {
    // The counter goes on from the commit above, so door is made by change 3 and doors by change
    // 4.
    base::Result<LedgerChange> made =
        CreateObject(ctx, root(), {id, name, kind, drafttest::Change(n++, "authoredEdit")});
    if (!made.ok()) ADD_FAILURE() << name << ": " << made.error().message();
  }

  // Read only after the last CreateObject, because the whole file is written back below and an
  // older copy would overwrite whatever those changes put there.
  Ledger ledger = ReadLedger();
  LedgerRun run;
  run.seq = 41;
  run.id = run_id;
  run.at = At(0);
  run.producer = "stage1";
  run.provider = "local";
  run.model = "judge";
  ledger.runs.push_back(run);
  base_.package().Write("story/ledger.json", *jsonx::MarshalIndent(ledger, "  ") + "\n");
}

// Reads the file anew on each call, so changes made by a test are seen. After a decoding failure
// the caller still gets a Ledger, with the failure recorded.
Ledger Package::ReadLedger() const {
  Ledger l;
  if (base::Error err = jsonx::Unmarshal(base_.package().Read("story/ledger.json"), &l)) {
    ADD_FAILURE() << "ledger: " << err.message();
  }
  return l;
}

std::string Package::Read(std::string_view rel) const { return base_.package().Read(rel); }

namespace {

// The members every kind of verdict has: a person "ana" at At(change)
// with ChangeID(change).
template <class A>
A Stamped(A a, std::string_view verdict, std::string_view actor_type, uint64_t change) {
  // The one number gives both time and id: change 5 yields At(5) and ChangeID(5), so a higher
  // change is also later. It must stay below 3600 for At.
  a.verdict = std::string(verdict);
  a.actor = "ana";
  a.actor_type = std::string(actor_type);
  a.at = At(static_cast<int>(change));
  a.change_id = ChangeID(change);
  return a;
}

}  // namespace

EntityAppearanceAdjudication Package::Entity(std::string_view id, std::string_view verdict, std::string_view kind,
                                             std::string_view character, std::string_view actor_type,
                                             uint64_t change) const {
  EntityAppearanceAdjudication a;
  a.appearance_id = std::string(id);
  // Filled by position, so the kind has to be the first member of the proposal and the character
  // id the second.
  a.proposal = {std::string(kind), std::string(character)};
  return Stamped(a, verdict, actor_type, change);
}

LocationAppearanceAdjudication Package::Location(std::string_view id, std::string_view verdict, std::string_view kind,
                                                 std::string_view location, std::string_view actor_type,
                                                 uint64_t change) const {
  LocationAppearanceAdjudication a;
  a.appearance_id = std::string(id);
  a.proposal = {std::string(kind), std::string(location)};
  return Stamped(a, verdict, actor_type, change);
}

ObjectAppearanceAdjudication Package::Object(std::string_view id, std::string_view verdict, std::string_view kind,
                                             std::string_view object, std::string_view actor_type,
                                             uint64_t change) const {
  ObjectAppearanceAdjudication a;
  a.appearance_id = std::string(id);
  a.proposal.kind = std::string(kind);
  a.proposal.object_id = std::string(object);
  return Stamped(a, verdict, actor_type, change);
}

ReferenceAdjudication Package::Ref(std::string_view verdict, std::string_view referent, std::string_view actor_type,
                                   uint64_t change) const {
  ReferenceAdjudication a;
  // The subject is always the she record, so a caller chooses only the verdict, referent, actor
  // type and change.
  a.reference_id = she.id;
  a.referent_id = std::string(referent);
  return Stamped(a, verdict, actor_type, change);
}

LedgerModelDecision LocationEvidence(const LocationAppearance& record, std::string_view candidate,
                                     std::string_view run) {
  LedgerModelDecision m;
  m.run_id = std::string(run);
  m.candidate_id = std::string(candidate);
  m.choice = "same";
  // The four values add up to exactly 1, being sums of powers of two. The "same" entry must equal
  // same_probability below, and 0.875 clears the threshold of 0.7.
  m.probabilities = {{"same", 0.875}, {"related", 0.0625}, {"neither", 0.03125}, {"unresolved", 0.03125}};
  m.provider = "local";
  m.requested_model = "judge";
  m.predicate_version = "place-p1";
  m.policy_version = "policy-1";
  m.same_threshold = 0.7;
  m.same_probability = 0.875;
  m.evidence_assembly_version = "assembly-1";
  m.primary_report_digest = "sha256:" + std::string(64, 'a');
  m.holdout_report_digest = "sha256:" + std::string(64, 'b');
  m.source_hash = record.source_hash;
  // Needs a record with at least one span, since front() on an empty list is undefined.
  // Continuation spans are not part of the subject.
  m.subject = record.Spans().front();
  // "EXT. " takes five bytes, so bytes 5 to 11 of the quoted line are "GARDEN".
  m.candidate_evidence = {SourceSpan{9, "EXT. GARDEN - DAY", 5, 11, "GARDEN"}};
  base::Result<ProposalDigestPair> d =
      LocationIdentityEvidenceDigest(record.source_hash, m.subject, "existing", candidate, "");
  // Computed from the same hash, subject and candidate as stored above, so changing one of them
  // afterwards leaves the digest out of step. If the computation fails, the field stays unset and
  // no test failure is recorded here.
  if (d.ok()) m.proposal_digest = d->source_digest;
  return m;
}

}  // namespace decisiontest
