/*
 * Answers the route questions that the settings code shares. What is missing comes back as an
 * ordinary value, either an empty route or a false readiness with a sentence, so callers test the
 * result and handle no errors.
 */
#include "zarnud/internal/routes/settings/settings_routing.h"

#include <algorithm>

#include "base/utf8.h"

namespace zarnud::api {

const jsonx::RecordDesc& AdvancedNeeds::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("dependencies", &AdvancedNeeds::dependencies),
      jsonx::Field("storage_bytes", &AdvancedNeeds::storage_bytes),
  });
  return *d;
}

Readiness SettingsRouting::ready(const std::string& task, const std::string& provider, const std::string& model) const {
  auto it = Ready.find(task);
  // A task with no entry and an entry holding an empty function are treated alike, because calling
  // an empty std::function throws.
  if (it == Ready.end() || !it->second) return {false, "readiness for " + task + " is unavailable in this daemon"};
  return it->second(settings::TaskRoute{provider, model});
}

const std::vector<std::string>& RoutableCapabilities() {
  static const auto* tasks = new std::vector<std::string>{"analysis.text",     "chat.character",       "chat.project",
                                                          "decision.presence", "decision.same_entity", "media.voice"};
  return *tasks;
}

bool Routable(const std::string& task) {
  const std::vector<std::string>& all = RoutableCapabilities();
  return std::find(all.begin(), all.end(), task) != all.end();
}

settings::TaskRoute CurrentRoute(const settings::Config& config, const std::string& task) {
  auto it = config.provider_profiles.find(task);
  // Trimming serves the test only: a provider of nothing but spaces counts as no route, while an
  // accepted route is returned untrimmed.
  if (it == config.provider_profiles.end() || base::TrimWhiteSpace(it->second.provider).empty()) return {};
  return it->second;
}

std::vector<settings::Provider> OfferedOn(const std::vector<settings::Provider>& providers, bool basic) {
  std::vector<settings::Provider> out;
  for (const settings::Provider& p : providers) {
    // With basic false the local test drops out and Offered() alone decides.
    if (p.Offered() && !(basic && settings::RunsLocally(p.ID))) out.push_back(p);
  }
  return out;
}

}  // namespace zarnud::api
