// A query runner scripted in process for the voice endpoint tests: each
// call is recorded (its arguments and standard input) and answered by the
// latest script entry whose words lead its arguments.
#ifndef ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_TOOL_TESTING_H_
#define ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_TOOL_TESTING_H_

#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "zarnud/internal/query/runner.h"

namespace zarnud::api {

class ScriptedTool {
 public:
  struct Call {
    std::vector<std::string> args;
    std::string input;  // "" without standard input
  };

  ScriptedTool();
  ScriptedTool(const ScriptedTool&) = delete;
  ScriptedTool& operator=(const ScriptedTool&) = delete;

  // Calls whose arguments begin with words print out; an entry scripted
  // later takes precedence over any earlier one that also matches.
  void Answer(const std::vector<std::string>& words, std::string out);
  // Calls whose arguments begin with words fail as the runner reports a
  // tool failure: "query failed: " and stderr.
  void Fail(const std::vector<std::string>& words, std::string stderr_text);

  query::Runner* runner() { return &runner_; }
  std::vector<Call> calls() const;
  // The calls whose arguments begin with words.
  std::vector<Call> callsOf(const std::vector<std::string>& words) const;

 private:
  struct Entry {
    std::vector<std::string> words;
    bool fail = false;
    std::string text;
  };
  base::Result<std::string> run(const std::vector<std::string>& args, const std::string& input);

  mutable std::mutex mu_;
  std::vector<Entry> script_;
  std::vector<Call> calls_;
  query::Runner runner_;
};

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_VOICES_VOICE_TOOL_TESTING_H_
