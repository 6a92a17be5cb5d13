// Whether something listens at a provider's URL: one TCP connect to its
// host and port within 150 ms, closed at once, nothing sent. The speech
// availability check and the route readiness both ask it. Stateless; safe
// from any thread.
//
//   if (ProbeLocalPort(provider.BaseURL)) { ... the local server answers ... }
#ifndef ZARNUD_INTERNAL_PROVIDERLINK_PROBE_PORT_H_
#define ZARNUD_INTERNAL_PROVIDERLINK_PROBE_PORT_H_

#include <chrono>
#include <functional>
#include <string>

namespace zarnud::api {

// Opens and closes a TCP connection to host and port within timeout.
using DialFunc = std::function<bool(const std::string& host, int port, std::chrono::milliseconds timeout)>;

// Whether dial reaches the URL's host and port within 150 ms. A URL that is
// empty, does not parse or has no host is false; without a port "http"
// dials 80, "https" 443, and any other scheme is false without dialling.
bool ProbeLocalPort(const DialFunc& dial, const std::string& url);

// The same through the platform's TCP dial.
bool ProbeLocalPort(const std::string& url);

}  // namespace zarnud::api

#endif  // ZARNUD_INTERNAL_PROVIDERLINK_PROBE_PORT_H_
