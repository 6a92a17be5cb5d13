// Test support: the built program run as a child, as the daemon and the
// terminal UI run it, with what it printed and its exit status.
//
//   ChildOutcome o = runProgram({ZARNU_TOOLS_BINARY, "bot"}, dir, {{"HOME", home}});
#ifndef TOOLS_CMD_CHILD_TESTING_H_
#define TOOLS_CMD_CHILD_TESTING_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/child.h"

namespace tools::cmd {

struct ChildOutcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs argv in dir (empty: this directory); env entries replace, or with an
// empty value remove, variables of this process's environment. input, when
// given, is the child's standard input (else /dev/null); pass, descriptors
// of this process the child gets at their numbers.
ChildOutcome runProgram(const std::vector<std::string>& argv, const std::string& dir = "",
                        const std::map<std::string, std::string>& env = {},
                        const std::optional<std::string>& input = std::nullopt,
                        const std::vector<base::PassedDescriptor>& pass = {});

// err without the lines of the unmeasured-budget notice, which every run
// that opens a provider for a model without a measured budget writes.
std::string WithoutBudgetNotices(const std::string& err);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_CHILD_TESTING_H_
