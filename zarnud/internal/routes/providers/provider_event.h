// Provider events: how the outcome of a sign-in or a connection test reaches
// the daemon's event stream. An event is an envelope of kind "provider"
// with the provider's id, its type ("provider.connecting",
// "provider.authenticated", "provider.verifying", "provider.ready" with
// {"modelCount": n}, "provider.failed" with {"errorKind": kind}), its data
// when any and the time in UTC. Emitters are called from request threads
// and background tasks alike.
#ifndef ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_EVENT_H_
#define ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_EVENT_H_

#include <functional>
#include <string>

#include "zarnud/internal/events/events.h"

namespace zarnud::api {

// Takes one provider event envelope.
using ProviderEventEmitter = std::function<void(const events::Envelope&)>;

// Builds the event and hands it to emit; nothing when emit is empty. data
// is encoded JSON, "" for none.
void EmitProviderEvent(const ProviderEventEmitter& emit, const std::string& provider, const std::string& type,
                       const std::string& data = "");

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_EVENT_H_
