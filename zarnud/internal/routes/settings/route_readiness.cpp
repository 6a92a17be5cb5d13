/*
 * Decides whether a task route can run and, if not, gives the sentence to show.
 * RouteReadiness::routing wraps the inputs in one shared Checks and hands out closures over it:
 * voice routes go to renderer, the model tasks to llm, and both come to credential when a key or
 * sign-in matters. Each check stops at its first failure, so the order of the steps decides which
 * reason the user sees. The free functions prepare the inputs, such as the renderer list, the
 * platform name and the speech check, or describe the machine for the screen.
 */
#include "zarnud/internal/routes/settings/route_readiness.h"

#include <sys/utsname.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/utf8.h"
#include "credentials/resolver.h"
#include "custody/errors.h"
#include "zarnud/internal/modelsync/modelsync.h"
#include "zarnud/internal/settings/providers.h"
#include "zarnud/internal/settings/resolve.h"

namespace zarnud::api {

namespace {

using settings::Provider;
using settings::TaskRoute;

bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

std::string title(const Provider& p) { return p.Title.empty() ? p.ID : p.Title; }

bool listableLocalServer(const Provider& p) { return modelsync::ListsLocalModels(p); }

std::string unreachable(const Provider& p) {
  return title(p) + " is not reachable at " + p.BaseURL + " — start it, then choose again";
}

// The checks over one record and one credential reader.
struct Checks {
  // Held by reference, not copied: the RouteReadiness must outlive every Checks and thus every
  // SettingsRouting that routing returns.
  const RouteReadiness& r;
  // Kept apart from r.custody so that routing can put a caching reader here while rendererStatus
  // passes the plain one.
  CustodyStatusFunc custody;

  // Turns the outcome of a custody read into a reason. A ClientNotRegisteredError supplies its own
  // message; other errors get fixed sentences, so their raw text never reaches the screen. A read
  // that succeeds without a held credential is answered according to the provider's sign-in
  // methods.
  Readiness credential(const Provider& p) const {
    base::Result<custody::Status> st = custody(base::Background(), p.ID);
    if (!st.ok()) {
      const base::Error& err = st.error();
      if (const auto* c = base::As<credentials::ClientNotRegisteredError>(err)) return {false, c->message};
      if (base::As<custody::UnavailableError>(err) != nullptr) return {false, "credential custody is unavailable"};
      if (base::Is(err, credentials::ErrAccountNotDefined())) {
        return {false, "no account is defined for it — run zarnu-tools providers install"};
      }
      return {false, "credential custody could not be read"};
    }
    if (custody::Held(st->state)) return {true, ""};
    return {false, MissingCredentialReason(p.AuthMethods)};
  }

  // Never ready, since no model has been chosen; it only picks the most useful reason. A server
  // that was never synced gets "Choose a decision model", while one whose listing is known but has
  // no model for the task, an empty listing included, is told that none is installed.
  Readiness unnamedDecision(const Provider& p, const std::string& task) const {
    if (!r.probe || !r.probe(p.BaseURL)) return {false, unreachable(p)};
    if (r.live) {
      if (std::optional<std::vector<ListedModel>> models = r.live(p.ID)) {
        bool any = std::any_of(models->begin(), models->end(),
                               [&](const ListedModel& m) { return has(m.capabilities, task); });
        if (!any) return {false, title(p) + " has no decision model installed"};
      }
    }
    return {false, "Choose a decision model in " + title(p)};
  }

  Readiness installed(const Provider& p, const std::string& task, const std::string& model_in) const {
    // Without a chosen model, the provider's default is the one that must be installed.
    std::string model = model_in.empty() ? p.DefaultModel : model_in;
    std::optional<std::vector<ListedModel>> models = r.live ? r.live(p.ID) : std::nullopt;
    // No listing means nothing is known against the model, so the route passes. An empty listing
    // is different: it falls through to "is not installed".
    if (!models) return {true, ""};
    for (const ListedModel& m : *models) {
      // A name without a tag also matches its ":latest" form: "hermes3" finds "hermes3:latest".
      // "hermes3:8b" already has a colon, so it needs that exact id. The first match settles the
      // answer through its capabilities.
      bool match = m.id == model || (model.find(':') == std::string::npos && m.id == model + ":latest");
      if (!match) continue;
      if (has(m.capabilities, task)) return {true, ""};
      return {false, model + " in " + title(p) + " is not a model for " + settings::TaskLabel(task) +
                         " — choose another model"};
    }
    std::string action = p.ID == "lmstudio" ? "download it" : "pull it";
    return {false, model + " is not installed in " + title(p) + " — " + action + ", or choose another model"};
  }

  Readiness llm(const std::string& task, const TaskRoute& route) const {
    std::optional<Provider> p = settings::GetProvider(route.provider);
    if (!p) return {false, settings::UnknownProviderReason(route.provider, task)};
    // Comes before EnsureProviderModel so that a decision task with no model on a local lister
    // gets the reason from unnamedDecision. A provider that lacks the capability takes the
    // ordinary path instead.
    if (listableLocalServer(*p) && route.model.empty() && task.starts_with("decision.") && has(p->Capabilities, task)) {
      return unnamedDecision(*p, task);
    }
    base::Result<settings::ResolveResult> ok =
        settings::EnsureProviderModel(route.provider, route.model, task, "readiness");
    if (!ok.ok()) return {false, ok.error().message()};
    // A provider that offers a key or sign-in must hold a credential even when RequiresKey is
    // false.
    if (p->RequiresKey || has(p->AuthMethods, "api_key") || has(p->AuthMethods, "oauth")) {
      Readiness c = credential(*p);
      if (!c.first) return c;
    }
    // Without a probe function a local server counts as unreachable. The installed check comes
    // after this one, so a stopped server is reported as such and not by way of an older listing.
    if (p->ConnectionType == "local_server" && (!r.probe || !r.probe(p->BaseURL))) return {false, unreachable(*p)};
    if (listableLocalServer(*p)) return installed(*p, task, route.model);
    return {true, ""};
  }

  Readiness renderer(const TaskRoute& route) const {
    std::optional<Provider> p = settings::GetProvider(route.provider);
    if (!p) return {false, settings::UnknownProviderReason(route.provider, "media.voice")};
    if (!r.rendersProvider(route.provider)) return {false, settings::CannotRenderSpeechReason(route.provider)};
    // Looks for the exact provider and model pair. An empty model passes only if the renderer list
    // itself has an entry with an empty model for that provider.
    auto isRenderer = [&](const std::string& model) {
      return std::any_of(r.renderers.begin(), r.renderers.end(),
                         [&](const TaskRoute& t) { return t.provider == route.provider && t.model == model; });
    };
    if (route.model.empty() && !isRenderer(""))
      return {false, settings::NoModelSelectedReason(route.provider, "media.voice")};
    if (!isRenderer(route.model)) return {false, settings::CannotRenderSpeechReason(route.provider)};
    // Applies to hosted renderers as well as local ones, because it stands before the split below.
    if (!r.engine) return {false, "the synthesis engine is not running — check the zarnud log"};
    if (settings::RunsLocally(route.provider)) {
      // Local speech asks for no credential. It needs this exact platform string, and with no
      // speech check set it counts as ready.
      if (r.platform == "darwin/arm64") return r.speech ? r.speech() : Readiness{true, ""};
      return {false, settings::AppleSiliconOnlyReason(route.provider)};
    }
    return credential(*p);
  }
};

}  // namespace

// The system is fixed at build time, the processor is read at run time. Machine names are changed
// to the spelling that renderer compares with: "x86_64" on Linux gives "linux/amd64" and "aarch64"
// gives "linux/arm64". If uname fails, the part after the slash is empty and matches no platform.
std::string BuildPlatform() {
#if defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
  struct utsname u;
  std::string arch = ::uname(&u) == 0 ? u.machine : "";
  if (arch == "x86_64") arch = "amd64";
  if (arch == "aarch64") arch = "arm64";
  return os + "/" + arch;
}

std::vector<settings::TaskRoute> HostedSpeechRenderers(const synth::Hosted& hosted) {
  std::vector<TaskRoute> out;
  for (const synth::HostedProfileChoice& c : hosted.EligibleProfiles()) {
    if (c.operation != "speech") continue;
    TaskRoute t{c.provider.provider, c.provider.model};
    // Several profiles may share a provider and model, so repeats are dropped and the first one's
    // place is kept.
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

std::vector<settings::TaskRoute> VoiceRenderers(const synth::Hosted& hosted) {
  // Seeding the list with the default route puts it first and lets the search below drop a hosted
  // entry equal to it. voiceOptions keeps this order on the screen.
  std::vector<TaskRoute> out = {settings::DefaultVoiceRoute()};
  for (const TaskRoute& t : HostedSpeechRenderers(hosted)) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

// Lines come out as requirements, then services, then models. Only requirements are filtered here,
// by verdict and by four known ids; each service and model passed in is reported as present, so
// callers must pass only those that are.
std::vector<std::string> LocalSignalLines(const std::vector<RequirementResult>& results,
                                          const std::vector<std::string>& services,
                                          const std::vector<std::string>& models) {
  std::vector<std::string> out;
  for (const RequirementResult& r : results) {
    if (r.Verdict != "satisfied") continue;
    if (r.ID == "hf" || r.ID == "ollama" || r.ID == "lmstudio") out.push_back(r.Name + " is installed on this Mac");
    if (r.ID == "speech-environment") out.push_back("The speech environment is built on this Mac");
  }
  for (const std::string& s : services) out.push_back(s + " is set up on this Mac");
  for (const std::string& m : models) out.push_back(m + " is downloaded on this Mac");
  return out;
}

bool Satisfied(const std::vector<RequirementResult>& results, const std::string& id) {
  for (const RequirementResult& r : results) {
    if (r.ID == id) return r.Verdict == "satisfied";
  }
  // An id that was never probed counts as not satisfied.
  return false;
}

std::string MissingCredentialReason(const std::vector<std::string>& auth_methods) {
  bool oauth = has(auth_methods, "oauth"), key = has(auth_methods, "api_key");
  if (oauth && key) return "not connected — sign in or add a key in Settings > Providers";
  if (oauth) return "not signed in — sign in in Settings > Providers";
  // Also the answer when neither method is listed.
  return "no credential — add a key in Settings > Providers";
}

// The cache lasts as long as the returned function and its copies, with no expiry, and failed
// reads are kept like good ones. A fresh wrapper is needed to see a changed credential.
CustodyStatusFunc OncePerProvider(CustodyStatusFunc status) {
  struct Once {
    std::once_flag flag;
    std::optional<base::Result<custody::Status>> result;
  };
  struct Cache {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Once>> readers;
  };
  auto cache = std::make_shared<Cache>();
  return [cache, status = std::move(status)](const base::Context& ctx, const std::string& provider) {
    std::shared_ptr<Once> once;
    {
      // The lock covers only the map lookup. The read itself runs outside it under call_once, so a
      // slow provider holds up its own callers but not those of other providers. The first
      // caller's context is the one used.
      std::lock_guard<std::mutex> hold(cache->mu);
      std::shared_ptr<Once>& slot = cache->readers[provider];
      if (!slot) slot = std::make_shared<Once>();
      once = slot;
    }
    std::call_once(once->flag, [&] { once->result = status(ctx, provider); });
    return *once->result;
  };
}

std::function<Readiness()> SpeechReady(std::function<std::vector<RequirementResult>()> results,
                                       std::function<std::vector<LocalModel>()> models) {
  // Both lists are fetched anew at each call, the models only once the environment has passed.
  // Without a results function the environment step is skipped; without a models function the
  // answer is "no checkpoint".
  return [results = std::move(results), models = std::move(models)]() -> Readiness {
    if (results && !Satisfied(results(), "speech-environment")) {
      return {false, settings::SpeechEnvironmentMissingReason("zarnu-synth")};
    }
    if (models) {
      for (const LocalModel& m : models()) {
        if (m.Kind == "speech" && m.installed) return {true, ""};
      }
    }
    return {false, settings::NoSpeechCheckpointReason("zarnu-synth")};
  };
}

bool RouteReadiness::rendersProvider(const std::string& provider) const {
  return std::any_of(renderers.begin(), renderers.end(), [&](const TaskRoute& t) { return t.provider == provider; });
}

// Reads custody directly, without the per-request cache. One ready renderer is enough for the
// second value, and a provider without renderers gives {false, false}.
std::pair<bool, bool> RouteReadiness::rendererStatus(const std::string& provider) const {
  Checks checks{*this, custody};
  bool renders = false, ready = false;
  for (const TaskRoute& t : renderers) {
    if (t.provider != provider) continue;
    renders = true;
    if (checks.renderer(t).first) ready = true;
  }
  return {renders, ready};
}

SettingsRouting RouteReadiness::routing() const {
  // Each call makes a new credential cache, shared by all closures below. Within one
  // SettingsRouting a provider's credential gets one answer; the next call reads it again.
  auto checks = std::make_shared<Checks>(Checks{*this, OncePerProvider(custody)});
  SettingsRouting out;
  out.Ready["media.voice"] = [checks](const TaskRoute& t) { return checks->renderer(t); };
  for (const char* task :
       {"analysis.text", "chat.project", "chat.character", "decision.presence", "decision.same_entity"}) {
    // Copied into the closure as a string, which outlives the loop variable.
    std::string key = task;
    out.Ready[key] = [checks, key](const TaskRoute& t) { return checks->llm(key, t); };
  }
  out.VoiceRenderers = renderers;
  out.LocalSignals = signals;
  // Uses the same cached read as the route checks, so the two cannot disagree about a credential.
  // Unknown ids are not connected.
  out.Connected = [checks](const std::string& id) {
    std::optional<Provider> p = settings::GetProvider(id);
    return p.has_value() && checks->credential(*p).first;
  };
  out.Installed = serverInstalled;
  out.Advanced = advanced;
  return out;
}

AdvancedNeeds AdvancedNeedsOf(const std::vector<readiness::Requirement>& requirements,
                              const std::vector<localservices::LocalModel>& models, localservices::HubTrees* trees) {
  AdvancedNeeds needs;
  for (const readiness::Requirement& r : requirements) {
    if (r.Serves == "installer" || r.Serves == "local-speech" || r.Serves == "local-language") {
      needs.dependencies.push_back(r.Name);
    }
  }
  int64_t total = 0;
  for (const localservices::LocalModel& m : models) {
    std::optional<localservices::HubFiles> files = trees != nullptr ? trees->Cached(m) : std::nullopt;
    int64_t size = files ? m.State(&*files).TotalBytes : 0;
    // A size of 0 stands for unknown, and a partial sum would understate the need, so
    // storage_bytes is left untouched while the dependencies are still returned. Two models, one
    // of 4 GB and one unknown, give no total. With no models at all the total is set to 0, and
    // with null trees the first model already ends the loop.
    if (size == 0) return needs;
    total += size;
  }
  needs.storage_bytes = total;
  return needs;
}

}  // namespace zarnud::api
