// "/api/models" and "/api/models/": the local speech models with their
// install and download state, a model's download started in the
// background, and removal of an installed model (refused while it
// downloads or while the service that loads it runs). The handler keeps no
// state of its own and serves many threads.
#ifndef ZARNUD_INTERNAL_ROUTES_SYSTEM_MODELS_H_
#define ZARNUD_INTERNAL_ROUTES_SYSTEM_MODELS_H_

#include <functional>
#include <string>
#include <vector>

#include "zarnud/internal/api/route.h"
#include "zarnud/internal/localservices/models.h"
#include "zarnud/internal/server/http.h"

namespace zarnud::api {

struct ModelsDeps {
  localservices::ModelDownloads* downloads = nullptr;
  localservices::HubTrees* trees = nullptr;
  // Whether a local service's state is "running".
  std::function<bool(const std::string& service)> serviceRunning;
  // The hub token lookup; a failure refuses a download.
  localservices::TokenFunc token;
  // The model table (SpeechModels when empty).
  std::function<std::vector<localservices::LocalModel>()> models;
  // One line of the daemon's log.
  std::function<void(const std::string&)> log;
};

// "/api/models" and "/api/models/": GET the list, POST <id>/download,
// DELETE <id>; one table serves both.
Endpoint ModelsHandler(ModelsDeps deps);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_SYSTEM_MODELS_H_
