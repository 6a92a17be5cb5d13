// Writing one history object (history_store.h): the store's only write,
// apart so that the snapshot resolver, which writes manifests as full
// copies, need not depend on the reading side of the store, which rebuilds
// snapshot objects through the resolver. Safe from several threads.
//
//   if (base::Error err = tolq::writeHistoryObject(root, tolq::HistoryObjectKind::kBlob,
//                                                  digest, bytes, &staged)) return err;
#ifndef TOLQPROTOCOL_HISTORY_OBJECT_WRITE_H_
#define TOLQPROTOCOL_HISTORY_OBJECT_WRITE_H_

#include <span>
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

// One object of writeHistoryObjects.
struct HistoryObjectWrite {
  std::string_view digest;
  std::string_view bytes;
};

// writeHistoryObject for each object in order, the new files published
// with writeImmutableSnapshotFiles, their syncs in batches; the first
// failure ends the call with its error (the objects before it stored).
base::Error writeHistoryObjects(const std::string& root, HistoryObjectKind kind,
                                std::span<const HistoryObjectWrite> objects, StagedDirs* staged);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_OBJECT_WRITE_H_
