/*
 * Scripts a SettingsRouting for tests from one mutex-guarded state. The setters fill that state,
 * and the functions inside each record made by Routing read it and log the readiness calls. The
 * state is held by shared_ptr, so a record sees answers scripted after it was made and may outlive
 * the ScriptedRouting.
 */
#include "zarnud/internal/routes/settings/settings_testing.h"

namespace zarnud::api {

namespace {

// Task "chat.project", provider "p" and model "m" give "chat.project p/m". The same string indexes
// the answers and is what Calls returns, so both must keep using it.
std::string key(const std::string& task, const std::string& provider, const std::string& model) {
  return task + " " + provider + "/" + model;
}

}  // namespace

ScriptedRouting::ScriptedRouting() : state_(std::make_shared<State>()) {}

void ScriptedRouting::Answer(const std::string& task, const std::string& provider, const std::string& model, bool ready,
                             const std::string& reason) {
  std::lock_guard<std::mutex> hold(state_->mu);
  // A second answer for the same route replaces the first.
  state_->answers[key(task, provider, model)] = {ready, reason};
}

void ScriptedRouting::Connect(const std::string& provider) {
  std::lock_guard<std::mutex> hold(state_->mu);
  state_->connected.insert(provider);
}

void ScriptedRouting::Install(const std::string& provider) {
  std::lock_guard<std::mutex> hold(state_->mu);
  state_->installed.insert(provider);
}

void ScriptedRouting::OnCall(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(state_->mu);
  state_->hook = std::move(hook);
}

SettingsRouting ScriptedRouting::Routing(const std::vector<std::string>& tasks,
                                         std::vector<settings::TaskRoute> renderers) const {
  SettingsRouting r;
  std::shared_ptr<State> s = state_;
  for (const std::string& task : tasks) {
    r.Ready[task] = [s, task](const settings::TaskRoute& route) -> Readiness {
      std::function<void()> hook;
      std::string k = key(task, route.provider, route.model);
      {
        std::lock_guard<std::mutex> hold(s->mu);
        s->calls.push_back(k);
        // The hook is copied under the lock and run after its release. A hook that calls Answer or
        // Calls would otherwise lock the same mutex twice, and one that waits for other readiness
        // calls would block them.
        hook = s->hook;
      }
      if (hook) hook();
      // The answer is looked up only after the hook, so one that the hook sets already counts for
      // this call.
      std::lock_guard<std::mutex> hold(s->mu);
      auto it = s->answers.find(k);
      if (it != s->answers.end()) return it->second;
      return {false, route.provider + "/" + route.model + " is not ready for " + task};
    };
  }
  r.VoiceRenderers = std::move(renderers);
  r.Connected = [s](const std::string& id) {
    std::lock_guard<std::mutex> hold(s->mu);
    return s->connected.count(id) > 0;
  };
  r.Installed = [s](const std::string& id) {
    std::lock_guard<std::mutex> hold(s->mu);
    return s->installed.count(id) > 0;
  };
  // LocalSignals and Advanced stay empty, so code given this record must test them before calling.
  return r;
}

std::vector<std::string> ScriptedRouting::Calls() const {
  std::lock_guard<std::mutex> hold(state_->mu);
  return state_->calls;
}

void ScriptedRouting::ClearCalls() {
  std::lock_guard<std::mutex> hold(state_->mu);
  state_->calls.clear();
}

}  // namespace zarnud::api
