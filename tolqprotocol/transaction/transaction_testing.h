// Test support for story transactions: a small package that has had its
// first import, change templates, decisions of each kind, and checks of a
// package's committed state. For tests only; not thread-safe.
#ifndef TOLQPROTOCOL_TRANSACTION_TRANSACTION_TESTING_H_
#define TOLQPROTOCOL_TRANSACTION_TRANSACTION_TESTING_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/tempdir_testing.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/transaction/commit.h"

namespace tolq::txntest {

// "change_" and the 26-digit decimal form of n.
std::string ChangeID(uint64_t n);

// A well-formed snapshot reference named by the digest of seed (no such
// snapshot is stored).
LedgerSnapshotReference SnapshotRef(std::string_view seed);

// The files of a small story: screenplay, info, index and one scene.
std::map<std::string, std::string> StoryFiles();

// The path of the fixture's scene document.
std::string ScenePath();

// A change template the callers of the commits fill: id, at, kind, actor.
LedgerChange Template(uint64_t n, std::string_view kind, std::string_view at = "2026-01-02T03:04:05Z",
                      std::string_view actor = "ana");

// A person's decision of the given kind ("accept", "refuse", ...) on an
// entity appearance, with its proposal; no Seq.
LedgerAction Decision(std::string_view kind, std::string_view at = "2026-01-02T03:04:05Z",
                      std::string_view actor = "ana");

// The change kind a decision requires ("merge", "adjudication", ...).
std::string ChangeKindFor(std::string_view action_kind);

// A publisher that publishes the target in full (or, with publish_first
// false, not at all) and then fails with "publication stopped".
StoryPublishFunc StoppingPublisher(bool publish_first);

// An empty package directory in a fresh temporary folder.
class Package {
 public:
  Package();
  const std::string& root() const { return dir_.path(); }
  // root/rel.
  std::string Path(std::string_view rel) const;
  // Writes bytes to root/rel, making its directories.
  void Write(std::string_view rel, std::string_view bytes) const;
  // The bytes of root/rel, or none when it cannot be read.
  std::optional<std::string> Read(std::string_view rel) const;
  // The ledger's bytes ("" when absent).
  std::string LedgerBytes() const;
  // The decoded ledger (a test failure when it cannot be read).
  Ledger ReadLedger() const;
  // The names in history/transactions.
  std::vector<std::string> TransactionEntries() const;
  // Commits the first import of StoryFiles() with change n; fails the test
  // on an error.
  void Import(uint64_t n = 1) const;

 private:
  base::ScopedTempDir dir_;
};

// The states of a hand-built batched (v3) transaction of two applications
// on an imported package.
enum class BatchState { kStaged, kPublished, kLedgerWritten };

// Brings pkg (imported, at its first change) into state with a v3 intent
// of changes ChangeID(5) and ChangeID(6); returns the target's files.
std::map<std::string, std::string> MakeBatchState(const Package& pkg, BatchState state);

// The change ID of MakeBatchState's intent.
std::string BatchChangeID();

// Brings an empty pkg into the state of a first import stopped after its
// publication: the files served, the intent staged, no ledger.
void MakeInterruptedImport(const Package& pkg);

// The served files of root that are story data, read whole, by path.
std::map<std::string, std::string> ServedFiles(const std::string& root);

}  // namespace tolq::txntest

#endif  // TOLQPROTOCOL_TRANSACTION_TRANSACTION_TESTING_H_
