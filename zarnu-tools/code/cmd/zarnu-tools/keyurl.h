// Where a stored service key may be sent: over https, or over plain http
// only to this machine (127.0.0.1, ::1, localhost), where nothing crosses a
// network. Stateless; safe from several threads.
#ifndef TOOLS_CMD_KEYURL_H_
#define TOOLS_CMD_KEYURL_H_

#include <string_view>

namespace tools::cmd {

// Whether url begins "https://", or "http://" with a loopback host.
bool keySafeURL(std::string_view url);

}  // namespace tools::cmd

#endif  // TOOLS_CMD_KEYURL_H_
