/*
 * Recognises the library's temporary files by prefix alone, so a bare prefix matches too.
 */
#include "tolqprotocol/store/tempnames.h"

namespace tolq {

bool isLibraryTempName(std::string_view name) {
  return name.starts_with(kAtomicTempPrefix) || name.starts_with(kSnapshotTempPrefix) ||
         name.starts_with(kStoryTxnTempPrefix);
}

}  // namespace tolq
