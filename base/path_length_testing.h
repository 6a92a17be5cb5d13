// Paths of a chosen length, for the tests of what must refuse a path the
// file system cannot hold before anything is made there: folders with
// names the file system holds, below the test's own folder, so that the
// length never rests on where the temporary folder lies.
//
//   const size_t fits = base::LongestPathAt(dir.path()) - 1 - inner.size();
//   const std::string target = base::PathOfLength(dir.path() + "/t", fits, "p.tolq");
#ifndef BASE_PATH_LENGTH_TESTING_H_
#define BASE_PATH_LENGTH_TESTING_H_

#include <cstddef>
#include <string>

namespace base {

// The longest path the kernel takes on dir's file system: pathconf's
// _PC_PATH_MAX there (PATH_MAX where it gives none), less the terminating
// NUL it counts.
size_t LongestPathAt(const std::string& dir);

// A path of exactly length bytes below dir: folders with 200-byte names,
// then a last name of the rest ending with last. A test failure (and a
// path of another length) when dir and last leave no room for one.
std::string PathOfLength(const std::string& dir, size_t length, const std::string& last);

}  // namespace base

#endif  // BASE_PATH_LENGTH_TESTING_H_
