// Plain file reads, through the file seam of fsys.h (base::Fs()), so a test
// can fail them. Safe from several threads.
//
//   base::Result<std::string> r = base::ReadFile("story/story.json");
//   if (!r.ok() && base::Is(r.error(), base::ErrNotExist())) { ... }
#ifndef BASE_FILEIO_H_
#define BASE_FILEIO_H_

#include <string>

#include "base/result.h"

namespace base {

// The whole content of the file at path; failures are SysErrors
// ("open x: no such file or directory", "read x: is a directory").
Result<std::string> ReadFile(const std::string& path);

}  // namespace base

#endif  // BASE_FILEIO_H_
