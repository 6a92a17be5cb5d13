#include "zarnud/internal/routes/system/services.h"

#include <chrono>
#include <map>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/bound/bound.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

using localservices::ServiceInfo;

std::string encode(const ServiceInfo& info) {
  base::Result<std::string> t = jsonx::Marshal(info);
  return t.ok() ? *t : "null";
}

// A status with "start_with_zarnu" added among its members.
std::string row(const ServiceInfo& info, bool start_with) {
  std::string status = encode(info);
  std::string flag = std::string("\"start_with_zarnu\":") + (start_with ? "true" : "false");
  if (status.size() < 2 || status.back() != '}') return "{" + flag + "}";
  status.pop_back();
  return status + (status.size() > 1 ? "," : "") + flag + "}";
}

void writeAction(server::ResponseWriter& w, const base::Error& err, const ServiceInfo& info) {
  std::map<std::string, jsonx::RawValue> reply;
  reply["ok"] = jsonx::RawValue{err ? "false" : "true"};
  if (err) {
    base::Result<std::string> text = jsonx::Marshal(err.message());
    reply["error"] = jsonx::RawValue{text.ok() ? *text : "\"\""};
  }
  reply["service"] = jsonx::RawValue{encode(info)};
  base::Result<std::string> body = jsonx::Marshal(reply);
  server::WriteEncoded(w, 200, body);
}

}  // namespace

Endpoint ServicesHandler(localservices::Manager* manager, std::function<bool()> advanced,
                         std::function<bool(const std::string&)> start_with, std::chrono::nanoseconds setup_limit) {
  server::Handler list = [manager, advanced, start_with](server::ResponseWriter& w, server::Request&) {
    std::string list = "[";
    if (advanced && advanced()) {
      for (const std::string& id : manager->ServiceIDs()) {
        if (list.size() > 1) list += ",";
        list += row(manager->Status(id), start_with ? start_with(id) : false);
      }
    }
    server::WriteJSON(w, 200, list + "]");
  };
  // ".../<id>/<action>": the service and what to do with it.
  server::Handler act = [manager, setup_limit](server::ResponseWriter& w, server::Request& r) {
    std::string rest = r.path.substr(std::min(r.path.size(), std::string("/api/services/").size()));
    size_t slash = rest.find('/');
    std::string id = rest.substr(0, slash);
    std::string action = rest.substr(slash + 1);
    if (!manager->HasService(id)) {
      server::WriteError(w, 404, "NOT_FOUND", "unknown service: " + id);
      return;
    }
    if (action == "status") {
      server::WriteJSON(w, 200, encode(manager->Status(id)));
    } else if (action == "start") {
      auto [ctx, cancel] = base::WithTimeout(r.ctx, std::chrono::seconds(90));
      auto [info, err] = manager->Start(ctx, id);
      cancel();
      writeAction(w, err, info);
    } else if (action == "stop") {
      ServiceInfo before = manager->Status(id);
      base::Error err = manager->Stop(id);
      writeAction(w, err, err ? before : manager->Status(id));
    } else {
      ServiceInfo before = manager->Status(id);
      auto [ctx, cancel] = base::WithTimeoutCause(r.ctx, setup_limit, bound::Total(setup_limit));
      base::Error err = manager->Setup(ctx, id);
      cancel();
      writeAction(w, err, err ? before : manager->Status(id));
    }
  };
  SubRoutes table;
  table.prefix = "/api/services/";
  table.rows = {
      {"", Methods({"GET"}, "use GET", list)},
      {"{id}/status", Methods({"GET"}, "use GET", act)},
      {"{id}/start", Methods({"POST"}, "use POST", act)},
      {"{id}/stop", Methods({"POST"}, "use POST", act)},
      {"{id}/setup", Methods({"POST"}, "use POST", act)},
  };
  table.otherwise = AnyMethod([](server::ResponseWriter& w, server::Request& r) {
    std::string rest = r.path.substr(std::min(r.path.size(), std::string("/api/services/").size()));
    size_t slash = rest.find('/');
    server::WriteError(w, 404, "NOT_FOUND",
                       "unknown action: " + (slash == std::string::npos ? "" : rest.substr(slash + 1)));
  });
  return Below(std::move(table));
}

}  // namespace zarnud::api
