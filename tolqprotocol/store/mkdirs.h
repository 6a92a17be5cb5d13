// Making a directory and its missing ancestors through the durable-file seam
// (base::Fs()), for writers that place a document in a package. Safe from
// several threads: a directory that another writer makes at the same moment
// counts as made.
#ifndef TOLQPROTOCOL_STORE_MKDIRS_H_
#define TOLQPROTOCOL_STORE_MKDIRS_H_

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace tolq {

// Makes dir and every missing ancestor with mode (before the umask), syncing
// the parent of each one made (syncDir, atomic.h) so that it survives a
// power loss. No error when dir already is a directory; a SysError ("mkdir
// <dir>: not a directory", ...) or syncDir's error otherwise.
base::Error makeDirectories(const std::string& dir, mode_t mode);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_MKDIRS_H_
