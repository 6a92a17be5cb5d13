// The tool's home folder and the short key that names per-project files in
// it. The home is ZARNU_HOME when that is set and not empty, else ".zarnu" in
// the user's home folder ($HOME), else the relative ".zarnu"; it holds
// "state" (per-consumer state such as trigger cursors) and "cache". Nothing
// here creates a folder or touches the disk. Safe from several threads as
// long as nothing changes the environment meanwhile.
//
//   std::string cursors = base::filepath::Join({tools::common::ZarnuStateDir(), "cursors"});
//   std::string key = tools::common::ProjectKey("stories/heist");  // 16 hex digits
#ifndef TOOLS_COMMON_HOME_H_
#define TOOLS_COMMON_HOME_H_

#include <string>
#include <string_view>

namespace tools::common {

// The tool's home folder; never fails.
std::string ZarnuHome();
// ZarnuHome() joined with "state".
std::string ZarnuStateDir();
// ZarnuHome() joined with "cache".
std::string ZarnuCacheDir();

// 16 lower-case hexadecimal digits: the first 8 bytes of the SHA-256 of the
// lexically cleaned path (base::filepath::Clean). The path is not made
// absolute and links are not followed, so "pkg/", "./pkg" and "pkg" share a
// key while the absolute form of the same folder has another.
std::string ProjectKey(std::string_view path);

}  // namespace tools::common

#endif  // TOOLS_COMMON_HOME_H_
