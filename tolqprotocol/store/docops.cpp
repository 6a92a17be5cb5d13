/*
 * Does the work of Get, Replace and Create on type-erased documents, leaving the header's
 * templates little more than lookup and casts, and runs the retry loop of UpdateOrCreate. Both
 * writers prepare the bytes first, then settle the root, and only then pass the guard and make
 * directories, so a document refused by prepare causes no directory to be made.
 */
#include "tolqprotocol/store/docops.h"

#include "base/filepath.h"
#include "base/format.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/backoff.h"
#include "tolqprotocol/store/docread.h"
#include "tolqprotocol/store/exclusive.h"
#include "tolqprotocol/store/keys.h"
#include "tolqprotocol/store/mkdirs.h"
#include "tolqprotocol/store/prepare.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/store/writeguard.h"

namespace tolq::internal {

namespace {

constexpr int kAttempts = 5;

// Passes the guard and makes the parent directories of path; the returned
// write holds whatever the guard handed back.
base::Result<OrdinaryStoryWrite> BeginWrite(const base::Context& ctx, std::string_view root, const std::string& path) {
  // The guard comes before the directories, so a refused write creates none. If making them fails,
  // the guard's result is destroyed on return.
  base::Result<OrdinaryStoryWrite> guard = beginOrdinaryStoryWrite(ctx, std::string(root), path);
  if (!guard.ok()) return guard.error();
  if (base::Error err = makeDirectories(base::filepath::Dir(path), 0755)) {
    return base::Errorf("tolq: creating the parent of %s: %w", path, err);
  }
  return guard;
}

}  // namespace

base::Error NilDocumentError() { return base::Errorf("tolq: %w", ErrNilDocument()); }

base::Result<std::shared_ptr<void>> GetErased(const base::Context& ctx, const Registration& reg, const DocType& type,
                                              std::string_view root, std::string_view key) {
  if (reg.write_class != Class::kDerived) {
    return base::Errorf("tolq: %w: Get is derived-only, %s is %s", ErrWriteClass(), reg.kind, String(reg.write_class));
  }
  if (base::Error err = validateKey(key, reg)) return err;
  if (base::Error err = ctx.Err()) return err;
  const std::string path = reg.path(settledStoryPackageRoot(std::string(root)), key);
  base::Result<std::string> bytes = ReadDocumentFile(reg.kind, path);
  if (!bytes.ok()) return bytes.error();
  return DecodeDocument(type, path, *bytes);
}

base::Error ReplaceErased(const base::Context& ctx, const Registration& reg, const DocType& type, std::string_view root,
                          std::string_view key, const void* doc) {
  base::Result<std::string> bytes = PrepareErased(ctx, Class::kDerived, key, type, doc, {}, reg);
  if (!bytes.ok()) return bytes.error();
  const std::string settled = settledStoryPackageRoot(std::string(root));
  const std::string path = reg.path(settled, key);
  // Not used again after the check, but it must live until the write below has returned, since it
  // holds what the guard handed back.
  base::Result<OrdinaryStoryWrite> write = BeginWrite(ctx, settled, path);
  if (!write.ok()) return write.error();
  return atomicWrite(path, *bytes);
}

base::Error CreateErased(const base::Context& ctx, const Registration& reg, const DocType& type, std::string_view root,
                         std::string_view key, const void* doc) {
  base::Result<std::string> bytes = PrepareErased(ctx, Class::kDurable, key, type, doc, {}, reg);
  if (!bytes.ok()) return bytes.error();
  const std::string settled = settledStoryPackageRoot(std::string(root));
  // Types without such a check leave the pointer null.
  if (type.package_evidence != nullptr) {
    if (base::Error err = type.package_evidence(doc, ctx, settled)) return err;
  }
  const std::string path = reg.path(settled, key);
  base::Result<OrdinaryStoryWrite> write = BeginWrite(ctx, settled, path);
  if (!write.ok()) return write.error();
  // Whether the document exists is decided here, in the write itself; an earlier test would leave
  // a gap for another creator.
  return writeExpectingAbsent(path, *bytes);
}

base::Error RetryAttempts(const base::Context& ctx, const std::function<Attempt()>& attempt) {
  base::Error last;
  for (int n = 0; n < kAttempts; ++n) {
    // Attempt 0 does not wait, but an ended context is still noticed here, before any work. Its
    // error replaces that of the last attempt.
    if (base::Error err = backoff(ctx, n)) return err;
    Attempt outcome = attempt();
    if (!outcome.retry) return outcome.err;
    last = outcome.err;
  }
  return base::Errorf("tolq: gave up after %d attempts: %w", kAttempts, last);
}

}  // namespace tolq::internal
