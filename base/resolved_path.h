// The one form in which this process compares paths that may not exist yet
// (the target of an import, a package that a write is about to touch): two
// spellings of one place give one text, whether they differ by "..", a
// trailing separator or a symbolic link on the way. Reads the disk but
// changes nothing; stateless and safe from several threads.
//
//   base::ResolvedPath("/home/me/link/new.tolq");  // "/home/me/films/new.tolq"
#ifndef BASE_RESOLVED_PATH_H_
#define BASE_RESOLVED_PATH_H_

#include <string>

namespace base {

// The path made absolute against the working directory and cleaned, then
// its deepest ancestor that exists (the path itself when it does) replaced
// by that ancestor with every symbolic link resolved (realpath), and the
// missing elements below it kept as cleaned text. ".." is cleaned away
// before any link is followed. When the working directory cannot be read,
// a relative path comes back cleaned alone.
std::string ResolvedPath(const std::string& path);

}  // namespace base

#endif  // BASE_RESOLVED_PATH_H_
