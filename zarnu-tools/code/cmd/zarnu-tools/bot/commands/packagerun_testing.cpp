/*
 * Copies each request into the list before asking the subclass for an answer, so a call that ends
 * in an error is recorded too.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/packagerun_testing.h"

namespace tools::botcmd::commands::testing {

base::Result<std::string> RecordingProvider::Call(const base::Context&, std::string_view system, std::string_view user,
                                                  std::string_view schema) {
  requests.push_back({std::string(system), std::string(user), std::string(schema)});
  return answer(requests.back());
}

}  // namespace tools::botcmd::commands::testing
