// The names of the library's own temporary files: those of an atomic write
// (".tolq-tmp-", beside its target), of an immutable history file
// (".tolq-snapshot-", in history/transactions since this release; earlier
// ones made it beside its target) and of the story transaction writer
// (".tolq-story-txn-", in history/transactions). A writer removes its
// temporary file on every failure, but a writer that is killed leaves it;
// such a file is never story data, so walks over the served tree skip it
// and the recovery of story transactions removes it. Stateless and safe
// from several threads.
#ifndef TOLQPROTOCOL_STORE_TEMPNAMES_H_
#define TOLQPROTOCOL_STORE_TEMPNAMES_H_

#include <string_view>

namespace tolq {

inline constexpr std::string_view kAtomicTempPrefix = ".tolq-tmp-";
inline constexpr std::string_view kSnapshotTempPrefix = ".tolq-snapshot-";
inline constexpr std::string_view kStoryTxnTempPrefix = ".tolq-story-txn-";

// "history/transactions": where intents and the temporary files of the
// transaction writer and of immutable history files lie. Any entry there
// leaves the package pending until a holder of its exclusive lock
// recovers it, so that what a killed writer left is found without a walk.
inline constexpr std::string_view kTransactionsDir = "history/transactions";

// Whether a file name (not a path) begins with one of the three prefixes.
bool isLibraryTempName(std::string_view name);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_TEMPNAMES_H_
