// Reading a directory's entries (whole, sorted by name, or batch by batch as
// they are read), with the type of each entry as the directory (or, where it
// does not say, a status query that does not follow links) reports it. Used
// by listing and by the directory cache. Stateless and safe from several
// threads.
#ifndef TOLQPROTOCOL_STORE_DIRLIST_H_
#define TOLQPROTOCOL_STORE_DIRLIST_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "base/fsys.h"
#include "base/result.h"

namespace tolq {

// One entry of a directory (base/fsys.h): the name and the file-type bits
// of st_mode (S_IFREG, S_IFDIR, S_IFLNK, ...), or 0 when the entry vanished
// before its type could be read.
using DirEntry = base::DirEntry;

// The entries of dir other than "." and "..", in the order the directory
// gives them. Failures are SysErrors ("open <dir>: no such file or
// directory", ...).
base::Result<std::vector<DirEntry>> readDir(const std::string& dir);

// readDir's entries handed to each batch by batch, in the same order, as
// the system reads them (base::FileSystem::ReadDirBatches); each returns
// whether to go on, and false leaves the rest of the directory unread;
// readDir's error.
base::Error readDirBatches(const std::string& dir, const std::function<bool(std::vector<DirEntry>)>& each);

// As readDir, in ascending byte order of the names.
base::Result<std::vector<DirEntry>> readDirSorted(const std::string& dir);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_DIRLIST_H_
