// Test support of the package-level commands: a provider that records each
// request and answers as its subclass scripts, and one run of a command
// with its error stream captured (the analyze-all tests' testTable gives
// the dependency table).
#ifndef TOOLS_BOTCMD_COMMANDS_PACKAGERUN_TESTING_H_
#define TOOLS_BOTCMD_COMMANDS_PACKAGERUN_TESTING_H_

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"

namespace tools::botcmd::commands::testing {

// One request a provider was given.
struct Request {
  std::string system, user, schema;
};

// Records every request, then answers with answer().
class RecordingProvider : public providers::Provider {
 public:
  std::vector<Request> requests;

  base::Result<std::string> Call(const base::Context& ctx, std::string_view system, std::string_view user,
                                 std::string_view schema) override;
  base::Error Close() override { return {}; }

 protected:
  virtual base::Result<std::string> answer(const Request& request) = 0;
};

// Runs a command of type C over args with deps, its error stream in err and
// its output in out (standard output when absent).
template <class C>
base::Error RunCommand(std::shared_ptr<const Dependencies> deps, const std::vector<std::string>& args,
                       std::shared_ptr<logging::Writer> err, std::shared_ptr<logging::Writer> out = nullptr) {
  CommandContext cc;
  cc.Deps = std::move(deps);
  cc.ErrWriter = std::move(err);
  cc.Writer = std::move(out);
  CommandOptions options;
  options.Args = args;
  C cmd(cc, args);
  return cmd.Execute(base::Background(), options);
}

}  // namespace tools::botcmd::commands::testing

#endif  // TOOLS_BOTCMD_COMMANDS_PACKAGERUN_TESTING_H_
