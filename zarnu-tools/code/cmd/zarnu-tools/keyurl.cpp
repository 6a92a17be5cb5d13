#include "zarnu-tools/code/cmd/zarnu-tools/keyurl.h"

namespace tools::cmd {

namespace {

// The host of what follows "http://": up to the first "/", "?" or "#",
// without user information and port.
std::string_view httpHost(std::string_view rest) {
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with("[")) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

}  // namespace

bool keySafeURL(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::string_view host = httpHost(url.substr(7));
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

}  // namespace tools::cmd
