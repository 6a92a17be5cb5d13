#include "tolqprotocol/store/writeguard.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/filepath.h"
#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/reader.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/store/catalogue.h"
#include "tolqprotocol/store/docread.h"
#include "tolqprotocol/store/doctype.h"
#include "tolqprotocol/store/snapshotpath.h"
#include "tolqprotocol/store/storyroot.h"

namespace tolq {

namespace {

constexpr char kLedgerKind[] = "story/ledger";

// What a context carries under ordinaryStoryLockKey.
struct CarriedHold {
  std::weak_ptr<StoryLock> lock;
};

// Stands for the ledger's document type while none is bound to its row: any
// single JSON value loads.
struct AnyJSONValue {
  std::string text;
  base::Error MarshalJSON(std::string* out) const {
    *out = text;
    return base::Error();
  }
  base::Error UnmarshalJSON(std::string_view json, const jsonx::DecodeOptions&) {
    text = std::string(json);
    return base::Error();
  }
  base::Error Validate() const { return base::Error(); }
};

// Whether two package roots name one directory.
bool SameRoot(const std::string& a, const std::string& b) {
  base::Result<std::string> ra = resolveStoryPackageRoot(a);
  base::Result<std::string> rb = resolveStoryPackageRoot(b);
  if (ra.ok() && rb.ok()) return *ra == *rb;
  return base::filepath::Clean(a) == base::filepath::Clean(b);
}

// The exclusive hold on root that ctx carries, or null.
std::shared_ptr<StoryLock> CarriedLockFor(const base::Context& ctx, const std::string& root) {
  auto carried = std::static_pointer_cast<const CarriedHold>(ctx.Value(&ordinaryStoryLockKey));
  if (carried == nullptr) return nullptr;
  std::shared_ptr<StoryLock> lock = carried->lock.lock();
  if (lock == nullptr || lock->mode() != StoryLockMode::kExclusive) return nullptr;
  if (!SameRoot(lock->root(), root)) return nullptr;
  return lock;
}

// Reads and decodes the ledger of the package through the document-read
// layer, as Load does for its kind (a durable singleton), with the first
// document type bound to the ledger's row.
base::Error LoadLedger(const base::Context& ctx, const std::string& root) {
  EnsureCatalogueRegistered();
  std::optional<Registration> reg = Registry().LookupKind(kLedgerKind);
  if (!reg) return base::Errorf("tolqprotocol: %w: %s", ErrNotRegistered(), kLedgerKind);
  const DocType* type = Registry().TypeOfKind(kLedgerKind);
  if (type == nullptr) type = &DocTypeOf<AnyJSONValue>();
  if (base::Error err = ctx.Err()) return err;
  const std::string path = reg->path(root, "");
  base::Result<std::string> bytes = internal::ReadDocumentFile(reg->kind, path);
  if (!bytes.ok()) return bytes.error();
  base::Result<std::shared_ptr<void>> decoded = internal::DecodeDocument(*type, path, *bytes);
  return decoded.ok() ? base::Error() : decoded.error();
}

std::mutex& RecoveryMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

OrdinaryWriteRecovery& RecoverySlot() {
  static OrdinaryWriteRecovery* slot = new OrdinaryWriteRecovery;
  return *slot;
}

OrdinaryWriteRecovery InstalledRecovery() {
  std::lock_guard<std::mutex> hold(RecoveryMutex());
  return RecoverySlot();
}

}  // namespace

void SetOrdinaryWriteRecovery(OrdinaryWriteRecovery recovery) {
  std::lock_guard<std::mutex> hold(RecoveryMutex());
  RecoverySlot() = std::move(recovery);
}

base::Context WithOrdinaryStoryLock(const base::Context& ctx, const std::shared_ptr<StoryLock>& lock) {
  auto carried = std::make_shared<CarriedHold>();
  carried->lock = lock;
  return base::WithValue(ctx, &ordinaryStoryLockKey, std::move(carried));
}

OrdinaryStoryWrite::OrdinaryStoryWrite(base::Context ctx, std::shared_ptr<StoryLock> lock, bool owns)
    : ctx_(std::move(ctx)), lock_(std::move(lock)), owns_(owns) {}

OrdinaryStoryWrite::OrdinaryStoryWrite(OrdinaryStoryWrite&& other) noexcept
    : ctx_(std::move(other.ctx_)), lock_(std::move(other.lock_)), owns_(other.owns_) {
  other.owns_ = false;
}

OrdinaryStoryWrite& OrdinaryStoryWrite::operator=(OrdinaryStoryWrite&& other) noexcept {
  if (this != &other) {
    Release();
    ctx_ = std::move(other.ctx_);
    lock_ = std::move(other.lock_);
    owns_ = other.owns_;
    other.owns_ = false;
  }
  return *this;
}

OrdinaryStoryWrite::~OrdinaryStoryWrite() { Release(); }

void OrdinaryStoryWrite::Release() {
  if (lock_ != nullptr && owns_) lock_->Release();
  owns_ = false;
  lock_.reset();
}

base::Result<OrdinaryStoryWrite> beginOrdinaryStoryWrite(const base::Context& ctx, const std::string& root,
                                                         const std::string& path) {
  base::Result<std::string> relative = base::filepath::Rel(root, path);
  if (!relative.ok()) return base::Errorf("tolq: resolve story-data write path: %w", relative.error());
  std::string rel = std::move(*relative);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (rel.rfind("assets/visual/", 0) == 0) {
    return base::Errorf("%w: visual design assets require a package transaction", ErrNotConform());
  }
  if (rel == "story/ledger.json") {
    return base::Errorf("%w: the ledger is written only by a package transaction", ErrNotConform());
  }
  if (!validStorySnapshotPath(rel)) return OrdinaryStoryWrite(ctx, nullptr, false);

  std::optional<OrdinaryStoryWrite> write;
  if (std::shared_ptr<StoryLock> carried = CarriedLockFor(ctx, root)) {
    // The caller's write already holds the package exclusively: reuse the
    // hold rather than wait for a second one behind it.
    write.emplace(ctx, std::move(carried), false);
  } else {
    base::Result<std::unique_ptr<StoryLock>> taken = AcquireStoryLock(ctx, root, StoryLockMode::kExclusive);
    if (!taken.ok()) return taken.error();
    std::shared_ptr<StoryLock> lock(std::move(*taken));
    write.emplace(WithOrdinaryStoryLock(ctx, lock), lock, true);
  }
  // Every refusal below releases an own hold as `write` goes out of scope.
  // An interrupted story transaction is recovered first, so that the write
  // never lands between a half-published commit and its rollback; without
  // an installed recovery the write is refused instead.
  if (storyTransactionsPending(root)) {
    OrdinaryWriteRecovery recovery = InstalledRecovery();
    if (!recovery) {
      return base::Errorf("%w: the package holds an interrupted story transaction in history/transactions",
                          ErrChanged());
    }
    if (base::Error err = recovery(ctx, root, *write->lock())) return err;
  }
  if (base::Error err = LoadLedger(ctx, root); !err) {
    return base::Errorf("%w: v3 story data requires a package transaction", ErrNotConform());
  } else if (!base::Is(err, ErrNotFound())) {
    return base::Errorf("tolq: inspect story ledger before write: %w", err);
  }
  return std::move(*write);
}

}  // namespace tolq
