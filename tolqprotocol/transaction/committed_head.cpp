#include "tolqprotocol/transaction/committed_head.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "base/filepath.h"
#include "tolqprotocol/history/package_reader.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/ledger/ledger.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {
namespace {

// What the process last decoded of a package's ledger: its size, and the
// bytes from the head change's encoding to the end. A ledger of the same
// size that ends in the same bytes holds the same head change, as the last
// entry of its chain, so it has the same head; whatever else a commit
// changes, it appends a change with a new id and so changes those bytes.
struct decodedTail {
  int64_t size = 0;
  int64_t at = 0;  // where the head change's encoding begins
  std::string tail;
  CommittedHead head;
};

std::mutex& memoMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::map<std::string, decodedTail>& memo() {
  static auto* m = new std::map<std::string, decodedTail>;
  return *m;
}

// How many package roots the memo keeps before it starts again.
constexpr size_t kMemoRoots = 64;

// The head of the ledger at path when its size and tail are those the memo
// holds for root.
std::optional<CommittedHead> remembered(const std::string& root, const std::string& path) {
  decodedTail kept;
  {
    std::lock_guard<std::mutex> hold(memoMutex());
    auto it = memo().find(root);
    if (it == memo().end()) return std::nullopt;
    kept = it->second;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<CommittedHead> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == kept.size) {
    std::string tail(kept.tail.size(), '\0');
    size_t got = 0;
    while (got < tail.size()) {
      ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, static_cast<off_t>(kept.at) + got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == tail.size() && tail == kept.tail) out = kept.head;
  }
  ::close(fd);
  return out;
}

// Keeps the tail of bytes from the head change's encoding, when the ledger
// is laid out as the library writes it: the chain's last entry followed by
// the end of the chain.
void remember(const std::string& root, const std::string& bytes, const LedgerChange& last, const CommittedHead& head) {
  base::Result<std::string> encoded = jsonx::Marshal(last);
  if (!encoded.ok()) return;
  const size_t at = bytes.rfind(*encoded);
  if (at == std::string::npos || at + encoded->size() >= bytes.size() || bytes[at + encoded->size()] != ']') return;
  std::lock_guard<std::mutex> hold(memoMutex());
  if (memo().size() >= kMemoRoots && memo().count(root) == 0) memo().clear();
  memo()[root] = decodedTail{static_cast<int64_t>(bytes.size()), static_cast<int64_t>(at), bytes.substr(at), head};
}

}  // namespace

base::Result<std::optional<CommittedHead>> ReadCommittedHead(const base::Context& ctx, const std::string& path) {
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok()) return root.error();
  base::Result<std::unique_ptr<StoryLock>> lock = acquireStoryReadLockRecovered(ctx, *root);
  if (!lock.ok()) return lock.error();
  // Under the shared hold no commit can replace the ledger.
  const std::string ledger_path = base::filepath::Join({*root, "story", "ledger.json"});
  if (std::optional<CommittedHead> head = remembered(*root, ledger_path)) return head;
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(*root);
  if (!ledger.ok()) return ledger.error();
  if (!ledger->has_value() || (*ledger)->changes.empty()) return std::optional<CommittedHead>();
  const LedgerChange& last = (*ledger)->changes.back();
  const CommittedHead head{last.id, last.snapshot.digest};
  if (base::Result<std::string> bytes = readSnapshotRegularFile(*root, "story/ledger.json"); bytes.ok()) {
    remember(*root, *bytes, last, head);
  }
  return std::optional<CommittedHead>(head);
}

}  // namespace tolq
