// MkdirAll makes a folder and any missing parents through the file seam.
#ifndef BASE_MKDIRALL_H_
#define BASE_MKDIRALL_H_

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace base {

// Creates path and its missing parents with mode (before the umask); an
// existing folder is fine, an existing non-folder is "mkdir <path>: not a
// directory".
base::Error MkdirAll(const std::string& path, mode_t mode);

}  // namespace base

#endif  // BASE_MKDIRALL_H_
