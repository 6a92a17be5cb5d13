// The provider-event logger: every provider event (sign-in and connection
// tests) becomes one console line, then goes on to the broadcaster
// unchanged. Runs on the emitting thread.
#ifndef ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_EVENTS_H_
#define ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_EVENTS_H_

#include "zarnud/internal/console/console.h"
#include "zarnud/internal/events/events.h"
#include "zarnud/internal/routes/providers/provider_event.h"

namespace zarnud::api {

// The console entry of a provider event: "provider <id>: <short type>",
// level "error" with " (<errorKind>)" for "provider.failed", else "info";
// topic the full type, target the provider, source "provider".
console::Entry ProviderEventEntry(const events::Envelope& e);

// Appends ProviderEventEntry to log (when set), then hands the event to
// emit (when set).
ProviderEventEmitter LogProviderEvents(console::Log* log, ProviderEventEmitter emit);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_ROUTES_PROVIDERS_PROVIDER_EVENTS_H_
