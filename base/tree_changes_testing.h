// The difference of two snapshots of a file tree that a test took (each a
// map from a path to what the test noted of it: its bytes, or a kind and
// its bytes), for tests that must show a write changed nothing, or only
// what it should.
//
//   const auto before = FilesOf(dir);
//   ... the write ...
//   EXPECT_EQ(base::ChangedPaths(before, FilesOf(dir)), std::set<std::string>{"a/b.json"});
#ifndef BASE_TREE_CHANGES_TESTING_H_
#define BASE_TREE_CHANGES_TESTING_H_

#include <map>
#include <set>
#include <string>

namespace base {

// The paths whose entry differs between was and now, those only one of
// them holds included, in order.
std::set<std::string> ChangedPaths(const std::map<std::string, std::string>& was,
                                   const std::map<std::string, std::string>& now);

}  // namespace base

#endif  // BASE_TREE_CHANGES_TESTING_H_
