// The build identity of zarnu-tools: a fixed name and version, and the
// source revision and build time stamped when the program is built (either
// may be empty). The entry records the stamped identity once at start;
// everyone else reads it. Safe from several threads once recorded.
//
//   tools::cmd::VersionText({"9f2c…", "2026-05-01T10:00:00Z"});
//   // "0.84.0 (commit: 9f2c…, built: 2026-05-01T10:00:00Z)"
#ifndef TOOLS_CMD_IDENTITY_H_
#define TOOLS_CMD_IDENTITY_H_

#include <string>
#include <string_view>

namespace tools::cmd {

// The tool's name, in every usage text and the version line.
inline constexpr std::string_view kToolName = "zarnu-tools";
// The tool's version; the daemon reads it as the second word of the version
// line, and stage-one results record it.
inline constexpr std::string_view kToolVersion = "0.84.0";

// What the build stamped.
struct BuildIdentity {
  std::string revision;    // the checkout's commit id (40 hex digits), or empty
  std::string build_time;  // RFC 3339 UTC, or empty
};

// The version and, when set, " (commit: R, built: T)", " (commit: R)" or
// " (built: T)".
std::string VersionText(const BuildIdentity& identity);

// Records the identity of this process; called once by the entry.
void SetBuildIdentity(BuildIdentity identity);
// The identity recorded by SetBuildIdentity; empty fields before that.
BuildIdentity CurrentBuildIdentity();

}  // namespace tools::cmd

#endif  // TOOLS_CMD_IDENTITY_H_
