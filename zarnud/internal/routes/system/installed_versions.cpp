/*
 * Gathers the version map in two layers: one obtains the tools from the cache or by direct
 * detection, the other filters them and adds the daemon and the recorded runtime. A failed version
 * read stays in the map as an entry with an error and no version, whereas a tool that was not
 * found has no entry.
 */
#include "zarnud/internal/routes/system/installed_versions.h"

#include <cerrno>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "zarnud/internal/routes/system/toolcache.h"
#include "zarnud/internal/toolpath/toolpath.h"

namespace zarnud::api {

namespace {

const char* const kUpdateTools[] = {"zarnu-tools", "zarnu-tui", "zarnu-custody"};

}  // namespace

std::optional<update::InstalledTool> VennetVersion(const std::string& script_dir) {
  base::Result<std::string> text = base::ReadFile(base::filepath::Join({script_dir, "vennet.version"}));
  // A missing file means no runtime is recorded; another read failure is reported, so callers can
  // tell the two apart.
  if (!text.ok()) {
    if (base::Is(text.error(), base::ErrNotExist())) return std::nullopt;
    return update::InstalledTool{"", text.error().message(), "VERSION_PROBE_FAILED"};
  }
  // Trimming lets a file that ends in a newline pass as a version.
  std::string v(base::TrimWhiteSpace(*text));
  if (toolpath::IsVersion(v)) return update::InstalledTool{v, "", ""};
  return update::InstalledTool{"", base::Sprintf("vennet.version holds %q, not a version", v), "VERSION_PROBE_FAILED"};
}

std::map<std::string, update::InstalledTool> InstalledVersions(
    const std::map<std::string, update::InstalledTool>& found, const std::string& version,
    const std::string& script_dir) {
  std::map<std::string, update::InstalledTool> out;
  for (const char* name : kUpdateTools) {
    auto it = found.find(name);
    if (it != found.end()) out[name] = it->second;
  }
  out["zarnud"] = update::InstalledTool{version, "", ""};
  if (std::optional<update::InstalledTool> vennet = VennetVersion(script_dir)) out["vennet"] = *vennet;
  return out;
}

std::map<std::string, update::InstalledTool> InstalledToolVersions(const std::string& version,
                                                                   const std::string& script_dir) {
  auto [found, ready] = InstalledTools();
  if (!ready) {
    for (const char* name : kUpdateTools) {
      // Until the cache is ready each tool is probed during this call, and one that is not
      // detected is left out.
      if (auto [tool, ok] = DetectInstalledTool(name); ok) found[name] = tool;
    }
  }
  return InstalledVersions(found, version, script_dir);
}

}  // namespace zarnud::api
