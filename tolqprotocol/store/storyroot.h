// Facts about a story package that the story-transaction code and the
// ordinary write guard share: its root with every link resolved, and whether
// an interrupted story transaction waits in history/transactions. Reads
// only; safe from several threads.
//
//   base::Result<std::string> root = tolq::resolveStoryPackageRoot("../film");
//   if (tolq::storyTransactionsPending(*root)) { ... recover first ... }
#ifndef TOLQPROTOCOL_STORE_STORYROOT_H_
#define TOLQPROTOCOL_STORE_STORYROOT_H_

#include <string>

#include "base/result.h"

namespace tolq {

// The package path made absolute with every symbolic link resolved. Fails
// with "tolq: resolve story package path: ..." when it cannot be made
// absolute and "tolq: resolve story package directory: ..." when it cannot
// be resolved (a missing package included).
base::Result<std::string> resolveStoryPackageRoot(const std::string& path);

// Whether <root>/history/transactions holds any entry (intents and leftover
// temporary files alike) or cannot be listed for a reason other than its
// absence. A missing directory means none.
bool storyTransactionsPending(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_STORYROOT_H_
