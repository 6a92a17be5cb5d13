#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "base/child.h"
#include "base/context.h"
#include "base/fileio.h"
#include "base/forwarding_fs_testing.h"
#include "base/fsys.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/draft/draft_testing.h"
#include "tolqprotocol/entity/entity_testing.h"
#include "tolqprotocol/graphrun/deposit.h"
#include "tolqprotocol/graphrun/read.h"
#include "tolqprotocol/graphrun/state_digest.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/store/docstore_testing.h"
#include "tolqprotocol/transaction/commit_at_base.h"

namespace tolq {
namespace {

using storetest::TestID;

base::Context ctx() { return base::Background(); }

// Binds the library's document types once for every test.
class BindEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { entitytest::BindTypes(); }
};
const auto* const kBind = ::testing::AddGlobalTestEnvironment(new BindEnvironment);

GraphRun makeRun(uint64_t n, int64_t observations, std::string digest = "sha256:" + std::string(64, 'c')) {
  GraphRun run;
  run.id = TestID("run_", n);
  run.at = "2026-05-01T10:00:00Z";
  run.producer = "relationships";
  run.producer_version = "1";
  run.input.state_digest = std::move(digest);
  run.manifest.observations = observations;
  return run;
}

GraphObservation makeObs(const GraphRun& run, uint64_t a, uint64_t b, std::string type = "co_appearance") {
  GraphObservation o;
  o.type = std::move(type);
  o.run = run.id;
  o.a = TestID("character_", a);
  o.b = TestID("character_", b);
  o.evidence = std::vector<std::string>{TestID("scene_", 1)};
  return o;
}

int64_t ledgerChanges(const std::string& root) {
  base::Result<std::string> bytes = base::ReadFile(root + "/story/ledger.json");
  if (!bytes.ok()) return -1;
  Ledger ledger;
  if (jsonx::Unmarshal(*bytes, &ledger)) return -1;
  return static_cast<int64_t>(ledger.changes.size());
}

TEST(GraphContextTest, IsTheFixedEightHundredOneBytes) {
  std::string_view text = graphContextJSON();
  EXPECT_EQ(text.size(), 801u);
  EXPECT_TRUE(text.ends_with("}\n"));
  EXPECT_NE(text.find("\n    \"a\": { \"@id\": \"tolq:a\", \"@type\": \"@id\" },\n"), std::string_view::npos);
  GraphContext doc;
  ASSERT_FALSE(jsonx::Unmarshal(text, &doc));
  EXPECT_FALSE(doc.Validate());
  EXPECT_EQ(doc.directional.at("interaction"), true);
  EXPECT_EQ(doc.directional.at("placement"), false);
}

TEST(GraphObservationKeyTest, EndpointsMustBeDurableAndAscending) {
  GraphRun run = makeRun(1, 1);
  struct Case {
    const char* name;
    GraphObservation obs;
    const char* text;  // empty: the key is valid
  };
  GraphObservation bad_id = makeObs(run, 1, 2);
  bad_id.a = "mara";
  std::vector<Case> cases = {
      {"ascending", makeObs(run, 1, 2), ""},
      {"descending", makeObs(run, 2, 1), "are not in canonical order (a < b)"},
      {"equal", makeObs(run, 3, 3), "are not in canonical order (a < b)"},
      {"not durable", bad_id, "are not durable IDs"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> key = graphObservationKey(c.obs);
    if (*c.text == '\0') {
      ASSERT_TRUE(key.ok()) << c.name;
      EXPECT_EQ(*key, run.id + "/" + c.obs.a + "__" + c.obs.b + ".co_appearance");
      continue;
    }
    ASSERT_FALSE(key.ok()) << c.name;
    EXPECT_TRUE(base::Is(key.error(), ErrIllegalGraphAddress())) << c.name;
    EXPECT_NE(key.error().message().find(c.text), std::string::npos) << key.error().message();
  }
}

TEST(GraphRecordPathTest, RelativeWithSlashesOrUnchanged) {
  EXPECT_EQ(graphRecordPath("/p/film", "/p/film/graph/run/x.json"), "graph/run/x.json");
  EXPECT_EQ(graphRecordPath("/p/film", "/elsewhere/x.json"), "/elsewhere/x.json");
}

class DepositTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pkg_.import().ok()) << pkg_.import().error().message(); }
  const std::string& root() const { return pkg_.root(); }
  drafttest::TwoScenePackage pkg_;
};

TEST_F(DepositTest, DepositsOnceAndAgainChangesNothing) {
  GraphRun run = makeRun(7, 2);
  std::vector<GraphObservation> obs = {makeObs(run, 1, 2), makeObs(run, 1, 3, "placement")};
  base::Result<LedgerChange> c = DepositGraphRun(ctx(), root(), obs, run);
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->id, "change_" + run.id.substr(4));
  EXPECT_EQ(c->kind, "graphDeposit");
  EXPECT_EQ(c->actor, "relationships");
  EXPECT_EQ(c->at, run.at);
  EXPECT_EQ(c->seq, 2);
  base::Result<std::string> context = base::ReadFile(root() + "/graph/context.json");
  ASSERT_TRUE(context.ok());
  EXPECT_EQ(*context, graphContextJSON());

  base::Result<RunRecords> rr = ReadRun(ctx(), root(), run.id);
  ASSERT_TRUE(rr.ok()) << rr.error().message();
  EXPECT_EQ(rr->run.schema_version, "1.0.0");
  ASSERT_EQ(rr->observations.size(), 2u);
  EXPECT_EQ(rr->observations[0].origin, "deterministic");

  base::Result<LedgerChange> again = DepositGraphRun(ctx(), root(), obs, run);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_TRUE(again->id.empty());
  EXPECT_EQ(ledgerChanges(root()), 2);
}

TEST_F(DepositTest, ADifferentRecordAtATakenPathCommitsNothing) {
  GraphRun run = makeRun(7, 1);
  ASSERT_TRUE(DepositGraphRun(ctx(), root(), {makeObs(run, 1, 2)}, run).ok());
  GraphRun second = run;
  second.producer_version = "2";  // one byte apart in the run record
  base::Result<LedgerChange> c = DepositGraphRun(ctx(), root(), {makeObs(second, 1, 2)}, second);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(base::Is(c.error(), ErrAlreadyExists())) << c.error().message();
  EXPECT_NE(c.error().message().find("holds a different record"), std::string::npos);
  EXPECT_EQ(ledgerChanges(root()), 2);
  base::Result<RunRecords> rr = ReadRun(ctx(), root(), run.id);
  ASSERT_TRUE(rr.ok());
  EXPECT_EQ(rr->run.producer_version, "1");
}

TEST_F(DepositTest, TheContextIsAddedOnceAndKeptAsItIs) {
  GraphRun first = makeRun(7, 0);
  ASSERT_TRUE(DepositGraphRun(ctx(), root(), {}, first).ok());
  // Another writer's context stays when a later run is deposited.
  const std::string custom = "{\n  \"@context\": {},\n  \"tolq:directional\": {}\n}\n";
  auto d = BeginStoryDataDraft(ctx(), root());
  ASSERT_TRUE(d.ok());
  std::map<std::string, std::string> files = plainStoryFiles((*d)->files);
  files["graph/context.json"] = custom;
  LedgerChange change;
  change.id = "change_" + TestID("", 99);
  change.at = "2026-05-01T11:00:00Z";
  change.kind = "graphDeposit";
  change.actor = "test";
  ASSERT_TRUE(
      commitExistingStoryDataAtBase(ctx(), root(), files, (*d)->carried, (*d)->base_seq, (*d)->observed, change).ok());
  GraphRun second = makeRun(8, 1);
  ASSERT_TRUE(DepositGraphRun(ctx(), root(), {makeObs(second, 1, 2)}, second).ok());
  base::Result<std::string> context = base::ReadFile(root() + "/graph/context.json");
  ASSERT_TRUE(context.ok());
  EXPECT_EQ(*context, custom);
}

TEST_F(DepositTest, RefusalsBeforeTheDraft) {
  GraphRun run = makeRun(7, 2);
  struct Case {
    const char* name;
    std::vector<GraphObservation> obs;
    const char* text;
  };
  GraphRun other = makeRun(9, 1);
  std::vector<Case> cases = {
      {"count", {makeObs(run, 1, 2)}, "run manifest declares 2 observations, got 1"},
      {"foreign run", {makeObs(run, 1, 2), makeObs(other, 1, 3)}, "observation names run"},
      {"repeat", {makeObs(run, 1, 2), makeObs(run, 1, 2)}, "run repeats observation"},
  };
  for (const Case& c : cases) {
    base::Result<LedgerChange> r = DepositGraphRun(ctx(), root(), c.obs, run);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(base::Is(r.error(), ErrNotConform())) << c.name;
    EXPECT_NE(r.error().message().find(c.text), std::string::npos) << r.error().message();
  }
  EXPECT_EQ(ledgerChanges(root()), 1);
}

TEST(DepositNoStoryTest, NeedsACommittedStoryState) {
  storetest::TestPackage pkg;
  GraphRun run = makeRun(7, 0);
  base::Result<LedgerChange> c = DepositGraphRun(ctx(), pkg.root(), {}, run);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().message().find("graph deposit needs a committed v3 story state"), std::string::npos);
}

TEST(ReadRunTest, MalformedIDsFailBeforeAnyRead) {
  const std::string ok = TestID("run_", 1);
  std::string lower = ok;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  lower.replace(0, 4, "run_");
  struct Case {
    std::string id;
    bool shape_ok;
  };
  std::vector<Case> cases = {
      {ok.substr(0, ok.size() - 1), false},       {ok.substr(0, ok.size() - 1) + "I", false},
      {ok.substr(0, ok.size() - 1) + "L", false}, {ok.substr(0, ok.size() - 1) + "O", false},
      {ok.substr(0, ok.size() - 1) + "U", false}, {lower, true},
  };
  for (const Case& c : cases) {
    base::Result<RunRecords> r = ReadRun(ctx(), "/nonexistent", c.id);
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(base::Is(r.error(), ErrInvalidEntityID()), !c.shape_ok) << r.error().message();
    EXPECT_EQ(base::Is(r.error(), ErrNotFound()), c.shape_ok) << r.error().message();
  }
}

TEST(ReadGraphTest, ReadsInFileOrderIgnoringStrayFilesAndValidatesAssertions) {
  storetest::TestPackage pkg;
  GraphRun r1 = makeRun(1, 1), r2 = makeRun(2, 1);
  auto write = [&](const std::string& rel, const auto& doc) { pkg.Write(rel, *jsonx::MarshalIndent(doc, "  ")); };
  write("graph/run/" + r2.id + ".json", r2);
  write("graph/run/" + r1.id + ".json", r1);
  GraphObservation o1 = makeObs(r1, 1, 2), o2 = makeObs(r2, 1, 2);
  write("graph/observation/" + r1.id + "/a.json", o1);
  write("graph/observation/" + r2.id + "/a.json", o2);
  pkg.Write("graph/observation/stray.json", "not json");
  pkg.Write("graph/observation/" + r1.id + "/._a.json", "clutter");
  base::Result<Graph> g = ReadGraph(ctx(), pkg.root());
  ASSERT_TRUE(g.ok()) << g.error().message();
  ASSERT_EQ(g->runs.size(), 2u);
  EXPECT_EQ(g->runs[0].id, r1.id);
  ASSERT_EQ(g->observations.size(), 2u);
  EXPECT_EQ(g->observations[0].run, r1.id);
  EXPECT_TRUE(g->assertions.empty());

  pkg.Write("graph/assertion/edge.json", R"({"id":"edge_x","type":"interaction"})");
  base::Result<Graph> bad = ReadGraph(ctx(), pkg.root());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(base::Is(bad.error(), ErrNotConform())) << bad.error().message();
  EXPECT_NE(bad.error().message().find("tolq: decoding "), std::string::npos);
}

TEST(CurrentTest, KeepsCompleteRunsOfTheStateOnly) {
  const std::string digest = "sha256:" + std::string(64, 'd');
  Graph g;
  GraphRun complete = makeRun(1, 2, digest), partial = makeRun(2, 3, digest), stale = makeRun(3, 1);
  g.runs = {complete, partial, stale};
  g.observations = {makeObs(complete, 1, 2), makeObs(partial, 1, 2), makeObs(complete, 1, 3), makeObs(partial, 1, 3),
                    makeObs(stale, 1, 2)};
  GraphAssertion a;
  a.id = TestID("edge_", 1);
  g.assertions = {a};
  Graph now = g.Current(digest);
  ASSERT_EQ(now.runs.size(), 1u);
  EXPECT_EQ(now.runs[0].id, complete.id);
  ASSERT_EQ(now.observations.size(), 2u);
  EXPECT_EQ(now.observations[1].b, TestID("character_", 3));
  EXPECT_EQ(now.assertions.size(), 1u);
}

// The digest as sha256sum computes it from the listed files.
std::string shellDigest(const std::string& root, const std::vector<std::string>& rels) {
  std::string lines;
  for (size_t i = 0; i < rels.size(); ++i) {
    base::ChildSpec spec;
    spec.argv = {"sha256sum", root + "/story/" + rels[i]};
    base::ChildRun run;
    EXPECT_FALSE(base::RunChild(ctx(), spec, &run));
    if (i) lines += "\n";
    lines += rels[i] + ":" + run.out.substr(0, 64);
  }
  base::ChildSpec spec;
  spec.argv = {"sha256sum"};
  spec.input = lines;
  base::ChildRun run;
  EXPECT_FALSE(base::RunChild(ctx(), spec, &run));
  return "sha256:" + run.out.substr(0, 64);
}

TEST(StateDigestTest, MatchesSha256sumAndIgnoresLedgerStageOneAndClutter) {
  storetest::TestPackage pkg;
  base::Result<std::string> empty = StateDigest(pkg.root());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  pkg.Write("story/story.json", "{}\n");
  pkg.Write("story/scene/a/scene.json", "{\"slugline\":\"INT. ROOM\"}\n");
  pkg.Write("story/Zeta.json", "z");
  pkg.Write("story/stage1/scene/notes.txt", "kept");
  base::Result<std::string> d = StateDigest(pkg.root());
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(*d, shellDigest(pkg.root(), {"Zeta.json", "scene/a/scene.json", "stage1/scene/notes.txt", "story.json"}));

  pkg.Write("story/ledger.json", "{\"changes\":[]}");
  pkg.Write("story/stage1/scene/" + TestID("scene_", 1) + ".json", "{}");
  pkg.Write("story/.DS_Store", "x");
  pkg.Write("story/._scene.json", "x");
  pkg.Write("story/scene/.DS_Store/inner.json", "descended");  // a clutter-named folder is still walked
  base::Result<std::string> same = StateDigest(pkg.root());
  ASSERT_TRUE(same.ok());
  EXPECT_NE(*same, *d);
  EXPECT_EQ(*same, shellDigest(pkg.root(), {"Zeta.json", "scene/.DS_Store/inner.json", "scene/a/scene.json",
                                            "stage1/scene/notes.txt", "story.json"}));

  pkg.Write("story/stage1/scene/notes.json", "{}");
  base::Result<std::string> changed = StateDigest(pkg.root());
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(*changed, *same);
  EXPECT_TRUE(stageOneSceneResultDigestPath("stage1/scene/" + TestID("scene_", 1) + ".json"));
  EXPECT_FALSE(stageOneSceneResultDigestPath("stage1/scene/notes.json"));
  EXPECT_FALSE(stageOneSceneResultDigestPath("x/stage1/scene/" + TestID("scene_", 1) + ".json"));
}

// A file system on which one named file vanishes once it has been listed.
class VanishingFs : public base::ForwardingFileSystem {
 public:
  explicit VanishingFs(std::string victim) : victim_(std::move(victim)) {}
  base::Result<std::vector<base::DirEntry>> ReadDir(const std::string& dir) override {
    base::Result<std::vector<base::DirEntry>> entries = ForwardingFileSystem::ReadDir(dir);
    if (entries.ok()) {
      for (const base::DirEntry& e : *entries) {
        if (dir + "/" + e.name == victim_) (void)ForwardingFileSystem::Remove(victim_);
      }
    }
    return entries;
  }

 private:
  std::string victim_;
};

TEST(StateDigestTest, AFileThatVanishesDuringTheWalkFailsTheDigest) {
  storetest::TestPackage pkg;
  pkg.Write("story/a.json", "a");
  pkg.Write("story/b.json", "b");
  VanishingFs fs(pkg.root() + "/story/b.json");
  base::ScopedFileSystemForTesting scoped(fs);
  base::Result<std::string> d = StateDigest(pkg.root());
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(base::Is(d.error(), base::ErrNotExist())) << d.error().message();
  EXPECT_NE(d.error().message().find("tolq: computing StateDigest of "), std::string::npos);
}

}  // namespace
}  // namespace tolq
