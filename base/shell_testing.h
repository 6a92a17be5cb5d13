// Text for the POSIX shell scripts tests write: a word quoted so that the
// shell reads it back whole, whatever it holds (spaces, quotes, "$").
//
//   "#!/bin/sh\necho ran >> " + base::ShellQuoted(dir + "/log") + "\n"
#ifndef BASE_SHELL_TESTING_H_
#define BASE_SHELL_TESTING_H_

#include <string>
#include <string_view>

namespace base {

// text in single quotes, each single quote in it written as '\''.
std::string ShellQuoted(std::string_view text);

}  // namespace base

#endif  // BASE_SHELL_TESTING_H_
