/*
 * Builds story packages on disk in known states for transaction tests: freshly imported, stopped
 * partway through a first import, or at one of three steps of a batched commit. Fixed story text,
 * times and numbered change IDs make the states repeatable. Package wraps a temporary folder; the
 * two builders take it, acquire the exclusive story lock, capture snapshots, then stage the
 * intent, publish the files and write the ledger in that order, stopping where the wanted state
 * lies.
 */
#include "tolqprotocol/transaction/transaction_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/context.h"
#include "base/sha256.h"
#include "tolqprotocol/history/read_session.h"
#include "tolqprotocol/history/snapshot_capture.h"
#include "tolqprotocol/history/snapshot_enumerate.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/transaction/first_import.h"
#include "tolqprotocol/transaction/intent.h"
#include "tolqprotocol/transaction/ledger_actions.h"
#include "tolqprotocol/transaction/publish.h"

namespace tolq::txntest {

// Zero padding keeps the length fixed: 6 becomes 25 zeros and a 6. The largest uint64_t has 20
// digits, so 26 characters and the terminator fit the buffer.
std::string ChangeID(uint64_t n) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%026llu", static_cast<unsigned long long>(n));
  return std::string("change_") + digits;
}

LedgerSnapshotReference SnapshotRef(std::string_view seed) {
  const std::string digest = base::DigestText(seed);
  return {"history/snapshots/sha256/" + digest.substr(7) + ".json", digest};
}

std::string ScenePath() { return "story/scene/scene_01ARZ3NDEKTSV4RRFFQ69G5FAV/scene.json"; }

std::map<std::string, std::string> StoryFiles() {
  return {
      {"text.fountain", "INT. KITCHEN - DAY\n\nAnna pours coffee.\n"},
      {"info.json", "{\n  \"title\": \"Kitchen\"\n}\n"},
      {"story/story.json", "{\n  \"scenes\": [\"scene_01ARZ3NDEKTSV4RRFFQ69G5FAV\"]\n}\n"},
      {ScenePath(), "{\n  \"slugline\": \"INT. KITCHEN - DAY\"\n}\n"},
  };
}

LedgerChange Template(uint64_t n, std::string_view kind, std::string_view at, std::string_view actor) {
  LedgerChange c;
  c.id = ChangeID(n);
  c.at = std::string(at);
  c.kind = std::string(kind);
  c.actor = std::string(actor);
  return c;
}

LedgerAction Decision(std::string_view kind, std::string_view at, std::string_view actor) {
  LedgerAction a;
  a.at = std::string(at);
  a.actor = std::string(actor);
  a.actor_type = "person";
  a.kind = std::string(kind);
  a.target = {"entity", "appear_01ARZ3NDEKTSV4RRFFQ69G5FAX"};
  a.proposal = LedgerProposal{"entity", "appear_01ARZ3NDEKTSV4RRFFQ69G5FAX", base::DigestText("source"),
                              base::DigestText("equivalence")};
  return a;
}

// A kind not listed, such as "refuse", falls through to "adjudication", so an unknown kind is not
// reported.
std::string ChangeKindFor(std::string_view action_kind) {
  if (action_kind == "accept") return "merge";
  if (action_kind == "split") return "identityCorrection";
  if (action_kind == "link") return "endpointLink";
  return "adjudication";
}

StoryPublishFunc StoppingPublisher(bool publish_first) {
  return
      [publish_first](const base::Context& ctx, const std::string& root, StoryReadSession* session, std::string_view bp,
                      std::string_view bd, std::string_view tp, std::string_view td) -> base::Error {
        // A real publication error is returned in place of the stop error, so a test that sees the
        // stop message knows the publication went through.
        if (publish_first) {
          if (base::Error err = publishStorySnapshotTarget(ctx, root, session, bp, bd, tp, td)) return err;
        }
        return base::Error::New("publication stopped");
      };
}

Package::Package() = default;

std::string Package::Path(std::string_view rel) const { return root() + "/" + std::string(rel); }

void Package::Write(std::string_view rel, std::string_view bytes) const {
  const std::filesystem::path p = Path(rel);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << p;
}

std::optional<std::string> Package::Read(std::string_view rel) const {
  std::ifstream in(Path(rel), std::ios::binary);
  // An empty file opens and gives an empty string, which stays distinct from a missing file;
  // LedgerBytes folds the two together.
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Package::LedgerBytes() const { return Read("story/ledger.json").value_or(""); }

// A missing ledger reaches the decoder as an empty string. ASSERT cannot be used in a function
// that returns a value, so after a failure the caller still gets a Ledger and goes on.
Ledger Package::ReadLedger() const {
  Ledger ledger;
  base::Error err = jsonx::Unmarshal(LedgerBytes(), &ledger);
  EXPECT_FALSE(err) << err.message();
  return ledger;
}

std::vector<std::string> Package::TransactionEntries() const {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overload turns a missing folder into an empty range instead of an exception.
  // Directory order is unspecified, hence the sort.
  for (const auto& e : std::filesystem::directory_iterator(Path("history/transactions"), ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void Package::Import(uint64_t n) const {
  base::Result<LedgerChange> c =
      commitInitialStoryData(base::Background(), root(), StoryFiles(), {}, Template(n, "import"));
  ASSERT_TRUE(c.ok()) << c.error().message();
}

std::string BatchChangeID() { return ChangeID(6); }

// The numbers assume that pkg holds exactly one change, at seq 1, and no actions or outcomes. The
// new entries run on from it: actions 2 and 3, changes 4 and 5, outcomes 6 and 7.
std::map<std::string, std::string> MakeBatchState(const Package& pkg, BatchState state) {
  const auto ctx = base::Background();
  const Ledger committed = pkg.ReadLedger();
  std::map<std::string, std::string> first = StoryFiles();
  first["story/event/dialogue_01ARZ3NDEKTSV4RRFFQ69G5FAY/event.json"] = "{}\n";
  // second starts from first, so the target holds both edits: the added event and the night
  // slugline.
  std::map<std::string, std::string> second = first;
  second[ScenePath()] = "{\n  \"slugline\": \"INT. KITCHEN - NIGHT\"\n}\n";
  auto lock = AcquireStoryLock(ctx, pkg.root(), StoryLockMode::kExclusive);
  EXPECT_TRUE(lock.ok());
  if (!lock.ok()) return {};
  StoryReadSession session(**lock);
  base::Result<CapturedSnapshot> s1 =
      captureStorySnapshotFromBase(ctx, pkg.root(), nullptr, {}, {}, first, {}, std::nullopt);
  base::Result<CapturedSnapshot> s2 =
      captureStorySnapshotFromBase(ctx, pkg.root(), nullptr, {}, {}, second, {}, std::nullopt);
  EXPECT_TRUE(s1.ok() && s2.ok());
  if (!s1.ok() || !s2.ok()) return {};
  StoryTransactionIntent intent;
  intent.schema_version = std::string(kIntentV3);
  intent.change_id = BatchChangeID();
  intent.base_change_seq = 1;
  intent.base_snapshot = committed.changes[0].snapshot;
  intent.target_snapshot = s2->ref;
  // Each application ties a change ID to the seq of its action and to its snapshot; the last
  // repeats the intent's change_id and target_snapshot.
  intent.applications = {{ChangeID(5), 2, s1->ref}, {ChangeID(6), 3, s2->ref}};
  EXPECT_FALSE(intent.Validate());
  Ledger next = committed;
  for (int i = 0; i < 2; ++i) {
    LedgerAction a = Decision("accept");
    a.seq = 2 + i;
    next.actions.push_back(a);
  }
  for (int i = 0; i < 2; ++i) {
    LedgerChange c = Template(5 + i, "merge");
    c.seq = 4 + i;
    // The changes form a chain: change 4 follows the import at seq 1, and change 5 follows change
    // 4.
    c.parent_seq = i == 0 ? 1 : 4;
    c.action_seq = 2 + i;
    c.snapshot = intent.applications[i].snapshot;
    next.changes.push_back(c);
  }
  for (int i = 0; i < 2; ++i) {
    LedgerOutcome o;
    o.seq = 6 + i;
    o.at = next.changes[1 + i].at;
    o.action_seq = 2 + i;
    o.status = "landed";
    o.change_seq = 4 + i;
    next.outcomes.push_back(o);
  }
  EXPECT_FALSE(next.Validate()) << next.Validate().message();
  // Each state includes the steps before it: the intent is staged for all three, the files are
  // published for the last two, and the ledger is written only for kLedgerWritten. The intent is
  // left in place every time.
  EXPECT_FALSE(stageStoryTransactionIntent(ctx, pkg.root(), &session, intent));
  if (state != BatchState::kStaged) {
    EXPECT_FALSE(publishStorySnapshotTarget(ctx, pkg.root(), &session, intent.base_snapshot.path,
                                            intent.base_snapshot.digest, intent.target_snapshot.path,
                                            intent.target_snapshot.digest));
  }
  if (state == BatchState::kLedgerWritten) {
    EXPECT_FALSE(writeStoryLedgerCommit(ctx, pkg.root(), &session, next));
  }
  return second;
}

void MakeInterruptedImport(const Package& pkg) {
  const auto ctx = base::Background();
  auto lock = AcquireStoryLock(ctx, pkg.root(), StoryLockMode::kExclusive);
  ASSERT_TRUE(lock.ok());
  StoryReadSession session(**lock);
  base::Result<CapturedSnapshot> first =
      captureStorySnapshotFromBase(ctx, pkg.root(), &session, {}, {}, StoryFiles(), {}, std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // What the session gathered during the capture is synced before an intent that names the
  // snapshot is staged.
  ASSERT_FALSE(session.staged().sync());
  StoryTransactionIntent intent;
  intent.schema_version = std::string(kIntentV1);
  intent.change_id = ChangeID(1);
  intent.target_snapshot = first->ref;
  ASSERT_FALSE(stageStoryTransactionIntent(ctx, pkg.root(), &session, intent));
  // A first import has no base, so the base path and digest are empty, like the intent's
  // base_snapshot.
  ASSERT_FALSE(publishStorySnapshotTarget(ctx, pkg.root(), &session, "", "", first->ref.path, first->ref.digest));
}

std::map<std::string, std::string> ServedFiles(const std::string& root) {
  std::map<std::string, std::string> out;
  base::Result<std::vector<std::string>> paths = listStorySnapshotPaths(base::Background(), root);
  EXPECT_TRUE(paths.ok()) << paths.error().message();
  if (!paths.ok()) return out;
  for (const std::string& p : *paths) {
    std::ifstream in(root + "/" + p, std::ios::binary);
    // A listed path that cannot be opened is left out of the map without failing the test here.
    if (!in) continue;
    std::ostringstream s;
    s << in.rdbuf();
    out[p] = s.str();
  }
  return out;
}

}  // namespace tolq::txntest
