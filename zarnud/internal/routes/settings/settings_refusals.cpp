/*
 * Builds the error values for refused settings changes and turns them back into HTTP answers. A
 * builder joins a readable text to a typed payload, and WriteSettingsRefusal later tests for
 * payload types one by one to pick the status, the code and the fields.
 */
#include "zarnud/internal/routes/settings/settings_refusals.h"

#include "base/format.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/config.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::api {

base::Error FeatureLockedError(const settings::Feature& feature) {
  return base::Error::WithPayload(feature.Title + " is always on and cannot be turned off", FeatureLocked{feature});
}

base::Error AdvancedOnlyError(std::string capability, std::string reason) {
  // Copied rather than moved, because the same string is needed twice: as the error's text and,
  // moved, inside the payload.
  std::string text = reason;
  return base::Error::WithPayload(std::move(text), AdvancedOnly{std::move(capability), std::move(reason)});
}

base::Error RouteRefusalError(std::string capability, std::string reason) {
  // The label and the sentence are made before the return, which moves capability and reason away.
  std::string label = settings::TaskLabel(capability);
  std::string text =
      label + " route not saved: " + reason + " (choose a ready route in Settings > Routing > " + label + ")";
  return base::Error::WithPayload(std::move(text), RouteRefusal{std::move(capability), std::move(reason)});
}

base::Error ConfigurationRefusedError(std::string code, std::string capability, std::string reason) {
  std::string text = reason;
  return base::Error::WithPayload(std::move(text),
                                  ConfigurationRefused{std::move(code), std::move(capability), std::move(reason)});
}

void WriteSettingsRefusal(server::ResponseWriter& w, const base::Error& err) {
  if (const auto* a = base::As<AdvancedOnly>(err)) {
    server::WriteErrorWithFields(w, 422, "ADVANCED_ONLY", a->reason,
                                 {{"capability", a->capability}, {"reason", a->reason}});
  } else if (const auto* r = base::As<RouteRefusal>(err)) {
    // The message is rebuilt from the payload, so it carries the full sentence with the label,
    // while the "reason" field holds the bare reason.
    server::WriteErrorWithFields(w, 422, "ROUTE_NOT_READY", RouteRefusalError(r->capability, r->reason).message(),
                                 {{"capability", r->capability}, {"reason", r->reason}});
  } else if (const auto* c = base::As<ConfigurationRefused>(err)) {
    // The code is whatever the builder was given and reaches the client unchanged.
    server::WriteErrorWithFields(w, 422, c->code, c->reason, {{"capability", c->capability}, {"reason", c->reason}});
  } else if (const auto* u = base::As<settings::UnreadableConfigError>(err)) {
    server::WriteError(w, 500, "CONFIG_UNREADABLE",
                       base::Sprintf("config %s is unreadable, and is left unchanged: %v", u->path, u->err));
  } else {
    server::WriteError(w, 500, "INTERNAL_ERROR", err.message());
  }
}

}  // namespace zarnud::api
