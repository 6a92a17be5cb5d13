/*
 * Forwards to the story transaction's file helpers, passing syncFile and syncDirectory in as the
 * flush steps and handing their errors back untouched.
 */
#include "tolqprotocol/transaction/durable_file.h"

#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/transaction/txn_files.h"

namespace tolq {

base::Error syncDirectory(const std::string& dir) { return stageDirectory(dir); }

base::Error publishStoryTransactionFile(const std::string& root, const std::string& target, std::string_view bytes) {
  return writeStoryTransactionFile(root, target, bytes, syncFile, syncDirectory);
}

}  // namespace tolq
