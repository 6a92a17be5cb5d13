// Remote text that enters our messages (error bodies, mid-stream error codes
// and messages, header values) passes through the diagnostic-field rule:
// control characters removed, surrounding whitespace trimmed, cut to 256
// characters, and the call's own credential masked should the provider echo
// it. Pure functions.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_DIAGNOSTIC_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_DIAGNOSTIC_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tools::bot::providers {

// Bytes of an error body that are read; the rest is dropped.
inline constexpr size_t kMaxErrorBody = 16384;

// One remote text made safe to show; secret (when not empty) becomes "[REDACTED]".
std::string DiagnosticField(std::string_view text, std::string_view secret);

// "code=%s message=%s", "code=%s", "message=%s" or empty, from an error body
// {"error": {"code", "message"} | any, "code", "message", "detail"}.
std::string ProviderErrorDiagnostic(std::string_view body, std::string_view secret);

}  // namespace tools::bot::providers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVIDERS_DIAGNOSTIC_H_
