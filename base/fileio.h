// Plain file reads, through the file seam of fsys.h (base::Fs()), so a test
// can fail them. Safe from several threads.
//
//   base::Result<std::string> r = base::ReadFile("story/story.json");
//   if (!r.ok() && base::Is(r.error(), base::ErrNotExist())) { ... }
#ifndef BASE_FILEIO_H_
#define BASE_FILEIO_H_

#include <cstddef>
#include <string>

#include "base/result.h"

namespace base {

// The whole content of the file at path; failures are SysErrors
// ("open x: no such file or directory", "read x: is a directory").
Result<std::string> ReadFile(const std::string& path);

// As ReadFile, for a file that may hold at most limit bytes: a larger one
// (or a device that never ends, such as /dev/zero) fails with the SysError
// of EFBIG, "read x: file too large", having read no more than limit + 1
// bytes.
Result<std::string> ReadFile(const std::string& path, size_t limit);

}  // namespace base

#endif  // BASE_FILEIO_H_
