// The pending-extraction read and the bound references of an identity,
// over committed packages; and the proven read of one snapshot file.
#include "tolqprotocol/relation/pending_extraction.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/relation_testing.h"
#include "tolqprotocol/relation/snapshot_file.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/transaction/transaction_testing.h"

namespace tolq {
namespace {

using storetest::TestID;

const base::Context kCtx = base::Background();

// The ids keep the order of the list, so comparing them checks the sorting as well as which
// records came back.
std::vector<std::string> IDs(const auto& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.id);
  return out;
}

// The whole JSON text is compared, so an empty list has to be written as [] rather than null or
// left out, and the member order is fixed too.
TEST(PendingExtraction, APackageWithoutClaimsGivesSevenEmptyArrays) {
  txntest::Package pkg;
  pkg.Import();
  base::Result<PendingExtraction> p = ReadPendingExtraction(kCtx, pkg.root());
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(*jsonx::Marshal(*p),
            R"({"entityAppearances":[],"objectAppearances":[],"locationAppearances":[],"references":[],)"
            R"("relations":[],"relationEndpoints":[],"entityClassifications":[]})");
}

TEST(PendingExtraction, PendingClaimsSortedWithOffersAndDecidedOnesLeftOut) {
  relationtest::RelationPackage pkg;
  const claimstest::TwoScene& s = pkg.story().s;
  // A second pending candidate sorting before the first, a refused one, and
  // a non-JSON file in a claim folder.
  pkg.Edit(3, [&](std::map<std::string, std::string>& files) {
    RelationCandidate early = pkg.candidate();
    early.id = TestID("relation_", 6);
    files[relationtest::CandidatePath(early.id)] = claimstest::Encode(early);
    RelationCandidate refused = pkg.candidate();
    refused.id = TestID("relation_", 7);
    refused.status = "refused";
    // A decided status goes with its decision sequence; OneBadClaimFileFailsTheWholeRead shows an
    // appearance refused without one being rejected as invalid.
    refused.decision_seq = 1;
    files[relationtest::CandidatePath(refused.id)] = claimstest::Encode(refused);
    // One undecodable claim file would fail the read, so the success below shows that this name is
    // not taken for a claim.
    files["story/reference/notes.txt"] = "not a claim";
  });
  base::Result<PendingExtraction> p = ReadPendingExtraction(kCtx, pkg.root());
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_TRUE(p->entity_appearances.empty());  // "Anna" is bound
  EXPECT_EQ(IDs(p->location_appearances), (std::vector<std::string>{s.wall.id}));
  EXPECT_EQ(IDs(p->references), (std::vector<std::string>{s.she.id}));
  EXPECT_EQ(IDs(p->relations), (std::vector<std::string>{TestID("relation_", 6), pkg.candidate().id}));
  ASSERT_EQ(p->relation_endpoints.size(), 2u);
  EXPECT_EQ(p->relation_endpoints[0].candidate_id, TestID("relation_", 6));
  EXPECT_EQ(p->relation_endpoints[1].link.id, pkg.anna());
}

TEST(PendingExtraction, ClassificationOffersComeInAscendingOrder) {
  relationtest::RelationPackage pkg;
  const claimstest::TwoScene& s = pkg.story().s;
  EntityAppearance thing = s.anna;
  thing.id = TestID("appear_", 70);
  // Bytes 19 up to but not including 30 are 11 bytes, the length of "cellar door", so range and
  // phrase have to be changed together.
  thing.start_byte = 19;
  thing.end_byte = 30;
  thing.source_phrase = "cellar door";
  thing.name = "cellar door";
  thing.entity_kind = "non_person";
  // Copied after the range and phrase are set, so the two differ only in id and kind, and a
  // missing offer for this one can only come from its kind.
  EntityAppearance person = thing;
  person.id = TestID("appear_", 71);
  person.entity_kind = "individual";
  pkg.Edit(3, [&](std::map<std::string, std::string>& files) {
    files["story/entity/appearance/" + thing.id + ".json"] = claimstest::Encode(thing);
    files["story/entity/appearance/" + person.id + ".json"] = claimstest::Encode(person);
    // Three object appearances on the words, one refused, and one elsewhere.
    for (uint64_t n : {53, 51}) {
      ObjectAppearance door = entitytest::CellarDoor(s, n);
      files["story/object/appearance/" + door.id + ".json"] = claimstest::Encode(door);
    }
    // Id 52 lies between the two expected ids and has the same words, so only its status can keep
    // it out of the offer.
    ObjectAppearance refused = entitytest::CellarDoor(s, 52);
    refused.status = "refused";
    refused.decision_seq = 1;
    files["story/object/appearance/" + refused.id + ".json"] = claimstest::Encode(refused);
    ObjectAppearance apart = entitytest::CellarDoor(s, 54);
    // This one keeps the status of the offered ones and moves to bytes 0 to 4, the 4 bytes of
    // "Anna", so only its place and words can exclude it.
    apart.start_byte = 0;
    apart.end_byte = 4;
    apart.source_phrase = "Anna";
    apart.display_noun = "Anna";
    files["story/object/appearance/" + apart.id + ".json"] = claimstest::Encode(apart);
  });
  base::Result<PendingExtraction> p = ReadPendingExtraction(kCtx, pkg.root());
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_EQ(p->entity_classifications.size(), 1u);
  EXPECT_EQ(p->entity_classifications[0].appearance_id, thing.id);
  EXPECT_EQ(p->entity_classifications[0].classified_appearance_ids,
            (std::vector<std::string>{TestID("appear_", 51), TestID("appear_", 53)}));
}

TEST(PendingExtraction, OneBadClaimFileFailsTheWholeRead) {
  struct Case {
    const char* name;
    std::string path;
    std::function<std::string(const relationtest::RelationPackage&)> bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"malformed decided claim", "story/entity/appearance/" + TestID("appear_", 1) + ".json",
       [](const auto& pkg) {
         // A refused claim would be left out of the result anyway, yet it must still fail the
         // read, since validation comes before the pending filter.
         EntityAppearance a = pkg.story().s.anna;
         a.status = "refused";  // without a decision
         return claimstest::Encode(a);
       },
       "invalid committed extraction record story/entity/appearance/" + TestID("appear_", 1) + ".json"},
      {"reference away from its id", "story/reference/" + TestID("ref_", 9) + ".json",
       [](const auto& pkg) { return claimstest::Encode(pkg.story().s.she); },
       "extraction record story/reference/" + TestID("ref_", 9) + ".json is not at its ID's path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relationtest::RelationPackage pkg;
    pkg.Edit(3, [&](std::map<std::string, std::string>& files) { files[c.path] = c.bytes(pkg); });
    base::Result<PendingExtraction> p = ReadPendingExtraction(kCtx, pkg.root());
    ASSERT_FALSE(p.ok());
    EXPECT_TRUE(base::Is(p.error(), ErrNotConform()));
    EXPECT_EQ(p.error().message(), "tolq: document does not conform: " + c.message);
    base::Result<std::vector<Reference>> refs = ReadBoundReferences(kCtx, pkg.root(), pkg.anna());
    // Only reference files matter to this read: the bad appearance path has no "reference" in it,
    // so the read succeeds, while the misplaced reference makes it fail.
    EXPECT_EQ(refs.ok(), c.path.find("reference") == std::string::npos);
  }
}

TEST(BoundReferences, ReferencesBoundToTheIdentity) {
  // Import is not called on this package; a valid id must then give an empty list rather than an
  // error.
  txntest::Package bare;
  base::Result<std::vector<Reference>> none = ReadBoundReferences(kCtx, bare.root(), TestID("character_", 2));
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());
  // The same package gives an empty list for a valid id, so these errors show that the id is
  // checked before the read. The empty id appears in the message as a pair of quotes.
  for (const std::string& id : {TestID("scene_", 1), TestID("action_", 1), std::string()}) {
    base::Result<std::vector<Reference>> bad = ReadBoundReferences(kCtx, bare.root(), id);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(base::Is(bad.error(), ErrInvalidEntityID()));
    EXPECT_EQ(bad.error().message(), "tolq: invalid entity ID: \"" + id + "\" is not a character, object or location");
  }

  relationtest::RelationPackage pkg;
  const claimstest::TwoScene& s = pkg.story().s;
  pkg.Edit(3, [&](std::map<std::string, std::string>& files) {
    for (uint64_t n : {8, 4}) {
      // s.she itself stays in the package unbound, so the result below also shows that a pending
      // reference is not returned.
      Reference r = s.she;
      r.id = TestID("ref_", n);
      r.candidate_ids = std::vector<std::string>{pkg.anna()};
      r.status = "bound";
      r.referent_id = pkg.anna();
      r.decision_seq = 2;
      files["story/reference/" + r.id + ".json"] = claimstest::Encode(r);
    }
  });
  base::Result<std::vector<Reference>> bound = ReadBoundReferences(kCtx, pkg.root(), pkg.anna());
  ASSERT_TRUE(bound.ok()) << bound.error().message();
  EXPECT_EQ(IDs(*bound), (std::vector<std::string>{TestID("ref_", 4), TestID("ref_", 8)}));
  // An id of the right kind that no reference is bound to gives an empty list, not an error.
  EXPECT_TRUE(ReadBoundReferences(kCtx, pkg.root(), TestID("character_", 9))->empty());
}

TEST(SnapshotFileBytes, ProvesSizeAndDigest) {
  txntest::Package pkg;
  pkg.Import();
  // The digest also serves as the key in the history store, so the entry must be made from bytes
  // the package has really stored there.
  const std::string bytes = *pkg.Read("story/story.json");
  StorySnapshotManifest m;
  m.schema_version = "tolq.story-snapshot.v1";
  m.files =
      std::vector<StorySnapshotFile>{{"story/story.json", base::DigestText(bytes), static_cast<int64_t>(bytes.size())}};
  base::Result<std::string> read = snapshotFileBytes(pkg.root(), m, "story/story.json");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(*read, bytes);

  // The path is missing from the manifest, so the call ends before it looks in the history store.
  base::Result<std::string> absent = snapshotFileBytes(pkg.root(), m, "story/other.json");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message(),
            "tolq: document does not conform: historical split appearance absent from manifest");
  (*m.files)[0].size += 1;
  // The digest still finds the object, but the recorded size is now one byte too large, so the
  // size comparison alone refuses it.
  base::Result<std::string> sized = snapshotFileBytes(pkg.root(), m, "story/story.json");
  ASSERT_FALSE(sized.ok());
  EXPECT_EQ(sized.error().message(),
            "tolq: document does not conform: historical split appearance blob differs from manifest");
}

}  // namespace
}  // namespace tolq
