/*
 * Chooses the provider a feature is best set up with and the step that still stands before its
 * use. Suggest gathers candidates, from the record's voice renderers when the feature's one task
 * is media.voice and otherwise from the provider catalogue, drops those the preference rules out,
 * sorts the rest and takes the first. If that one is ready, the feature's decision routes are
 * looked at as well, and the first that is not ready supplies the step instead. Readiness,
 * installation and connection come from the SettingsRouting passed in.
 */
#include "zarnud/internal/routes/settings/suggestions.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "zarnud/internal/providerlink/connection.h"

namespace zarnud::api {

namespace {

// Smaller ranks sort first, so a catalogue rank of 0, meaning none, is turned into this to come
// after the ranked ones.
constexpr int64_t kUnranked = std::numeric_limits<int64_t>::max();

bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// A suggestion with its sort keys. Voice candidates leave coverage and rank at these defaults, so
// both tie and the provider id decides.
struct Candidate {
  Suggestion s;
  bool connected = false;
  int64_t coverage = 0;
  int64_t rank = kUnranked;
};

// "sign-in" for a provider that signs in through the browser only, else
// "connect-key".
std::string credentialStep(const std::string& id) {
  // A provider that takes a key as well as a browser sign-in gets "connect-key", and so does an id
  // the catalogue lacks.
  std::optional<settings::Provider> p = settings::GetProvider(id);
  if (p && has(p->AuthMethods, "oauth") && !has(p->AuthMethods, "api_key")) return "sign-in";
  return "connect-key";
}

std::string localNext(const std::string& task, const std::string& provider, const std::string& model,
                      const SettingsRouting& routing) {
  // Without an Installed callback nothing counts as installed. Once the provider is installed, a
  // route that is not ready is put down to its model, whatever reason the check gave.
  if (!routing.Installed || !routing.Installed(provider)) return "install";
  return routing.ready(task, provider, model).first ? "ready" : "download";
}

std::vector<Candidate> voiceCandidates(const SettingsRouting& routing) {
  std::vector<Candidate> out;
  for (const settings::TaskRoute& r : routing.VoiceRenderers) {
    Candidate c;
    c.s.Provider = r.provider;
    c.s.Model = r.model;
    c.s.Local = settings::RunsLocally(r.provider);
    c.connected = routing.ready("media.voice", r.provider, r.model).first;
    // A local renderer that is not ready always needs "install"; "download" does not occur for
    // voices.
    c.s.Next = c.connected ? "ready" : c.s.Local ? "install" : credentialStep(r.provider);
    out.push_back(std::move(c));
  }
  return out;
}

// A catalogue model serves a task when its list is empty or names it.
std::string recommendedModel(const std::string& task, const settings::Provider& p) {
  // The order is a recommended model that serves the task, the provider's default taken as it
  // stands, then the first that serves it. An empty result makes the caller skip the provider.
  auto serves = [&](const settings::ProviderModel& m) { return m.Capabilities.empty() || has(m.Capabilities, task); };
  for (const settings::ProviderModel& m : p.Models) {
    if (m.Recommended && serves(m)) return m.ID;
  }
  if (!p.DefaultModel.empty()) return p.DefaultModel;
  for (const settings::ProviderModel& m : p.Models) {
    if (serves(m)) return m.ID;
  }
  return "";
}

// How many enabled features the provider serves whole.
int64_t coverage(const settings::Config& config, const settings::Provider& p) {
  // Decision tasks count here too: a provider serving two of a feature's three tasks adds 0 for
  // it, not a part.
  int64_t n = 0;
  for (const settings::Feature& f : settings::FeatureTable()) {
    if (!settings::FeatureEnabled(config, f)) continue;
    if (std::all_of(f.Capabilities.begin(), f.Capabilities.end(),
                    [&](const std::string& c) { return has(p.Capabilities, c); })) {
      n++;
    }
  }
  return n;
}

std::vector<Candidate> languageCandidates(const settings::Feature& feature, const settings::Config& config,
                                          const SettingsRouting& routing) {
  // Decision tasks have routes of their own, so a provider need not serve them to be suggested.
  // The early return for a feature with no other task also keeps front() below valid.
  std::vector<std::string> caps;
  for (const std::string& c : feature.Capabilities) {
    if (!c.starts_with("decision.")) caps.push_back(c);
  }
  std::vector<Candidate> out;
  if (caps.empty()) return out;
  for (const settings::Provider& p : settings::ListProviders()) {
    if (!has(p.Capabilities, caps.front())) continue;
    std::string model = recommendedModel(caps.front(), p);
    bool all = std::all_of(caps.begin(), caps.end(), [&](const std::string& c) { return has(p.Capabilities, c); });
    if (!all || model.empty()) continue;
    Candidate c;
    c.s.Provider = p.ID;
    c.s.Model = model;
    c.s.Local = settings::RunsLocally(p.ID);
    // A local provider counts as connected once its model is ready. A hosted one needs only a
    // credential, or no need of one; its model's readiness is not asked.
    if (c.s.Local) {
      c.s.Next = localNext(feature.Capabilities.front(), p.ID, model, routing);
      c.connected = c.s.Next == "ready";
    } else if (!ProviderUsesCredential(p) || (routing.Connected && routing.Connected(p.ID))) {
      c.s.Next = "ready";
      c.connected = true;
    } else {
      c.s.Next = credentialStep(p.ID);
    }
    c.coverage = coverage(config, p);
    c.rank = p.RecommendationRank == 0 ? kUnranked : p.RecommendationRank;
    out.push_back(std::move(c));
  }
  return out;
}

// The step of the first decision route that is not ready, and its
// provider; none when all are ready.
std::optional<std::pair<std::string, std::string>> decisionsNext(const settings::Feature& feature,
                                                                 const settings::Config& config,
                                                                 const SettingsRouting& routing) {
  for (const std::string& task : feature.Capabilities) {
    if (!task.starts_with("decision.")) continue;
    // A task without a route gives an empty provider, which ends at "connect-key" when it is not
    // ready. A hosted route that is not ready gets a credential step even if its provider is
    // connected.
    settings::TaskRoute r = CurrentRoute(config, task);
    if (routing.ready(task, r.provider, r.model).first) continue;
    std::string step =
        settings::RunsLocally(r.provider) ? localNext(task, r.provider, r.model, routing) : credentialStep(r.provider);
    return std::make_pair(step, r.provider);
  }
  return std::nullopt;
}

}  // namespace

const jsonx::RecordDesc& Suggestion::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("provider", &Suggestion::Provider),
      jsonx::Field("model", &Suggestion::Model),
      jsonx::Field("local", &Suggestion::Local),
      jsonx::Field("next", &Suggestion::Next),
      jsonx::Field("next_provider", &Suggestion::NextProvider, jsonx::kOmitEmpty),
  });
  return *d;
}

std::optional<Suggestion> Suggest(const settings::Feature& feature, const settings::Config& config,
                                  const SettingsRouting& routing, const std::string& preference) {
  // The whole list must match: a feature with media.voice and another task is treated as a
  // language one.
  const bool voice = feature.Capabilities == std::vector<std::string>{"media.voice"};
  std::vector<Candidate> all = voice ? voiceCandidates(routing) : languageCandidates(feature, config, routing);
  std::vector<Candidate> kept;
  for (Candidate& c : all) {
    if ((preference == "cloud" && c.s.Local) || (preference == "local" && !c.s.Local)) continue;
    kept.push_back(std::move(c));
  }
  if (kept.empty()) return std::nullopt;
  // The stable sort matters when all keys tie, as for two renderers of one provider: the record's
  // order then stands.
  std::stable_sort(kept.begin(), kept.end(), [voice](const Candidate& a, const Candidate& b) {
    // Without this rule, hosted before local would put a connected hosted voice ahead of a ready
    // local one.
    if (voice) {
      bool a_here = a.s.Local && a.connected, b_here = b.s.Local && b.connected;
      if (a_here != b_here) return a_here;
    }
    if (a.connected != b.connected) return a.connected;
    if (a.s.Local != b.s.Local) return !a.s.Local;
    if (a.coverage != b.coverage) return a.coverage > b.coverage;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.s.Provider < b.s.Provider;
  });
  Suggestion s = kept.front().s;
  // The provider's own step goes first; decisions are looked at only when it has none left. The
  // preference does not filter them, so "cloud" can still lead to a step for a local provider.
  if (s.Next == "ready") {
    if (auto step = decisionsNext(feature, config, routing)) {
      s.Next = step->first;
      // Left empty when the step concerns the suggested provider itself, which drops next_provider
      // from the JSON.
      if (step->second != s.Provider) s.NextProvider = step->second;
    }
  }
  return s;
}

}  // namespace zarnud::api
