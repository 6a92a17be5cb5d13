// Small URL helpers for OAuth and probes: query escaping as HTML forms do it
// (a space as "+"), form encoding with sorted names, query parsing, and the
// scheme and host of an absolute URL. Stateless; safe from several threads.
#ifndef CUSTODY_URL_H_
#define CUSTODY_URL_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace custody {

// Escapes s for a query value: letters, digits and "-_.~" stay, a space
// becomes "+", every other byte "%XX".
std::string QueryEscape(std::string_view s);
// name=value pairs joined with "&", sorted by name, both escaped.
std::string EncodeForm(const std::map<std::string, std::string>& form);
// The parameters of a query text ("a=1&b=x+y"); the first value of a
// repeated name wins; undecodable escapes are kept as they are.
std::map<std::string, std::string> ParseQuery(std::string_view query);

// The parts of an absolute URL that the checks need.
struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets or port
  std::string port;    // may be empty
};
// The parts of an absolute http(s)-like URL, or none when it has no
// "scheme://host".
std::optional<URLParts> ParseURL(std::string_view url);
// Whether host is 127.0.0.1 (any 127/8 address), ::1 or localhost.
bool IsLoopbackHost(std::string_view host);
// No error when url is https, or http to a loopback host; what names the URL
// in the message ("token URL").
base::Error RequireSecureURL(std::string_view what, std::string_view url);

}  // namespace custody

#endif  // CUSTODY_URL_H_
