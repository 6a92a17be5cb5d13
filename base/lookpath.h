// Finding a program on a search path, as a shell would, without running it.
// Stateless and safe from several threads.
//
//   base::Result<std::string> git = base::LookPath("git");  // "/usr/bin/git"
//   if (!git.ok() && base::Is(git.error(), base::ErrProgramNotFound())) { ... }
#ifndef BASE_LOOKPATH_H_
#define BASE_LOOKPATH_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// "program not found on PATH": wrapped by "<sentinel>: <name>".
const Error& ErrProgramNotFound();

// The first "<dir>/<name>" that is an executable regular file, for the dirs
// of the ":"-separated list in order. Empty and relative dirs are passed
// over, so the working directory never supplies a program. A name holding
// "/" is the program itself and is only checked.
Result<std::string> LookPathIn(std::string_view name, std::string_view path_list);

// LookPathIn with this process's PATH.
Result<std::string> LookPath(std::string_view name);

}  // namespace base

#endif  // BASE_LOOKPATH_H_
