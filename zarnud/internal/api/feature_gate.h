// The gate of the Advanced features ("history", "git_sync") as the
// handlers use it: a function from a feature to the reason it is off ("" when
// it is on), and allowed, which answers the refusal. The daemon's gate reads
// the configuration file at every call. Safe from any thread when its
// function is.
//
//   if (!gate.allowed(w, "history")) return;  // 422 written
#ifndef ZARNUD_INTERNAL_API_FEATURE_GATE_H_
#define ZARNUD_INTERNAL_API_FEATURE_GATE_H_

#include <functional>
#include <string>

#include "zarnud/internal/server/http.h"

namespace zarnud::api {

struct FeatureGate {
  // The feature's off-reason, "" when it is on; unset: the reason of an
  // empty configuration, so every feature is off.
  std::function<std::string(const std::string& feature)> reason;

  // True when the feature is on; otherwise 422 "FEATURE_OFF" with the reason
  // and the detail "feature" is written.
  bool allowed(server::ResponseWriter& w, const std::string& feature) const;
};

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_API_FEATURE_GATE_H_
