/*
 * Stamps a provider event with the current time and calls the emitter on the caller's thread, or
 * returns early without one.
 */
#include "zarnud/internal/routes/providers/provider_event.h"

namespace zarnud::api {

void EmitProviderEvent(const ProviderEventEmitter& emit, const std::string& provider, const std::string& type,
                       const std::string& data) {
  if (!emit) return;
  events::Envelope e;
  e.Kind = "provider";
  e.ProviderID = provider;
  e.Type = type;
  e.Data = jsonx::RawValue{data};
  e.Timestamp = base::Now();
  emit(e);
}

}  // namespace zarnud::api
