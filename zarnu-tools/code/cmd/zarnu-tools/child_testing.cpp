/*
 * Runs a program through base::RunChild with an adjusted copy of this process's environment and
 * returns its status and both output streams. A separate helper drops one kind of notice from
 * captured error text.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/child_testing.h"

#include <unistd.h>

#include <string_view>

#include "base/child.h"
#include "base/context.h"

namespace tools::cmd {

ChildOutcome runProgram(const std::vector<std::string>& argv, const std::string& dir,
                        const std::map<std::string, std::string>& env, const std::optional<std::string>& input,
                        const std::vector<base::PassedDescriptor>& pass) {
  base::ChildSpec spec;
  // Without overrides spec.env is left unset.
  if (!env.empty()) {
    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string var(*e);
      // The name ends at the first "=", so "A=b=c" is matched as A. Overridden names are skipped
      // here to avoid duplicates.
      if (!env.count(var.substr(0, var.find('=')))) vars.push_back(var);
    }
    for (const auto& [name, value] : env) {
      // An empty value is not added back, which removes the variable.
      if (!value.empty()) vars.push_back(name + "=" + value);
    }
    spec.env = vars;
  }
  spec.argv = argv;
  spec.dir = dir;
  spec.input = input;
  spec.keep_stderr = true;
  spec.pass_fds = pass;
  base::ChildRun run;
  (void)base::RunChild(base::Background(), spec, &run);
  return ChildOutcome{run.code, run.out, run.err};
}

std::string WithoutBudgetNotices(const std::string& err) {
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    // Keeps the newline with its line; a last line without one runs to the end.
    end = end == std::string::npos ? err.size() : end + 1;
    std::string_view line(err.data() + start, end - start);
    if (line.find("model output budget unmeasured") == std::string_view::npos) kept.append(line);
    start = end;
  }
  return kept;
}

}  // namespace tools::cmd
