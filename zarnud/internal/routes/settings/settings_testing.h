// ScriptedRouting stands in for the daemon's routing record in the settings
// tests: readiness answers come from a table and every question is
// recorded; the providers that count as connected or installed are named
// by the test. An optional hook runs inside every readiness call. Safe from
// the many threads that ask it at once.
#ifndef ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_TESTING_H_
#define ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_TESTING_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "zarnud/internal/routes/settings/settings_routing.h"

namespace zarnud::api {

class ScriptedRouting {
 public:
  ScriptedRouting();
  // The answer for task and {provider, model}; unlisted routes are not
  // ready with "<provider>/<model> is not ready for <task>".
  void Answer(const std::string& task, const std::string& provider, const std::string& model, bool ready,
              const std::string& reason = "");
  void Connect(const std::string& provider);
  void Install(const std::string& provider);
  // Runs at the start of every readiness call.
  void OnCall(std::function<void()> hook);

  // A record with readiness functions for tasks (the six routed tasks by
  // default) and the given voice renderers.
  SettingsRouting Routing(const std::vector<std::string>& tasks = RoutableCapabilities(),
                          std::vector<settings::TaskRoute> renderers = {}) const;
  // "task provider/model" for each readiness call, in call order.
  std::vector<std::string> Calls() const;
  void ClearCalls();

 private:
  struct State {
    std::mutex mu;
    std::map<std::string, Readiness> answers;
    std::set<std::string> connected, installed;
    std::vector<std::string> calls;
    std::function<void()> hook;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SETTINGS_SETTINGS_TESTING_H_
