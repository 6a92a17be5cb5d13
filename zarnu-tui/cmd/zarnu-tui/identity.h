// The version text of zarnu-tui: the release version stamped at configure
// time (the ZARNU_TUI_VERSION cache value), or, for a development build
// ("dev" or blank), the build's revision and whether its checkout had
// changes. Pure; safe from several threads.
#ifndef ZARNU_TUI_CMD_ZARNU_TUI_IDENTITY_H_
#define ZARNU_TUI_CMD_ZARNU_TUI_IDENTITY_H_

#include <string>
#include <string_view>

namespace tui::cmd {

// What the build stamp records.
struct BuildIdentity {
  std::string revision;   // the checkout's commit; empty outside a checkout
  std::string built_at;   // RFC 3339
  bool modified = false;  // the checkout had changes
};

// "zarnu-tui <stamped>" for a release; otherwise "zarnu-tui devel" without a
// revision, else "zarnu-tui devel+" and the revision's first 12 characters,
// with "-dirty" for a modified checkout.
std::string VersionText(std::string_view stamped, const BuildIdentity& build);

// The release version this program was configured with ("dev" by default).
std::string_view StampedVersion();

}  // namespace tui::cmd

#endif  // ZARNU_TUI_CMD_ZARNU_TUI_IDENTITY_H_
