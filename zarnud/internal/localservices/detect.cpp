/*
 * Finds a Python interpreter and the uv installer on this machine and judges whether a service's
 * venv can be used as it stands. DetectPython looks up candidate names on PATH, asks each for its
 * version through versionOf and ParseVersion, and keeps a success in a process-wide map behind one
 * shared mutex. The venv checks start no program: they look at files, and Provisioned joins them
 * with a marker compared against PackageSet.
 */
#include "zarnud/internal/localservices/detect.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "base/child.h"
#include "base/context.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/lookpath.h"
#include "base/utf8.h"
#include "zarnud/internal/childenv/childenv.h"

namespace zarnud::localservices {

namespace {

// Only a successful search is stored; its time is read before the candidates are run, so a slow
// search shortens its own life in the cache.
struct Search {
  Python python;
  base::Time at;
};

// Allocated on first use and never freed, so a thread still searching while the process exits does
// not meet a destroyed mutex. The map below is kept the same way.
std::shared_mutex& cacheMu() {
  static auto* m = new std::shared_mutex;
  return *m;
}

std::map<std::string, Search>& cache() {
  static auto* c = new std::map<std::string, Search>;
  return *c;
}

// stat follows symbolic links, so a link to an interpreter counts and a dangling one does not. The
// execute bit is not looked at.
bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The whole text must be digits from_chars accepts: "10.2" stops at the dot and fails, as do an
// empty text and a number too large for int.
base::Result<int> parseInt(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return base::Errorf("invalid syntax");
  return v;
}

// The child environment's error is told apart from a program's own.
struct EnvFailure {
  base::Error err;
};

// A failure to build the environment is returned and also put in env_failure, so the caller can
// tell it from a program that would not run. A null env_failure is allowed.
base::Result<std::string> versionOf(const std::string& path, std::optional<EnvFailure>* env_failure) {
  base::Result<std::vector<std::string>> env = childenv::Env(base::Background());
  if (!env.ok()) {
    if (env_failure != nullptr) *env_failure = EnvFailure{env.error()};
    return env.error();
  }
  base::ChildSpec spec;
  spec.argv = {path, "--version"};
  spec.env = *env;
  base::ChildRun run;
  if (base::Error err = base::RunChild(base::Background(), spec, &run)) return err;
  std::string text(base::TrimWhiteSpace(run.out));
  if (text.size() > 6 && text.starts_with("Python ")) text = text.substr(7);
  size_t dot = text.find('.');
  if (dot == std::string::npos) return base::Errorf("unexpected python version format: %q", text);
  size_t second = text.find('.', dot + 1);
  // For "3.11.9" the dots are at 1 and 4, so two characters follow the first dot and the result is
  // "3.11". With "3.12" there is no second dot and the rest is taken.
  return text.substr(0, dot) + "." + text.substr(dot + 1, second == std::string::npos ? second : second - dot - 1);
}

}  // namespace

base::Result<std::string> PythonVersionOf(const std::string& path) { return versionOf(path, nullptr); }

// Splits at the first dot only, so "3.10.2" has the minor part "10.2" and is refused.
base::Result<std::pair<int, int>> ParseVersion(const std::string& text) {
  size_t dot = text.find('.');
  if (dot == std::string::npos) return base::Errorf("invalid version %q", text);
  std::string major = text.substr(0, dot), minor = text.substr(dot + 1);
  base::Result<int> a = parseInt(major);
  if (!a.ok()) return base::Errorf("invalid major version %q: %w", major, a.error());
  base::Result<int> b = parseInt(minor);
  if (!b.ok()) return base::Errorf("invalid minor version %q: %w", minor, b.error());
  return std::make_pair(*a, *b);
}

base::Result<Python> DetectPython(const std::string& min_version, const base::Clock& clock) {
  base::Time now = base::Now(clock);
  {
    // The shared lock ends with this block: holding it further would deadlock with the exclusive
    // lock taken below. Two callers that miss together may both search, and the later write stays.
    std::shared_lock<std::shared_mutex> read(cacheMu());
    auto it = cache().find(min_version);
    if (it != cache().end() && base::Sub(now, it->second.at) <= std::chrono::seconds(300)) return it->second.python;
  }
  base::Result<std::pair<int, int>> min = ParseVersion(min_version);
  if (!min.ok()) return base::Errorf("parse min version %q: %w", min_version, min.error());
  // The order is the preference: the first candidate that reaches the minimum wins, even if a
  // later one is newer.
  const std::vector<std::string> names = {"python3.12", "python3.11", "python3.10", "python3"};
  int asked = 0, env_failures = 0;
  std::optional<EnvFailure> env_failure;
  for (const std::string& name : names) {
    base::Result<std::string> path = base::LookPath(name);
    if (!path.ok()) continue;
    ++asked;
    std::optional<EnvFailure> failed_env;
    base::Result<std::string> version = versionOf(*path, &failed_env);
    if (failed_env) {
      ++env_failures;
      env_failure = failed_env;
    }
    if (!version.ok()) continue;
    base::Result<std::pair<int, int>> v = ParseVersion(*version);
    if (!v.ok()) continue;
    // Compared as numbers, since as text "3.9" would sort above "3.10".
    if (v->first > min->first || (v->first == min->first && v->second >= min->second)) {
      Python found{*path, *version};
      std::unique_lock<std::shared_mutex> write(cacheMu());
      // The key is the minimum as written. Failures leave no entry, so a Python installed
      // afterwards is found by the next call.
      cache()[min_version] = Search{found, now};
      return found;
    }
  }
  // Every interpreter found went unasked because no child environment
  // could be built: that, not a missing Python, is what to fix.
  if (asked > 0 && env_failures == asked) return env_failure->err;
  return base::Errorf("python >= %s not found (searched: %s)", min_version,
                      "python3.12, python3.11, python3.10, python3");
}

void ForgetPythonSearches() {
  std::unique_lock<std::shared_mutex> write(cacheMu());
  cache().clear();
}

base::Result<std::string> DetectUV() {
  const char* h = std::getenv("HOME");
  std::string home = h != nullptr ? h : "";
  for (const std::string& p :
       {base::filepath::Join({home, ".local", "bin", "uv"}), base::filepath::Join({home, ".cargo", "bin", "uv"})}) {
    if (isFile(p)) return p;
  }
  base::Result<std::string> path = base::LookPath("uv");
  if (path.ok()) return *path;
  return base::Errorf("uv not found");
}

bool VenvReady(const std::string& zarnu_dir, const ServiceConfig& cfg) {
  return isFile(base::filepath::Join({zarnu_dir, cfg.VenvSubdir, "bin", "python3"}));
}

bool VenvPythonMatches(const std::string& zarnu_dir, const ServiceConfig& cfg) {
  if (cfg.PythonVersion.empty()) return true;
  base::Result<std::string> text = base::ReadFile(base::filepath::Join({zarnu_dir, cfg.VenvSubdir, "pyvenv.cfg"}));
  if (!text.ok()) return false;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (base::TrimWhiteSpace(std::string_view(line).substr(0, eq)) != "version_info") continue;
    std::string value(base::TrimWhiteSpace(std::string_view(line).substr(eq + 1)));
    // The added dot keeps the match on whole components: "3.12" accepts "3.12.7.final.0" but not
    // "3.120".
    return value == cfg.PythonVersion || value.starts_with(cfg.PythonVersion + ".");
  }
  return false;
}

// Order matters, because Provisioned compares the marker byte for byte; reordering the same
// packages makes a venv count as not provisioned.
std::string PackageSet(const ServiceConfig& cfg) {
  std::string out;
  for (size_t i = 0; i < cfg.Packages.size(); ++i) {
    if (i > 0) out += "\n";
    out += cfg.Packages[i];
  }
  return out + "\n";
}

bool Provisioned(const std::string& zarnu_dir, const ServiceConfig& cfg) {
  if (!VenvReady(zarnu_dir, cfg) || !VenvPythonMatches(zarnu_dir, cfg)) return false;
  base::Result<std::string> marker =
      base::ReadFile(base::filepath::Join({zarnu_dir, cfg.VenvSubdir, ".zarnu-packages"}));
  return marker.ok() && *marker == PackageSet(cfg);
}

}  // namespace zarnud::localservices
