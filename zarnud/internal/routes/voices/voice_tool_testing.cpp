/*
 * Routes both hooks of a query runner, with and without standard input, into one method that
 * records the call and looks up a scripted answer. One mutex guards the script and the record, so
 * calls may come from other threads while a test reads them.
 */
#include "zarnud/internal/routes/voices/voice_tool_testing.h"

#include <algorithm>

#include "base/format.h"

namespace zarnud::api {

namespace {

// The size test comes first because std::equal reads as many arguments as there are words. The
// words {"voice", "get"} lead {"voice", "get", "vp_1"} but not {"voice"}; empty words lead every
// call.
bool leads(const std::vector<std::string>& words, const std::vector<std::string>& args) {
  return words.size() <= args.size() && std::equal(words.begin(), words.end(), args.begin());
}

}  // namespace

ScriptedTool::ScriptedTool() : runner_("zarnu-tools") {
  runner_.SetRunFunc(
      [this](const base::Context&, const std::string&, const query::Args& args) { return run(args, ""); });
  runner_.SetRunStdinFunc([this](const base::Context&, const std::string&, const std::string& input,
                                 const query::Args& args) { return run(args, input); });
}

void ScriptedTool::Answer(const std::vector<std::string>& words, std::string out) {
  std::lock_guard<std::mutex> lock(mu_);
  // Equal words replace the older entry, whether it came from Answer or Fail.
  std::erase_if(script_, [&](const Entry& e) { return e.words == words; });
  script_.insert(script_.begin(), Entry{words, false, std::move(out)});
}

void ScriptedTool::Fail(const std::vector<std::string>& words, std::string stderr_text) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(script_, [&](const Entry& e) { return e.words == words; });
  script_.insert(script_.begin(), Entry{words, true, std::move(stderr_text)});
}

std::vector<ScriptedTool::Call> ScriptedTool::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<ScriptedTool::Call> ScriptedTool::callsOf(const std::vector<std::string>& words) const {
  std::vector<Call> out;
  // calls() returns a copy made under the lock, so moving out of it leaves the record intact.
  for (Call& c : calls()) {
    if (leads(words, c.args)) out.push_back(std::move(c));
  }
  return out;
}

base::Result<std::string> ScriptedTool::run(const std::vector<std::string>& args, const std::string& input) {
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded before the lookup, so unanswered calls show up too.
  calls_.push_back(Call{args, input});
  // The latest entry that matches wins (script_ holds the latest first).
  const Entry* best = nullptr;
  for (const Entry& e : script_) {
    if (leads(e.words, args)) {
      best = &e;
      break;
    }
  }
  if (best == nullptr) return base::Errorf("query failed: no answer scripted for %v", args);
  if (best->fail) return base::Errorf("query failed: %s", best->text);
  return best->text;
}

}  // namespace zarnud::api
