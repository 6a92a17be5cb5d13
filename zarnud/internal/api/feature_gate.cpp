/*
 * Lets a handler go on when a feature has no off-reason, and otherwise answers 422 with that
 * reason.
 */
#include "zarnud/internal/api/feature_gate.h"

#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/settings/config.h"
#include "zarnud/internal/settings/features.h"

namespace zarnud::api {

bool FeatureGate::allowed(server::ResponseWriter& w, const std::string& feature) const {
  // An unset function must not be called, since an empty std::function throws.
  std::string why = reason ? reason(feature) : settings::AdvancedFeatureOffReason(settings::Config{}, feature);
  if (why.empty()) return true;
  server::WriteErrorWithFields(w, 422, "FEATURE_OFF", why, {{"feature", feature}});
  return false;
}

}  // namespace zarnud::api
