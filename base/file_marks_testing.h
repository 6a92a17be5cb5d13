// What a test notes of each file of a tree to tell whether a step wrote it,
// whatever bytes it holds afterwards: its inode and the time of its last
// change. A file removed and written anew, or written in place, has
// another mark; one only read keeps its own. Paired with a snapshot of the
// files' bytes (base::ChangedPaths of both), it tells a file written with
// the bytes it had from one left alone.
//
//   const auto before = base::FileMarksOf(pkg + "/history");
//   ... the step ...
//   EXPECT_EQ(base::ChangedPaths(before, base::FileMarksOf(pkg + "/history")), std::set<std::string>());
#ifndef BASE_FILE_MARKS_TESTING_H_
#define BASE_FILE_MARKS_TESTING_H_

#include <map>
#include <string>

namespace base {

// The mark of every regular file below dir, by path relative to dir:
// links are passed over, and so is every folder named ".git" (what Git
// keeps of its own). None when dir cannot be walked.
std::map<std::string, std::string> FileMarksOf(const std::string& dir);

}  // namespace base

#endif  // BASE_FILE_MARKS_TESTING_H_
