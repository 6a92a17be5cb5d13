/*
 * Exercises the deposit against real packages imported from short screenplays into temporary
 * directories. The tests share a pattern: import, read the model, deposit, then inspect the result
 * through the library's own readers. Where nothing may be written, a snapshot of all package files
 * is taken before the call and compared after it. Incomplete and foreign runs are built by hand
 * with the library's lower-level commit functions, since the deposit itself does not produce them.
 */
#include "zarnu-tools/code/src/relationships/deposit/deposit.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <map>

#include "base/tempdir_testing.h"
#include "base/ulid.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/graphrun/deposit.h"
#include "tolqprotocol/graphrun/read.h"
#include "tolqprotocol/graphrun/state_digest.h"
#include "tolqprotocol/history/story_data_conflict.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/commit_at_base.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::relationships::deposit {
namespace {

namespace fs = std::filesystem;

const base::Context ctx;

// Anna and Ben share the first scene, Anna and Cara the second, and Ben is alone in the third. Ben
// and Cara never meet, so there are two pairs, and the kitchen is used twice so that one placement
// spans two scenes.
constexpr char kScript[] =
    "INT. KITCHEN - DAY\n\nAnna fills the kettle. Ben watches.\n\nANNA\nTea?\n\nBEN\nPlease.\n\n"
    "EXT. GARDEN - NIGHT\n\nANNA\nStars.\n\nCARA\nSo many.\n\n"
    "INT. KITCHEN - NIGHT\n\nBEN\nCold now.\n\n";

// Every file of the package with its bytes, by relative path.
std::map<std::string, std::string> tree(const std::string& root) {
  // Comparing two of these maps reveals added, removed and changed files alike.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), root).string()] = parser::ReadTestFile(entry.path().string());
    }
  }
  return out;
}

tolqpkg::Model readModel(const std::string& pkg) {
  base::Result<tolqpkg::Model> m = tolqpkg::ReadModel(pkg);
  // A helper that returns a value cannot use the ASSERT macros, which return void, so a failure is
  // recorded here and an empty model lets the test go on.
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().message());
  return m.ok() ? *m : tolqpkg::Model{};
}

tolq::Ledger readLedger(const std::string& pkg) {
  tolq::Ledger ledger;
  // Unmarshal returns an error that tests false on success.
  EXPECT_FALSE(jsonx::Unmarshal(parser::ReadTestFile(pkg + "/story/ledger.json"), &ledger));
  return ledger;
}

std::vector<tolq::GraphRun> runs(const std::string& pkg) {
  base::Result<std::vector<tolq::GraphRun>> r = tolq::ListRuns(ctx, pkg);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::vector<tolq::GraphRun>{};
}

// The path of one stored observation file of run_id.
std::string anObservationFile(const std::string& pkg, const std::string& run_id) {
  for (const auto& entry : fs::recursive_directory_iterator(pkg)) {
    // Observation files are recognised by their parent directory, which bears the run id.
    if (entry.is_regular_file() && entry.path().parent_path().filename() == run_id) return entry.path().string();
  }
  ADD_FAILURE() << "no observation file of " << run_id;
  return "";
}

TEST(DepositTest, DepositsOnceAndRecordsTheChange) {
  base::ScopedTempDir dir;
  std::string pkg = graph::ImportFountain(dir.path(), "kitchen", kScript);
  tolqpkg::Model model = readModel(pkg);
  std::vector<tolq::GraphObservation> built = buildObservations(model);

  base::Result<Deposit> first = Observations(ctx, &model);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(first->deposited);
  // The 26 characters after the prefix use the ULID alphabet, which omits I, L, O and U.
  EXPECT_TRUE(RE2::FullMatch(first->run_id, "run_[0-9A-HJKMNP-TV-Z]{26}")) << first->run_id;
  EXPECT_EQ(first->observations, static_cast<int64_t>(built.size()));
  // Recomputed after the deposit, yet equal to the digest taken before it, because the digest does
  // not take in the graph records just written.
  EXPECT_EQ(first->state_digest, *tolq::StateDigest(pkg));

  base::Result<tolq::RunRecords> stored = tolq::ReadRun(ctx, pkg, first->run_id);
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  const tolq::GraphRun& run = stored->run;
  EXPECT_EQ(run.producer, "zarnu-tools/relationships");
  EXPECT_EQ(run.producer_version, "0.84.0");
  EXPECT_TRUE(RE2::FullMatch(run.at, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")) << run.at;
  EXPECT_EQ(run.input.state_digest, first->state_digest);
  EXPECT_EQ(run.manifest.observations, first->observations);
  ASSERT_EQ(stored->observations.size(), built.size());
  // Observations fills in only the run id; schema version and origin are empty in the built list
  // and are present once the library has stored it.
  for (const tolq::GraphObservation& o : stored->observations) {
    EXPECT_EQ(o.run, first->run_id);
    EXPECT_EQ(o.schema_version, "1.0.0");
    EXPECT_EQ(o.origin, "deterministic");
  }

  tolq::Ledger ledger = readLedger(pkg);
  ASSERT_FALSE(ledger.changes.empty());
  const tolq::LedgerChange& change = ledger.changes.back();
  // Skipping the four characters of "run_" leaves the part that run and change share, so run_X is
  // recorded as change_X.
  EXPECT_EQ(change.id, "change_" + first->run_id.substr(4));
  EXPECT_EQ(change.kind, "graphDeposit");
  EXPECT_EQ(change.actor, "zarnu-tools/relationships");
  EXPECT_EQ(change.at, run.at);

  // The ledger change leaves the digest alone, so the run covers the
  // package and a second call writes nothing.
  std::map<std::string, std::string> before = tree(pkg);
  base::Result<Deposit> second = Observations(ctx, &model);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->run_id, first->run_id);
  EXPECT_FALSE(second->deposited);
  EXPECT_EQ(second->observations, first->observations);
  EXPECT_EQ(second->state_digest, first->state_digest);
  EXPECT_EQ(tree(pkg), before);
}

TEST(DepositTest, ObservationsInOrder) {
  base::ScopedTempDir dir;
  tolqpkg::Model model = readModel(graph::ImportFountain(dir.path(), "kitchen", kScript));
  std::vector<tolq::GraphObservation> built = buildObservations(model);
  std::vector<std::string> kinds;
  for (const tolq::GraphObservation& o : built) {
    kinds.push_back(o.type);
    // The strict comparison also rules out a pair of an id with itself.
    EXPECT_LT(o.a, o.b);
    EXPECT_TRUE(o.run.empty());
    EXPECT_TRUE(o.schema_version.empty() && o.origin.empty());
    if (o.type == "placement") {
      EXPECT_TRUE(o.a.starts_with("character_")) << "character_ sorts before location_";
      EXPECT_TRUE(o.b.starts_with("location_"));
    }
  }
  // Pairs: Anna-Ben and Anna-Cara; placements: Anna at both places, Ben in
  // the kitchen (twice), Cara in the garden.
  EXPECT_EQ(kinds, (std::vector<std::string>{"co_appearance", "co_appearance", "placement", "placement", "placement",
                                             "placement"}));
  // Only Ben in the kitchen has two scenes of evidence, the first and third of the script, and
  // they must come in story order.
  for (const tolq::GraphObservation& o : built) {
    if (o.type == "placement" && o.evidence && o.evidence->size() == 2) {
      EXPECT_EQ(*o.evidence, (std::vector<std::string>{model.scenes[0].id, model.scenes[2].id}));
    }
  }
}

// A location alone gives no placement, since placements are built per character in a scene. The
// run is still written, and its count of 0 matches its stored records, so it is complete under the
// rule in currentRun.
TEST(DepositTest, PackageWithoutCharactersDepositsAnEmptyRun) {
  base::ScopedTempDir dir;
  tolqpkg::Model model = readModel(graph::ImportFountain(dir.path(), "empty", "INT. HALL - DAY\n\nDust.\n"));
  base::Result<Deposit> d = Observations(ctx, &model);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_TRUE(d->deposited);
  EXPECT_EQ(d->observations, 0);
  EXPECT_EQ(runs(model.path).size(), 1u);
}

// Plants two runs with the current digest, one failing the producer test and one failing the
// completeness test, and expects a third to be written beside them.
TEST(DepositTest, RunsThatDoNotCover) {
  base::ScopedTempDir dir;
  std::string pkg = graph::ImportFountain(dir.path(), "kitchen", kScript);
  tolqpkg::Model model = readModel(pkg);
  std::string digest = *tolq::StateDigest(pkg);
  std::vector<tolq::GraphObservation> built = buildObservations(model);
  // Needed so that the short run still holds an observation after losing one.
  ASSERT_GE(built.size(), 2u);

  // The count is passed separately from the observations, so a manifest can claim more than gets
  // stored.
  auto runOf = [&](std::string producer, int64_t count) {
    tolq::GraphRun run;
    run.id = *base::GenerateEntityID("run_");
    run.at = "2025-01-02T03:04:05Z";
    run.producer = std::move(producer);
    run.producer_version = "0.1.0";
    run.input.state_digest = digest;
    run.manifest.observations = count;
    return run;
  };
  auto withRun = [&](const tolq::GraphRun& run) {
    // Copies the built list, because each planted run needs its own id on every observation.
    std::vector<tolq::GraphObservation> obs = built;
    for (tolq::GraphObservation& o : obs) o.run = run.id;
    return obs;
  };

  // A complete run of another producer.
  tolq::GraphRun other = runOf("someone/else", static_cast<int64_t>(built.size()));
  ASSERT_TRUE(tolq::DepositGraphRun(ctx, pkg, withRun(other), other).ok());

  // A run of this producer whose committed state lacks one observation:
  // the deposit's own file set, less one observation, committed at the base.
  tolq::GraphRun short_run = runOf(std::string(kProducer), static_cast<int64_t>(built.size()));
  // Returns the files a deposit would write, keyed by path, without committing them, which leaves
  // room to remove one first.
  base::Result<std::map<std::string, std::string>> records =
      tolq::graphDepositRecords(ctx, pkg, withRun(short_run), short_run);
  ASSERT_TRUE(records.ok()) << records.error().message();
  bool dropped = false;
  for (auto it = records->begin(); it != records->end(); ++it) {
    if (it->first.find("/observation/") != std::string::npos) {
      records->erase(it);
      dropped = true;
      // The loop must end here, because erase has invalidated the iterator.
      break;
    }
  }
  ASSERT_TRUE(dropped);
  base::Result<std::unique_ptr<tolq::StoryDataDraft>> draft = tolq::BeginStoryDataDraft(ctx, pkg);
  ASSERT_TRUE(draft.ok()) << draft.error().message();
  // The commit takes the whole set of story files, so the run's records are laid over the existing
  // ones instead of being passed alone.
  std::map<std::string, std::string> files = tolq::plainStoryFiles((*draft)->files);
  for (auto& [path, bytes] : *records) files[path] = bytes;
  tolq::LedgerChange change;
  change.id = "change_" + short_run.id.substr(4);
  change.at = short_run.at;
  change.kind = "graphDeposit";
  change.actor = short_run.producer;
  // The draft's base sequence and observed state tie this commit to the package as it was when the
  // draft began.
  base::Result<tolq::LedgerChange> committed = tolq::commitExistingStoryDataAtBase(
      ctx, pkg, files, (*draft)->carried, (*draft)->base_seq, (*draft)->observed, change);
  ASSERT_TRUE(committed.ok()) << committed.error().message();
  // If the planted runs had moved the digest, currentRun would skip them for that reason and the
  // checks below would prove nothing about producer or completeness.
  ASSERT_EQ(*tolq::StateDigest(pkg), digest);
  base::Result<std::optional<tolq::GraphRun>> none = currentRun(ctx, pkg, digest);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value()) << "neither run covers the package";

  base::Result<Deposit> d = Observations(ctx, &model);
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_TRUE(d->deposited);
  EXPECT_NE(d->run_id, other.id);
  EXPECT_NE(d->run_id, short_run.id);
  EXPECT_EQ(d->observations, static_cast<int64_t>(built.size()));
  // The foreign run, the short run and the new one: earlier runs are kept, not replaced.
  EXPECT_EQ(runs(pkg).size(), 3u);
  base::Result<std::optional<tolq::GraphRun>> covering = currentRun(ctx, pkg, digest);
  ASSERT_TRUE(covering.ok() && covering->has_value());
  EXPECT_EQ((*covering)->id, d->run_id);
}

// With one file gone, the stored count falls below the manifest's, so the run no longer covers the
// package and a new deposit is attempted. The library then refuses it with a conflict, because a
// file belonging to the committed state has vanished.
TEST(DepositTest, DeletedServedObservationFailsWithoutWriting) {
  base::ScopedTempDir dir;
  std::string pkg = graph::ImportFountain(dir.path(), "kitchen", kScript);
  tolqpkg::Model model = readModel(pkg);
  base::Result<Deposit> first = Observations(ctx, &model);
  ASSERT_TRUE(first.ok()) << first.error().message();
  std::string file = anObservationFile(pkg, first->run_id);
  ASSERT_TRUE(fs::remove(file));

  // Taken after the deletion, so the comparison shows that the failed call neither restored the
  // file nor left part of a new run behind.
  std::map<std::string, std::string> before = tree(pkg);
  base::Result<Deposit> again = Observations(ctx, &model);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().message().starts_with("deposit.Observations: deposit run run_")) << again.error().message();
  // The typed cause must stay reachable through the added message prefix, so that callers can tell
  // a conflict from other failures.
  EXPECT_NE(base::As<tolq::StoryDataConflict>(again.error()), nullptr) << again.error().message();
  EXPECT_EQ(tree(pkg), before);
}

TEST(DepositTest, Refusals) {
  base::Result<Deposit> nil = Observations(ctx, nullptr);
  ASSERT_FALSE(nil.ok());
  EXPECT_EQ(nil.error().message(), "deposit.Observations: model is nil");

  base::ScopedTempDir dir;
  std::string pkg = graph::ImportFountain(dir.path(), "kitchen", kScript);
  tolqpkg::Model model = readModel(pkg);
  // Without its ledger the package counts as older than v3. The digest and the run listing still
  // succeed, so the refusal comes from the version check that follows them.
  ASSERT_TRUE(fs::remove(pkg + "/story/ledger.json"));
  std::map<std::string, std::string> before = tree(pkg);
  base::Result<Deposit> old = Observations(ctx, &model);
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error().message(), "deposit.Observations: the package predates v3 story data; regenerate it");
  EXPECT_EQ(tree(pkg), before);
}

}  // namespace
}  // namespace tools::relationships::deposit
