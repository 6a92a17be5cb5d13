// A word for a POSIX shell command line: quoted so that the shell reads it
// back whole, whatever it holds (spaces, quotes, "$"). Tests write scripts
// with it; the Git runner gives the receiving side of a local push a command
// line made of such words, and errors name the commands that mend them in
// them. Stateless.
//
//   "#!/bin/sh\necho ran >> " + base::ShellQuoted(dir + "/log") + "\n"
#ifndef BASE_SHELL_QUOTE_H_
#define BASE_SHELL_QUOTE_H_

#include <string>
#include <string_view>

namespace base {

// text in single quotes, each single quote in it written as '\''.
std::string ShellQuoted(std::string_view text);

// text as it is where it holds only letters, digits and "_./:@%+=,-",
// which the shell reads back as written; else ShellQuoted(text). For a
// command line shown to a person, such as the one an error names as its
// mend.
std::string ShellWord(std::string_view text);

}  // namespace base

#endif  // BASE_SHELL_QUOTE_H_
