// Finding the program file of a tool: the developer override, else the
// newest release among the copies on PATH (a release beats a pre-release,
// which beats a copy whose version cannot be read; the higher number wins
// within a channel; a tie keeps the earlier PATH entry). Also the version
// reading and comparison the daemon uses. Stateless; safe from any thread.
#ifndef ZARNUD_INTERNAL_TOOLPATH_TOOLPATH_H_
#define ZARNUD_INTERNAL_TOOLPATH_TOOLPATH_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnud::toolpath {

// Logs one line of the daemon's standard log.
using LogFunc = std::function<void(const std::string&)>;
// The output of `path --version`, "" when it cannot be had.
using VersionProbe = std::function<std::string(const std::string& path)>;

// The program file to run for name, or "" when PATH holds none; logs the
// choices it makes. probe defaults to running the copy with the child
// environment.
std::string Resolve(const std::string& name, const LogFunc& log, const VersionProbe& probe = {});

// The executable copies of name in the ":"-separated path list, in order,
// each once.
std::vector<std::string> Candidates(const std::string& name, const std::string& path_list);

// ~/.zarnu/bin/name when ZARNU_DEV_TOOLS is exactly "1" and that file is an
// executable non-folder; else "".
std::string DevOverride(const std::string& name);

// The first version word of the first line, without a leading "v"; "".
std::string ParseVersion(std::string_view output);
// Whether text yields at least one leading number.
bool IsVersion(std::string_view text);
// -1, 0 or 1 by the numbers; suffixes after "-" or "+" take no part.
int CompareVersions(std::string_view a, std::string_view b);
// 0 for "", 1 for a pre-release, 2 for a release.
int VersionChannel(std::string_view version);
// The value of the line labelled "commit" / "schema set version".
std::string ParseCommit(std::string_view output);
std::string ParseSchemaSetVersion(std::string_view output);

}  // namespace zarnud::toolpath

#endif  // ZARNUD_INTERNAL_TOOLPATH_TOOLPATH_H_
