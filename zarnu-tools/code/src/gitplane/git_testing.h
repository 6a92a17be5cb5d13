// git on the test's side, for the Git plane's tests: run with no
// configuration of the machine and a fixed identity; and the files the
// tests make and read beside it.
//
//   std::string head = tools::gitplane::TestGit(dir, {"rev-parse", "HEAD"});
#ifndef TOOLS_GITPLANE_GIT_TESTING_H_
#define TOOLS_GITPLANE_GIT_TESTING_H_

#include <string>
#include <vector>

namespace tools::gitplane {

// Runs git -C dir args; its standard output without its final line feeds.
// A failure fails the test, unless may_fail, and gives "failed: " and
// what git said.
std::string TestGit(const std::string& dir, const std::vector<std::string>& args, bool may_fail = false);

// Writes bytes to path, its folders made first.
void WriteTestFile(const std::string& path, const std::string& bytes);
// The bytes of the file at path; empty when it cannot be read.
std::string ReadTestFile(const std::string& path);

}  // namespace tools::gitplane

#endif  // TOOLS_GITPLANE_GIT_TESTING_H_
