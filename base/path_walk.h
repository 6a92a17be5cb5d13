// The walk open(2) makes of a path, for the code that must know where a
// path leads before the place exists: the place key (place_key.h) and the
// tool's claim of an import target, which makes its folder where the walk
// ends. Reads the disk but changes nothing; stateless and safe from several
// threads.
//
//   base::Result<base::PathWalk> walk = base::WalkPath("/home/me/link/new.tolq");
//   if (walk.ok() && walk->missing_passed == 1 && walk->missing.size() == 1) {
//     ... mkdir(walk->place()) makes the folder open would reach ...
//   }
#ifndef BASE_PATH_WALK_H_
#define BASE_PATH_WALK_H_

#include <string>
#include <vector>

#include "base/result.h"

namespace base {

// Where a walk ended.
struct PathWalk {
  // The deepest place reached that exists: absolute, clean, without a
  // symbolic link on the way.
  std::string reached;
  // Whether reached is a folder. A file is reached only as the path's
  // last element.
  bool reached_folder = true;
  // The elements below reached that do not exist, as the path names them
  // ("." dropped, ".." taking back the missing element before it).
  std::vector<std::string> missing;
  // How many missing elements the walk went through, those a ".." took
  // back included. The kernel stops at the first missing element that is
  // not the last: only a walk that passed one, the last, names a place
  // that one mkdir(2) makes.
  int missing_passed = 0;

  // reached joined with the missing elements: the place the path names.
  std::string place() const;
};

// Walks path (made absolute against the working directory) as open walks
// it: each element in order, a symbolic link replaced by its target (a
// relative one read from the link's folder, so the walk goes on from
// there), ".." taken from the folder reached so far, so after a link from
// the link's target, at most 40 links. The walk ends at the deepest element
// that exists; the missing elements below it are kept as text, so a last
// link that dangles ends the walk at the place it names. Errors, each a
// SysError: "walk <path>: too many levels of symbolic links" after 40
// links, "walk <path>: not a directory" for an element below a file, and
// the failed lstat, readlink or getcwd (a folder that cannot be searched,
// a name too long).
Result<PathWalk> WalkPath(const std::string& path);

}  // namespace base

#endif  // BASE_PATH_WALK_H_
