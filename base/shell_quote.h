// A word for a POSIX shell command line: quoted so that the shell reads it
// back whole, whatever it holds (spaces, quotes, "$"). Tests write scripts
// with it; the Git runner gives the receiving side of a local push a command
// line made of such words. Stateless.
//
//   "#!/bin/sh\necho ran >> " + base::ShellQuoted(dir + "/log") + "\n"
#ifndef BASE_SHELL_QUOTE_H_
#define BASE_SHELL_QUOTE_H_

#include <string>
#include <string_view>

namespace base {

// text in single quotes, each single quote in it written as '\''.
std::string ShellQuoted(std::string_view text);

}  // namespace base

#endif  // BASE_SHELL_QUOTE_H_
