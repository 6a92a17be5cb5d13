// Test support: small prompt directories written file by file.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_TESTTREE_TESTING_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_TESTTREE_TESTING_H_

#include <string>
#include <utility>
#include <vector>

namespace tools::bot {

// Writes each (path, content) pair under dir, creating folders as needed; a
// failure fails the running test.
void writeTree(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_TESTTREE_TESTING_H_
