// Probes of the machine for the local services: the Python interpreter
// (its search cached five minutes per minimum version), the uv installer
// and the state of a service's venv. The flag probes turn every error into
// false. Safe from any thread.
#ifndef ZARNUD_INTERNAL_LOCALSERVICES_DETECT_H_
#define ZARNUD_INTERNAL_LOCALSERVICES_DETECT_H_

#include <string>
#include <utility>

#include "base/result.h"
#include "base/timefmt.h"
#include "zarnud/internal/localservices/config.h"

namespace zarnud::localservices {

struct Python {
  std::string path;
  std::string version;  // major.minor
};

// The first of python3.12, python3.11, python3.10 and python3 on PATH at
// or above the minimum ("parse min version %q: %w", "python >= %s not
// found (searched: ...)"; the child-environment error when no candidate
// could be asked for its version for want of it).
base::Result<Python> DetectPython(const std::string& min_version, const base::Clock& clock = {});
// Forgets the cached searches (tests).
void ForgetPythonSearches();

// major.minor of `path --version`.
base::Result<std::string> PythonVersionOf(const std::string& path);
// A major.minor text as two numbers.
base::Result<std::pair<int, int>> ParseVersion(const std::string& text);

// ~/.local/bin/uv, ~/.cargo/bin/uv, else uv on PATH ("uv not found").
base::Result<std::string> DetectUV();

// <zarnu>/<venv>/bin/python3 exists and is not a folder.
bool VenvReady(const std::string& zarnu_dir, const ServiceConfig& cfg);
// The venv's pyvenv.cfg names the required Python line (any without one).
bool VenvPythonMatches(const std::string& zarnu_dir, const ServiceConfig& cfg);
// The packages joined with "\n" and one final "\n".
std::string PackageSet(const ServiceConfig& cfg);
// The venv is ready, on the right Python, and its marker holds PackageSet.
bool Provisioned(const std::string& zarnu_dir, const ServiceConfig& cfg);

}  // namespace zarnud::localservices

#endif  // ZARNUD_INTERNAL_LOCALSERVICES_DETECT_H_
