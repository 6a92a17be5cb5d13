// Errors of operating-system calls, in one text form:
// "<op> <path>: <reason>", e.g. "open /x/y: no such file or directory", or
// "<op> <old> <new>: <reason>" for calls on two paths (rename, link). Each
// carries a SysErrorInfo payload (found with base::As) and wraps the sentinel
// that classifies its errno, so callers can write
//
//   if (base::Is(err, base::ErrNotExist())) { ... }
//   if (base::SysErrorCode(err) == ENOSPC) { ... }
//
// Everything here is safe from several threads.
#ifndef BASE_SYSERROR_H_
#define BASE_SYSERROR_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// "file does not exist": wrapped by errors of ENOENT.
const Error& ErrNotExist();
// "file already exists": wrapped by errors of EEXIST and ENOTEMPTY.
const Error& ErrExist();
// "permission denied": wrapped by errors of EACCES and EPERM.
const Error& ErrPermission();
// Errors of ENAMETOOLONG wrap ErrNameTooLong() of path_fits.h.

// What failed: the call's name, its path(s) and the errno value.
struct SysErrorInfo {
  std::string op;
  std::string path;
  std::string new_path;  // the second path of a two-path call, else empty
  int code = 0;
};

// The errno text in lower case at its start ("no such file or directory"),
// the same in every locale; "errno <n>" for an unknown value.
std::string ErrnoText(int code);

// The error of op on path failing with errno code.
Error SysError(std::string_view op, std::string_view path, int code);

// The error of a two-path op (rename, link) failing with errno code.
Error SysError(std::string_view op, std::string_view old_path, std::string_view new_path, int code);

// The errno value of the first SysErrorInfo in err, or 0 when there is none.
int SysErrorCode(const Error& err);

}  // namespace base

#endif  // BASE_SYSERROR_H_
