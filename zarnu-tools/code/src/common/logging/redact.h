// Masking of credentials in text that is about to be logged or shown. It
// knows three shapes (an OpenAI-style secret key, an API-key assignment and a
// bearer authorisation), so it is a second line of defence: credentials
// should never reach a log line in the first place. Safe from several
// threads; the expressions are compiled once per process.
//
//   tools::logging::RedactSensitive(R"({"api_key": "abc123"})");  // {"api_key": "***"}
#ifndef TOOLS_COMMON_LOGGING_REDACT_H_
#define TOOLS_COMMON_LOGGING_REDACT_H_

#include <string>
#include <string_view>

namespace tools::logging {

// text with, in this order: every "sk-" followed by at least 8 of
// [A-Za-z0-9_-] replaced by "***"; the value of every api-key assignment
// (api key, api_key, api-key, any letter case, then ':' or '=') replaced by
// "***" with the label, separator and quotes kept; and the token after every
// "authorization: bearer " (any case) replaced the same way. Quotes may be
// escaped with backslashes, as in JSON held inside a JSON string. Never
// fails.
std::string RedactSensitive(std::string_view text);

}  // namespace tools::logging

#endif  // TOOLS_COMMON_LOGGING_REDACT_H_
