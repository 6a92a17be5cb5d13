// Whether the file system can hold a name or a path before anything is
// written under it: a file or folder name longer than its folder's name
// bound, or a path longer than the path bound, fails every call that would
// make it, so a write that takes such a name from outside refuses it first
// rather than failing halfway. Safe from several threads.
//
//   if (base::Error err = base::CheckPathFits(target)) return err;
#ifndef BASE_PATH_FITS_H_
#define BASE_PATH_FITS_H_

#include <string>

#include "base/error.h"

namespace base {

// "file name too long": wrapped by CheckPathFits' refusals and by the
// errors of calls that fail with ENAMETOOLONG (syserror.h).
const Error& ErrNameTooLong();

// Nothing when path can be made: the whole within the path bound, and each
// of its names below its nearest existing folder within that folder's name
// bound, as pathconf gives them there (PATH_MAX and NAME_MAX where it gives
// none). Otherwise "file name too long: <name> is <n> bytes, more than
// <bound>" or "file name too long: path of <n> bytes, more than <bound>:
// <path>", both wrapping ErrNameTooLong(). A relative path is measured as
// given, as the kernel measures it.
Error CheckPathFits(const std::string& path);

// Whether err, of a call on a path, says that no file is there: the path
// names none (ErrNotExist) or could not name one (ErrNameTooLong).
bool NamesNoFile(const Error& err);

}  // namespace base

#endif  // BASE_PATH_FITS_H_
