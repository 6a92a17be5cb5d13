#include "tolqprotocol/history/served_observations.h"

namespace tolq {

std::optional<ServedObservation> ServedObservations::observed(std::string_view rel) const {
  std::lock_guard lock(mu_);
  auto it = observed_.find(rel);
  if (it == observed_.end()) return std::nullopt;
  return it->second;
}

void ServedObservations::recordObserved(std::string_view rel, ServedObservation observation) {
  std::lock_guard lock(mu_);
  auto it = observed_.find(rel);
  if (it == observed_.end()) {
    observed_.emplace(std::string(rel), std::move(observation));
  } else {
    it->second = std::move(observation);
  }
}

std::map<std::string, ServedObservation> ServedObservations::observedSnapshot() const {
  std::lock_guard lock(mu_);
  return std::map<std::string, ServedObservation>(observed_.begin(), observed_.end());
}

}  // namespace tolq
