/*
 * Runs ListArtifacts on a real package imported into a temporary folder. Observations are
 * deposited as graph runs and synthesis files are written by hand; then the merged list is checked
 * entry by entry. The last part changes the story data and expects the evidence, but not the
 * files, to drop out. The steps build on one another, so their order matters.
 */
#include "zarnu-tools/code/src/relationships/listing.h"

#include <algorithm>

#include "base/tempdir_testing.h"
#include "base/ulid.h"
#include "gtest/gtest.h"
#include "tolqprotocol/graphrun/deposit.h"
#include "tolqprotocol/graphrun/state_digest.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::relationships {
namespace {

const base::Context ctx;

// Three speakers, with Anna in both scenes, give the three character ids that the test pairs up.
constexpr char kScript[] =
    "INT. KITCHEN - DAY\n\nANNA\nTea?\n\nBEN\nPlease.\n\n"
    "EXT. GARDEN - NIGHT\n\nANNA\nStars.\n\nCARA\nSo many.\n\n";

// Deposits one complete run for the package's current state holding a
// co_appearance observation of each given pair.
void depositPairs(const std::string& pkg, const std::vector<std::pair<std::string, std::string>>& pairs) {
  tolq::GraphRun run;
  run.id = "run_" + *base::GenerateULID();
  run.at = "2024-01-01T00:00:00Z";
  run.producer = "zarnu-tools/relationships";
  run.producer_version = "0.84.0";
  // Ties the run to the state at this moment; a later change of the story makes it outdated.
  run.input.state_digest = *tolq::StateDigest(pkg);
  std::vector<tolq::GraphObservation> obs;
  for (const auto& [a, b] : pairs) {
    tolq::GraphObservation o;
    o.type = "co_appearance";
    o.run = run.id;
    o.a = a;
    o.b = b;
    o.evidence = std::vector<std::string>{};
    obs.push_back(o);
  }
  // The manifest's count is taken from the list itself, so it agrees with the observations
  // deposited with it.
  run.manifest.observations = static_cast<int64_t>(obs.size());
  base::Result<tolq::LedgerChange> c = tolq::DepositGraphRun(ctx, pkg, obs, run);
  ASSERT_TRUE(c.ok()) << c.error().message();
}

TEST(ListingTest, EvidenceAndFiles) {
  base::ScopedTempDir dir;
  std::string pkg = graph::ImportFountain(dir.path(), "kitchen", kScript);
  // A freshly imported package has neither observations nor synthesis files, which is an empty
  // list and no error.
  base::Result<std::vector<ArtifactListing>> empty = ListArtifacts(ctx, pkg);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  std::vector<std::string> ids;
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(pkg);
  ASSERT_TRUE(model.ok());
  for (const auto& c : model->characters) ids.push_back(c.id);
  ASSERT_EQ(ids.size(), 3u);
  // Sorted so that ids[0] has a fixed place in both pairs; the file and the expected ids below are
  // built in the same order.
  std::sort(ids.begin(), ids.end());
  depositPairs(pkg, {{ids[0], ids[1]}, {ids[0], ids[2]}});
  depositPairs(pkg, {{ids[0], ids[1]}});  // a second current run with the same pair
  const std::string syn = pkg + "/analysis/relationships/synthesis/";
  // Of these names only the first belongs to a deposited pair. "notes" and "a__b__c" are listed
  // without a and b, "x.JSON" is passed over because the suffix is compared with case, and writing
  // "x.json/inner" makes "x.json" a folder, which is skipped.
  graph::WriteTestFile(syn + ids[0] + "__" + ids[1] + ".json", "{}\n");
  graph::WriteTestFile(syn + "notes.json", "x");
  graph::WriteTestFile(syn + "a__b__c.json", "x");
  graph::WriteTestFile(syn + "x.JSON", "x");
  graph::WriteTestFile(syn + "x.json/inner", "x");

  base::Result<std::vector<ArtifactListing>> got = ListArtifacts(ctx, pkg);
  ASSERT_TRUE(got.ok()) << got.error().message();
  std::vector<std::string> expected_ids = {ids[0] + "__" + ids[1], ids[0] + "__" + ids[2], "a__b__c", "notes"};
  // The generated ids may sort before or after the stray names, so the expectation is put into
  // byte order too.
  std::sort(expected_ids.begin(), expected_ids.end());
  std::vector<std::string> got_ids;
  for (const ArtifactListing& l : *got) got_ids.push_back(l.edge_id);
  EXPECT_EQ(got_ids, expected_ids);
  for (const ArtifactListing& l : *got) {
    SCOPED_TRACE(l.edge_id);
    if (l.edge_id == ids[0] + "__" + ids[1]) {
      EXPECT_TRUE(l.evidence);
      EXPECT_TRUE(l.synthesized);
      EXPECT_EQ(l.a, ids[0]);
      EXPECT_EQ(l.synthesis_path, "analysis/relationships/synthesis/" + l.edge_id + ".json");
    } else if (l.edge_id == ids[0] + "__" + ids[2]) {
      // This pair has an observation but no file: the JSON leaves out "synthesis_path" yet still
      // writes "synthesized" as false.
      EXPECT_TRUE(l.evidence);
      EXPECT_FALSE(l.synthesized);
      EXPECT_EQ(*jsonx::Marshal(l), "{\"edge_id\":\"" + l.edge_id + "\",\"a\":\"" + ids[0] + "\",\"b\":\"" + ids[2] +
                                        "\",\"evidence\":true,\"synthesized\":false}");
    } else {
      EXPECT_FALSE(l.evidence);
      EXPECT_TRUE(l.synthesized);
      EXPECT_TRUE(l.a.empty() && l.b.empty());
    }
  }

  // Once the story data changes, no run matches the new state.
  graph::WriteTestFile(pkg + "/story/extra.json", "{}");
  got = ListArtifacts(ctx, pkg);
  ASSERT_TRUE(got.ok());
  // The entries left come from the synthesis files alone; the pair that had only evidence is no
  // longer listed.
  for (const ArtifactListing& l : *got) EXPECT_FALSE(l.evidence) << l.edge_id;
  EXPECT_EQ(ListArtifacts(ctx, "").error().message(), "tolq path required");
  // Not a package: refused, not listed empty.
  for (const std::string& other : {dir.path(), dir.path() + "/absent"}) {
    base::Result<std::vector<ArtifactListing>> none = ListArtifacts(ctx, other);
    EXPECT_FALSE(none.ok()) << other;
  }
}

}  // namespace
}  // namespace tools::relationships
