/*
 * Builds the story states that the edit tests start from and reads results back. Helpers that
 * write go through the real edit, decision or adjudication calls, so their setup leaves ledger
 * changes like any other edit. The read methods look at committed data, not at an open draft. A
 * package must be imported before the scene helpers run, since they take their ids and documents
 * from its story. Change ids come from one counter in the package, which keeps successive changes
 * apart.
 */
#include "tolqprotocol/edits/edits_testing.h"

#include <algorithm>

#include "tolqprotocol/claims/source_evidence.h"
#include "tolqprotocol/decision/entity_verdict.h"
#include "tolqprotocol/draft/edit.h"
#include "tolqprotocol/entity/decision_staging.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/entity/location_redirects.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/entity/relation_candidate.h"
#include "tolqprotocol/ledger/proposal_digests.h"
#include "tolqprotocol/story/name_registry.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace editstest {

using namespace tolq;

Package::Package() { entitytest::BindTypes(); }

std::string Package::NextChangeID() { return TestID("change_", next_change_++); }

LedgerChange Package::NextChange(std::string_view kind) {
  LedgerChange c;
  c.id = NextChangeID();
  c.at = kAt;
  c.kind = std::string(kind);
  c.actor = "ana";
  return c;
}

// Drops the committed change and keeps the outcome: an empty Error is success. The change id is
// used up even when the edit fails.
base::Error Package::Edit(const std::function<base::Error(StoryDataDraft*)>& edit) {
  base::Result<LedgerChange> c = EditStoryData(base::Background(), root(), edit, NextChange("authoredEdit"));
  return c.ok() ? base::Error() : c.error();
}

// Commits on a draft opened here, which stays alive until commitDecision returns. The change takes
// its time and actor from the action, so the two records agree.
base::Result<LedgerChange> Package::Decide(const LedgerAction& action, std::string_view change_kind,
                                           const DecisionStage& stage) {
  base::Result<std::unique_ptr<StoryDataDraft>> draft = BeginStoryDataDraft(base::Background(), root());
  if (!draft.ok()) return draft.error();
  LedgerChange change = NextChange(change_kind);
  change.at = action.at;
  change.actor = action.actor;
  return commitDecision(base::Background(), draft->get(), action, change, stage);
}

// Raises no test failure itself; ReadLedger does, whereas ReadFile and Has fold a failed read into
// their plain result.
base::Result<StoryFileMap> Package::committedFiles() const {
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(base::Background(), root());
  if (!data.ok()) return data.error();
  return shareStoryFiles(std::move(data->files));
}

Ledger Package::ReadLedger() const {
  base::Result<CommittedStoryData> data = ReadCommittedStoryData(base::Background(), root());
  // Reports the failure without stopping the test, which then goes on with an empty ledger.
  EXPECT_TRUE(data.ok()) << data.error().message();
  return data.ok() ? *data->ledger : Ledger();
}

// An empty string can mean an empty file, a missing path or a failed read; use Has to tell the
// first from the others.
std::string Package::ReadFile(const std::string& path) const {
  base::Result<StoryFileMap> files = committedFiles();
  if (!files.ok()) return "";
  auto it = files->find(path);
  return it == files->end() ? "" : it->second.str();
}

// False also covers a failed read, so a check for absence should follow a step known to have
// succeeded.
bool Package::Has(const std::string& path) const {
  base::Result<StoryFileMap> files = committedFiles();
  return files.ok() && files->count(path) != 0;
}

AutomaticBind SystemBind(Package& pkg, const std::string& appearance_id, const std::string& character_id) {
  return EntityBind(pkg, appearance_id, character_id, "system");
}

// Copies the story's anna appearance and changes only id, span, phrase and name. The offsets count
// bytes in that appearance's line_text, end excluded: 5 and 9 give the four bytes from 5. A start
// past the line's end makes substr throw.
std::string AddPendingAppearance(Package& pkg, uint64_t n, int64_t start, int64_t end, const std::string& name) {
  EntityAppearance a = pkg.story().anna;
  a.id = TestID("appear_", n);
  a.start_byte = start;
  a.end_byte = end;
  a.source_phrase = a.line_text.substr(start, end - start);
  a.name = name;
  base::Error err = pkg.Edit([&](StoryDataDraft* d) { return Stage(d, a.id, a); });
  EXPECT_FALSE(err) << err.message();
  return a.id;
}

void PlacedScenesTest::SetUp() {
  // Comes first because PlaceScenes edits the index and the two scenes that the import creates.
  ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message();
  kitchen_ = TestID("location_", 2);
  garden_ = TestID("location_", 1);
  ASSERT_FALSE(PlaceScenes(pkg_, kitchen_, garden_));
}

// Adjudicates the appearance as bound to an existing character, then finds the proposal in the
// ledger, since the returned change supplies only the action's sequence number. On failure the
// test is marked failed and a default AutomaticBind comes back.
AutomaticBind EntityBind(Package& pkg, const std::string& appearance_id, const std::string& character_id,
                         const std::string& actor_type) {
  EntityAppearanceAdjudication adj;
  adj.appearance_id = appearance_id;
  adj.proposal = EntityIdentityProposal{"existing", character_id};
  adj.verdict = "bound";
  adj.actor = actor_type == "person" ? "ana" : "zarnu-tools";
  adj.actor_type = actor_type;
  adj.at = kAt;
  adj.change_id = pkg.NextChangeID();
  base::Result<LedgerChange> c = AdjudicateEntityAppearance(base::Background(), pkg.root(), adj);
  EXPECT_TRUE(c.ok()) << c.error().message();
  AutomaticBind out;
  if (!c.ok()) return out;
  const Ledger ledger = pkg.ReadLedger();
  out.accept_seq = c->action_seq;
  for (const LedgerAction& a : ledger.actions) {
    // An action without a proposal leaves out.proposal at its default.
    if (a.seq == out.accept_seq && a.proposal) out.proposal = *a.proposal;
  }
  return out;
}

// Stages Bob's profile and name before the bind, so that the character it points to has both. The
// registry is built new rather than read, so names from earlier edits are not carried into it.
AutomaticBind BindAnnaToBob(Package& pkg) {
  const claimstest::TwoScene& s = pkg.story();
  base::Error setup = pkg.Edit([&](StoryDataDraft* d) {
    CharacterProfile bob;
    bob.id = s.bob;
    bob.name = "BOB";
    CharacterRegistry registry;
    registry.names["bob"] = CharacterNameEntry{s.bob, "BOB", "parsed"};
    if (base::Error err = Stage(d, s.bob, bob)) return err;
    return Stage(d, "", registry);
  });
  EXPECT_FALSE(setup) << setup.message();
  return SystemBind(pkg, s.anna.id, s.bob);
}

// Builds the declaration and writes nothing. Its hash is taken over the fixture script, so the
// line numbers, texts and offsets below must change together with that script.
HeadingPlacesDeclaration HeadingPair(const Package& pkg, const std::string& canonical, const std::string& retired) {
  const claimstest::TwoScene& s = pkg.story();
  HeadingPlacesDeclaration d;
  d.canonical_id = canonical;
  d.retired_id = retired;
  d.source_hash = SourceDigest(claimstest::kFountain);
  // The span covers the whole heading: "INT. KITCHEN - NIGHT" is 20 bytes, so it runs from 0 to 20
  // with the end excluded. The garden heading's 17 bytes work the same way.
  d.canonical = HeadingLocationEvidence{s.scene1, SourceSpan{1, "INT. KITCHEN - NIGHT", 0, 20, "INT. KITCHEN - NIGHT"}};
  d.retired = HeadingLocationEvidence{s.scene2, SourceSpan{9, "EXT. GARDEN - DAY", 0, 17, "EXT. GARDEN - DAY"}};
  d.actor = "ana";
  d.actor_type = "person";
  d.at = kAt;
  // A fixed number, because pkg is const and the counter cannot advance; a counter that reached 90
  // would produce the same id.
  d.change_id = TestID("change_", 90);
  return d;
}

namespace {

// Reads the scene first so that its other fields survive the new location.
base::Error placeScene(StoryDataDraft* d, const std::string& scene, const std::string& location) {
  base::Result<SceneDocument> doc = ReadStoryDraftDocument<SceneDocument>(d, scene);
  if (!doc.ok()) return doc.error();
  doc->location_id = location;
  return Stage(d, scene, *doc);
}

}  // namespace

// Puts scene 1 in the kitchen and scene 2 in the garden within one edit, so a failure part way
// commits nothing. The index's location list is replaced, not extended, and the registry starts
// out empty.
base::Error PlaceScenes(Package& pkg, const std::string& kitchen, const std::string& garden) {
  const claimstest::TwoScene& s = pkg.story();
  return pkg.Edit([&](StoryDataDraft* d) {
    base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(d, "");
    if (!index.ok()) return index.error();
    index->locations = {kitchen, garden};
    LocationRegistry registry;
    registry.names["kitchen"] = LocationNameEntry{kitchen, "Kitchen", "parsed"};
    registry.names["garden"] = LocationNameEntry{garden, "Garden", "parsed"};
    LocationProfile k{kitchen, "Kitchen", {}};
    LocationProfile g{garden, "Garden", {}};
    if (base::Error err = Stage(d, "", *index)) return err;
    if (base::Error err = Stage(d, "", registry)) return err;
    if (base::Error err = Stage(d, kitchen, k)) return err;
    if (base::Error err = Stage(d, garden, g)) return err;
    if (base::Error err = placeScene(d, s.scene1, kitchen)) return err;
    return placeScene(d, s.scene2, garden);
  });
}

// Reaches the merged state in three commits: the placed scenes, an edit adding aliases and a
// relation, and the merge decision. The first two make scene, registry and relation point at the
// retired location, so the third has something to move.
MergedHeadings MergeHeadings(Package& pkg) {
  const claimstest::TwoScene& s = pkg.story();
  MergedHeadings m;
  // Needs a wall with at least one candidate. Taking its id as the retired one means the wall
  // appearance also refers to the location being merged away.
  m.retired = s.wall.candidate_location_ids->front();  // the garden wall's candidate
  m.canonical = TestID("location_", 2);
  m.pair = HeadingPair(pkg, m.canonical, m.retired);
  base::Error placed = PlaceScenes(pkg, m.canonical, m.retired);
  EXPECT_FALSE(placed) << placed.message();
  RelationCandidate relation = entitytest::AnnaOpensDoor(s);
  m.relation_id = relation.id;
  base::Error setup = pkg.Edit([&](StoryDataDraft* d) {
    base::Result<LocationRegistry> registry = ReadStoryDraftDocument<LocationRegistry>(d, "");
    if (!registry.ok()) return registry.error();
    registry->names["cookhouse"] = LocationNameEntry{m.canonical, "Cookhouse", "authored"};
    registry->names["yard"] = LocationNameEntry{m.retired, "Yard", "authored"};
    if (base::Error err = Stage(d, "", *registry)) return err;
    if (base::Error err = Stage(d, m.canonical, LocationProfile{m.canonical, "Kitchen", {"Cookhouse"}})) return err;
    // "Cookhouse" stands on both profiles on purpose, so the merged list has a duplicate to fold.
    if (base::Error err = Stage(d, m.retired, LocationProfile{m.retired, "Garden", {"Yard", "Cookhouse"}})) return err;
    relation.candidate_to_ids = std::vector<std::string>{m.retired};
    relation.to_id = m.retired;
    return Stage(d, relation.id, relation);
  });
  EXPECT_FALSE(setup) << setup.message();

  base::Result<ProposalDigestPair> digests = headingLocationProposalDigest(m.pair);
  // EXPECT rather than ASSERT, here and below, because a fatal assertion can only return from a
  // void function.
  EXPECT_TRUE(digests.ok());
  base::Result<jsonx::RawValue> evidence =
      normalizedExtension(headingEvidenceRecord{m.pair.source_hash, m.pair.canonical, m.pair.retired});
  EXPECT_TRUE(evidence.ok());
  LedgerAction action;
  action.at = kAt;
  action.actor = "zarnu-tools";
  action.actor_type = "system";
  action.kind = "accept";
  // The target is the location that stays; the proposal on the next line carries the one that is
  // retired.
  action.target = LedgerActionTarget{"location", m.canonical};
  action.proposal = LedgerProposal{"location", m.retired, digests->source_digest, digests->equivalence_digest};
  action.extensions[std::string(kHeadingEvidenceExtension)] = *evidence;
  const base::Context ctx = base::Background();
  base::Result<LedgerChange> c = pkg.Decide(
      action, "merge", [&](StoryDataDraft* d, LedgerAction&, DecisionLedger&, int64_t seq, const StoryFileMap&) {
        // The sequence number is known only while the decision commits, so it is captured here for
        // the caller.
        m.merge_seq = seq;
        LocationRedirects redirects;
        redirects.targets->emplace(m.retired, m.canonical);
        base::Result<StoryIndex> index = ReadStoryDraftDocument<StoryIndex>(d, "");
        base::Result<LocationRegistry> registry = ReadStoryDraftDocument<LocationRegistry>(d, "");
        base::Result<SceneDocument> scene = ReadStoryDraftDocument<SceneDocument>(d, s.scene2);
        base::Result<LocationAppearance> wall = ReadStoryDraftDocument<LocationAppearance>(d, s.wall.id);
        base::Result<RelationCandidate> candidate = ReadStoryDraftDocument<RelationCandidate>(d, m.relation_id);
        // All five reads are checked before any document is changed or staged.
        if (!index.ok() || !registry.ok() || !scene.ok() || !wall.ok() || !candidate.ok()) {
          return base::Errorf("merged fixture: a document is missing");
        }
        std::erase(index->locations, m.retired);
        // Names are moved, not dropped: "garden" and "yard" now lead to the same location as
        // "kitchen" and "cookhouse".
        for (auto& [key, entry] : registry->names) {
          if (entry.location_id == m.retired) entry.location_id = m.canonical;
        }
        scene->location_id = m.canonical;
        wall->candidate_location_ids = std::vector<std::string>{m.canonical};
        candidate->candidate_to_ids = std::vector<std::string>{m.canonical};
        candidate->to_id = m.canonical;
        // The union of both sides: the kept alias "Cookhouse", the retired name "Garden" and its
        // alias "Yard", with the shared "Cookhouse" listed once.
        const LocationProfile kitchen{m.canonical, "Kitchen", {"Cookhouse", "Garden", "Yard"}};
        // The braced list is evaluated before the loop starts, so all seven staging calls run, and
        // the first error in this order is the one returned.
        for (base::Error err :
             {stageDecisionDocument(ctx, d, "", redirects), stageDecisionDocument(ctx, d, "", *index),
              stageDecisionDocument(ctx, d, "", *registry), stageDecisionDocument(ctx, d, s.scene2, *scene),
              stageDecisionDocument(ctx, d, s.wall.id, *wall), stageDecisionDocument(ctx, d, m.relation_id, *candidate),
              stageDecisionDocument(ctx, d, m.canonical, kitchen)}) {
          if (err) return err;
        }
        // The retired profile goes by its file path; the redirect staged above still leads from
        // its id to the location that stays.
        d->files.erase("story/location/" + m.retired + "/location.json");
        return base::Error();
      });
  EXPECT_TRUE(c.ok()) << c.error().message();
  return m;
}

}  // namespace editstest
