// MkdirAll makes a folder and any missing parents through the file seam;
// RemoveMadeFolders takes away again the folders one call made, for a
// caller whose work in them failed.
//
//   std::vector<std::string> made;
//   if (base::Error err = base::MkdirAll(dir, 0755, &made)) return err;
//   if (base::Error err = work(dir)) {
//     base::RemoveMadeFolders(made);
//     return err;
//   }
#ifndef BASE_MKDIRALL_H_
#define BASE_MKDIRALL_H_

#include <sys/types.h>

#include <string>
#include <vector>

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

// As MkdirAll; made, when given, gets the folders this call made (not
// those that were there, nor one that another process made meanwhile), in
// the order they were made, outermost first, whether or not the call
// succeeded.
base::Error MkdirAll(const std::string& path, mode_t mode, std::vector<std::string>* made);

// Removes the folders of made (as MkdirAll gives them), innermost first,
// each only while it is empty (rmdir): a folder that something has been
// put in since stays, and so do the folders above it. Failures are not
// reported: what stays is what could not be taken away.
void RemoveMadeFolders(const std::vector<std::string>& made);

}  // namespace base

#endif  // BASE_MKDIRALL_H_
