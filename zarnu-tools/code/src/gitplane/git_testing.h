// git on the test's side, for the Git plane's tests: run with no
// configuration of the machine and a fixed identity.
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

}  // namespace tools::gitplane

#endif  // TOOLS_GITPLANE_GIT_TESTING_H_
