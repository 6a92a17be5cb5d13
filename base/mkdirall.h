// MkdirAll makes a folder and any missing parents through the file seam.
#ifndef BASE_MKDIRALL_H_
#define BASE_MKDIRALL_H_

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace base {

// Creates path and its missing parents with mode (before the umask); an
// existing folder is fine, an existing non-folder is "mkdir <path>: not a
// directory". Each parent is the text before the last element, as written
// (filepath::DirAsWritten), never cleaned: a ".." after a link leads up
// from the link's target, so the folders are made where the file system
// walks path, and none where its text, cleaned, would lead. A ".." after a
// missing folder makes that folder, as the walk needs it.
base::Error MkdirAll(const std::string& path, mode_t mode);

}  // namespace base

#endif  // BASE_MKDIRALL_H_
