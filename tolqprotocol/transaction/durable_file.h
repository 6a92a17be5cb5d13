// The durable file steps the tool hands to writers outside a story commit:
// a directory flush, and the whole-file publisher through the story
// transaction's file writer (the stage-one ledger writer publishes the
// ledger with it). Both run under whatever lock their caller holds.
//
//   base::Error err = tolq::publishStoryTransactionFile(root, root + "/story/ledger.json", bytes);
#ifndef TOLQPROTOCOL_TRANSACTION_DURABLE_FILE_H_
#define TOLQPROTOCOL_TRANSACTION_DURABLE_FILE_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolq {

// Opens dir, flushes it to stable storage with syncFile and closes it, so
// that a rename or a new file inside it survives a crash. Returns the open
// error or the flush error, unwrapped.
base::Error syncDirectory(const std::string& dir);

// Replaces target (absolute, inside root) with bytes durably through
// writeStoryTransactionFile: a temporary ".tolq-story-txn-*" file in
// root/history/transactions, flushed with syncFile, mode 0644, renamed
// onto target, target's directory flushed with syncDirectory. Its errors
// are returned unchanged; before the rename target is left as it was.
base::Error publishStoryTransactionFile(const std::string& root, const std::string& target, std::string_view bytes);

}  // namespace tolq

#endif  // TOLQPROTOCOL_TRANSACTION_DURABLE_FILE_H_
