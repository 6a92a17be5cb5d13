// Facts about a story package that the story-transaction code and the
// ordinary write guard share: its root with every link resolved, and whether
// an interrupted story transaction waits in history/transactions or an
// interrupted undo or restore in history/story-rewind.json. Reads only;
// safe from several threads.
//
//   base::Result<std::string> root = tolq::resolveStoryPackageRoot("../film");
//   if (tolq::storyTransactionsPending(*root)) { ... recover first ... }
#ifndef TOLQPROTOCOL_STORE_STORYROOT_H_
#define TOLQPROTOCOL_STORE_STORYROOT_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace tolq {

// The package path made absolute with every symbolic link resolved. Fails
// with "tolq: resolve story package path: ..." when it cannot be made
// absolute and "tolq: resolve story package directory: ..." when it cannot
// be resolved (a missing package included).
base::Result<std::string> resolveStoryPackageRoot(const std::string& path);

// The record of an undo or a restore by Git under way, relative to the
// package root: written before Git's command and removed once the package
// is whole again, so that whoever next holds the lock can finish it.
inline constexpr std::string_view kStoryRewindRecordPath = "history/story-rewind.json";

// Whether <root>/history/transactions holds any entry (intents and leftover
// temporary files alike) or cannot be listed for a reason other than its
// absence (a missing directory means none), or the record of an undo or a
// restore under way is there in any form (or cannot be examined for a
// reason other than its absence).
bool storyTransactionsPending(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_STORYROOT_H_
