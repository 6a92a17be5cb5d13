#include "tolqprotocol/transaction/commit_at_base.h"

#include <optional>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"

namespace tolq {

base::Result<LedgerChange> commitExistingStoryDataAtBase(const base::Context& ctx, const std::string& root,
                                                         std::map<std::string, std::string> files,
                                                         const std::map<std::string, StorySnapshotFile>& carried,
                                                         int64_t base_seq, const StoryObservations& observed,
                                                         const LedgerChange& change) {
  // The general commit reads a base of 0 as "whatever the head is"; a draft
  // opened without committed story data must never land on one.
  if (base_seq <= 0) {
    return base::Errorf("%w: existing story transaction needs a committed v3 base", ErrNotConform());
  }
  return commitExistingStoryDataWithPreparedActionAtBase(ctx, root, std::move(files), carried, std::nullopt, base_seq,
                                                         observed, change, nullptr);
}

}  // namespace tolq
