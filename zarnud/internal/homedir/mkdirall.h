// MkdirAll makes a folder and any missing parents through the file seam.
#ifndef ZARNUD_INTERNAL_HOMEDIR_MKDIRALL_H_
#define ZARNUD_INTERNAL_HOMEDIR_MKDIRALL_H_

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace zarnud::homedir {

// Creates path and its missing parents with mode (before the umask); an
// existing folder is fine, an existing non-folder is "mkdir <path>: not a
// directory".
base::Error MkdirAll(const std::string& path, mode_t mode);

}  // namespace zarnud::homedir

#endif  // ZARNUD_INTERNAL_HOMEDIR_MKDIRALL_H_
