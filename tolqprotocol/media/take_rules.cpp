/*
 * Decides whether take ids may be deleted or recorded again. The list check needs no draft and
 * runs first; the retirement check reads a package's history. takeRetired turns the id into a time
 * through ulidTime, then walks the ledger and searches the snapshot manifests of the changes that
 * could hold the id. Nothing is kept between calls except the two sentinel errors, built on first
 * use.
 */
#include "tolqprotocol/media/take_rules.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/timefmt.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/snapshot_read.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

const base::Error& ErrTakeRetired() {
  static const base::Error e =
      base::Error::New("tolq: take id was held by a committed version and cannot be recorded again");
  return e;
}

const base::Error& ErrChosenTake() {
  static const base::Error e = base::Error::New("tolq: take is its event's or scene's chosen take");
  return e;
}

base::Error TakeRefusal::ToError() const { return base::Error::WithPayload(err.message(), *this, {err}); }

base::Error checkTakeIDList(const std::vector<std::string>& ids) {
  if (ids.empty()) return base::Errorf("%w: no take ids to delete", ErrInvalidEntityID());
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    // The set holds views into ids, so ids must stay unchanged while it lives. For a, b, a the
    // third insert fails and the refusal names a.
    if (!seen.insert(id).second) {
      return TakeRefusal{id, base::Errorf("%w: take id %s is repeated", ErrInvalidEntityID(), id)}.ToError();
    }
  }
  return base::Error();
}

namespace {

constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Returns -1 outside the alphabet, which leaves out I, L, O and U.
int crockfordValue(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  size_t i = kCrockford.find(c);
  return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

}  // namespace

base::Result<int64_t> ulidTime(std::string_view ulid) {
  bool ok = ulid.size() == 26;
  for (size_t i = 0; ok && i < ulid.size(); ++i) ok = crockfordValue(ulid[i]) >= 0;
  if (!ok) return base::Errorf("%w: take id %q has no ULID time", ErrInvalidEntityID(), ulid);
  uint64_t ms = 0;
  // Each character adds five bits, so ten make 50 and cannot overflow: 0000000010 gives 32.
  for (size_t i = 0; i < 10; ++i) ms = ms * 32 + static_cast<uint64_t>(crockfordValue(ulid[i]));
  return static_cast<int64_t>(ms);
}

base::Result<bool> takeRetired(const base::Context& ctx, const std::string& root, std::string_view path,
                               std::string_view ulid) {
  base::Result<int64_t> ms = ulidTime(ulid);
  if (!ms.ok()) return ms.error();
  // Ledger dates are compared in whole seconds, so an id minted at 5900 ms gives 5 and a change
  // dated in second 5 is still searched. A change whose date does not parse is searched too.
  const int64_t minted_second = *ms / 1000;
  base::Result<std::optional<Ledger>> ledger = readRecoveryLedger(root);
  if (!ledger.ok()) return ledger.error();
  if (!ledger->has_value()) return false;
  for (const LedgerChange& change : (*ledger)->changes) {
    // A change dated before the second the id was minted in cannot hold it.
    if (base::Result<base::Time> at = base::ParseRFC3339(change.at); at.ok() && at->unix_seconds < minted_second) {
      continue;
    }
    base::Result<std::shared_ptr<const StorySnapshotManifest>> manifest =
        readStorySnapshotManifestLocked(ctx, root, nullptr, change.snapshot.path, change.snapshot.digest);
    if (!manifest.ok()) return manifest.error();
    if (!(*manifest)->files) continue;
    for (const StorySnapshotFile& f : *(*manifest)->files) {
      if (f.path == path) return true;
    }
  }
  return false;
}

}  // namespace tolq
