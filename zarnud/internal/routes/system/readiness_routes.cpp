#include "zarnud/internal/routes/system/readiness_routes.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

using readiness::Choice;
using readiness::InstallMethod;
using readiness::Result;

struct InstallMethodInfo {
  std::string id;
  std::string command;
  std::vector<std::string> depends_on;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &InstallMethodInfo::id),
        jsonx::Field("command", &InstallMethodInfo::command),
        jsonx::Field("depends_on", &InstallMethodInfo::depends_on, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

struct RequirementInfo {
  std::string id, name, description, verdict, version, required_version;
  bool optional = false;
  std::string path, install, enables;
  bool installable = false;
  std::vector<std::string> depends_on;
  std::vector<InstallMethodInfo> methods;
  std::string install_state, install_error;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("id", &RequirementInfo::id),
        jsonx::Field("name", &RequirementInfo::name),
        jsonx::Field("description", &RequirementInfo::description),
        jsonx::Field("verdict", &RequirementInfo::verdict),
        jsonx::Field("version", &RequirementInfo::version, jsonx::kOmitEmpty),
        jsonx::Field("required_version", &RequirementInfo::required_version, jsonx::kOmitEmpty),
        jsonx::Field("optional", &RequirementInfo::optional),
        jsonx::Field("path", &RequirementInfo::path, jsonx::kOmitEmpty),
        jsonx::Field("install", &RequirementInfo::install, jsonx::kOmitEmpty),
        jsonx::Field("enables", &RequirementInfo::enables, jsonx::kOmitEmpty),
        jsonx::Field("installable", &RequirementInfo::installable),
        jsonx::Field("depends_on", &RequirementInfo::depends_on, jsonx::kOmitEmpty),
        jsonx::Field("methods", &RequirementInfo::methods, jsonx::kOmitEmpty),
        jsonx::Field("install_state", &RequirementInfo::install_state, jsonx::kOmitEmpty),
        jsonx::Field("install_error", &RequirementInfo::install_error, jsonx::kOmitEmpty),
    });
    return *d;
  }
};

struct ReadinessResponse {
  std::vector<RequirementInfo> requirements;
  std::string install_script;
  std::string probed_at;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("requirements", &ReadinessResponse::requirements),
        jsonx::Field("install_script", &ReadinessResponse::install_script),
        jsonx::Field("probed_at", &ReadinessResponse::probed_at),
    });
    return *d;
  }
};

bool on(const Choice& c, const char* name) {
  auto it = c.Features.find(name);
  return it != c.Features.end() && it->second;
}

// What the choice shows, in the results' order.
std::vector<Result> served(const Choice& c, const std::vector<Result>& results) {
  std::vector<Result> out;
  if (!c.Advanced) return out;
  for (const Result& r : results) {
    if (r.requirement.Serves != "history" || on(c, "history") || on(c, "git_sync")) out.push_back(r);
  }
  return out;
}

std::string response(const Choice& c, const std::vector<Result>& shown, readiness::Store* store,
                     readiness::Installs* installs) {
  ReadinessResponse out;
  out.install_script = readiness::InstallScript(shown);
  out.probed_at = base::FormatRFC3339Nano(store->ProbedAt());
  for (const Result& r : shown) {
    const readiness::Requirement& q = r.requirement;
    auto [state, error] = installs ? installs->State(q.ID) : std::pair<std::string, std::string>();
    RequirementInfo info;
    info.id = q.ID;
    info.name = q.Name;
    info.description = q.Description;
    info.verdict = r.Verdict;
    info.version = r.Version;
    info.required_version = q.RequiredVersion;
    info.optional = !readiness::Required(c, q);
    info.path = r.Path;
    info.install = q.Install;
    info.enables = q.Enables;
    std::vector<InstallMethod> methods = readiness::Methods(q);
    info.installable = !methods.empty();
    if (!methods.empty()) info.depends_on = methods.front().DependsOn;
    for (const InstallMethod& m : methods) info.methods.push_back({m.ID, m.Command, m.DependsOn});
    info.install_state = state;
    info.install_error = error;
    out.requirements.push_back(std::move(info));
  }
  base::Result<std::string> body = jsonx::Marshal(out);
  return body.ok() ? *body : "";
}

void startInstall(server::ResponseWriter& w, const std::vector<Result>& shown, readiness::Installs* installs,
                  const std::string& id, const std::string& method) {
  std::map<std::string, const Result*> by_id;
  for (const Result& r : shown) by_id.emplace(r.requirement.ID, &r);
  auto found = by_id.find(id);
  if (found == by_id.end()) {
    server::WriteError(w, 404, "REQUIREMENT_NOT_FOUND", "no requirement " + id);
    return;
  }
  const Result& r = *found->second;
  const std::string& name = r.requirement.Name;
  std::vector<InstallMethod> candidates = readiness::Methods(r.requirement);
  if (candidates.empty()) {
    server::WriteError(w, 422, "NOT_INSTALLABLE", name + " cannot be installed from here");
    return;
  }
  if (r.Verdict == "satisfied") {
    server::WriteError(w, 409, "ALREADY_SATISFIED", name + " is already installed");
    return;
  }
  if (!method.empty()) {
    std::optional<InstallMethod> chosen = readiness::Method(r.requirement, method);
    if (!chosen) {
      server::WriteError(w, 422, "UNKNOWN_METHOD", name + " cannot be installed by " + method);
      return;
    }
    candidates = {*chosen};
  }
  // The first dependency that keeps a method from running, by display name
  // when it is shown, else by id.
  auto missing = [&](const InstallMethod& m) -> std::optional<std::string> {
    for (const std::string& dep : m.DependsOn) {
      auto it = by_id.find(dep);
      if (it == by_id.end()) return dep;
      if (it->second->Verdict != "satisfied") return it->second->requirement.Name;
    }
    return std::nullopt;
  };
  for (const InstallMethod& m : candidates) {
    if (missing(m)) continue;
    if (installs == nullptr || !installs->Start(r.requirement, m.ID)) {
      server::WriteError(w, 409, "INSTALLING", name + " is already installing");
      return;
    }
    base::Result<std::string> body = jsonx::Marshal(
        std::map<std::string, std::string>{{"id", id}, {"install_state", "installing"}, {"method", m.ID}});
    server::WriteEncoded(w, 202, body);
    return;
  }
  server::WriteError(w, 409, "DEPENDENCY_MISSING",
                     name + " needs " + *missing(candidates.front()) + " installed first");
}

}  // namespace

Endpoint ReadinessHandler(std::function<Choice()> choice, readiness::Store* store, readiness::Installs* installs) {
  auto current = [choice = std::move(choice)] { return choice ? choice() : Choice{}; };
  const std::string refusal = "use GET /api/readiness, POST /api/readiness/probe or POST /api/readiness/{id}/install";
  SubRoutes table;
  table.prefix = "/api/readiness/";
  table.trailing_slash = true;
  table.rows = {
      {"", Methods({"GET"}, refusal,
                   [current, store, installs](server::ResponseWriter& w, server::Request&) {
                     Choice c = current();
                     std::vector<Result> shown = served(c, store->Results());
                     server::WriteJSON(w, 200, response(c, shown, store, installs));
                   })},
      {"probe", Methods({"POST"}, refusal,
                        [current, store, installs](server::ResponseWriter& w, server::Request&) {
                          Choice c = current();
                          std::vector<Result> shown = served(c, store->Reprobe());
                          server::WriteJSON(w, 200, response(c, shown, store, installs));
                        })},
      {"{id...}/install", Methods({"POST"}, refusal,
                                  [current, store, installs](server::ResponseWriter& w, server::Request& r) {
                                    std::string rest = RestOf(r.path, "/api/readiness");
                                    startInstall(w, served(current(), store->Results()), installs,
                                                 rest.substr(0, rest.size() - 8), r.Query("method"));
                                  })},
  };
  table.unmatched = MethodRefusal(refusal);
  return Below(std::move(table));
}

}  // namespace zarnud::api
