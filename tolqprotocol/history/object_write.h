// Writing one history object (history_store.h): the store's only write,
// apart so that the snapshot resolver, which writes manifests as full
// copies, need not depend on the reading side of the store, which rebuilds
// snapshot objects through the resolver. Safe from several threads.
//
//   if (base::Error err = tolq::writeHistoryObject(root, tolq::HistoryObjectKind::kBlob,
//                                                  digest, bytes, &staged)) return err;
#ifndef TOLQPROTOCOL_HISTORY_OBJECT_WRITE_H_
#define TOLQPROTOCOL_HISTORY_OBJECT_WRITE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/history/object_names.h"

namespace tolq {

class StagedDirs;

// Stores an object whose digest the caller computed from exactly these
// bytes. When the loose file is missing and a pack holds the digest, nothing
// is written. Otherwise the bytes are published with
// writeImmutableSnapshotFile (immutable_file.h): an existing file must hold
// the same bytes. Directory syncs go into *staged, or happen at once when
// staged is null. Counts one history object write.
base::Error writeHistoryObject(const std::string& root, HistoryObjectKind kind, std::string_view digest,
                               std::string_view bytes, StagedDirs* staged);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_OBJECT_WRITE_H_
