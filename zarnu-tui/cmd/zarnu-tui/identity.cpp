/*
 * Picks the version text from the configured stamp first, and consults the build's revision only
 * when that stamp is blank or "dev".
 */
#include "zarnu-tui/cmd/zarnu-tui/identity.h"

#include "base/utf8.h"

namespace tui::cmd {

// Both strings are trimmed before the tests, so " dev " is still a development build; a blank
// revision returns early, dropping "-dirty" even when modified is set.
std::string VersionText(std::string_view stamped, const BuildIdentity& build) {
  std::string_view release = base::TrimWhiteSpace(stamped);
  if (!release.empty() && release != "dev") return "zarnu-tui " + std::string(release);
  std::string_view revision = base::TrimWhiteSpace(build.revision);
  if (revision.empty()) return "zarnu-tui devel";
  std::string text = "zarnu-tui devel+" + std::string(revision.substr(0, 12));
  if (build.modified) text += "-dirty";
  return text;
}

std::string_view StampedVersion() { return ZARNU_TUI_VERSION; }

}  // namespace tui::cmd
