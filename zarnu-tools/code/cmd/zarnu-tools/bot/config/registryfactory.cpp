/*
 * Finds the prompt directory of the running process and loads a prompt registry from it, keeping
 * each loaded registry in a cache keyed by path. ProcessPromptDirInputs is the one place that
 * reads the environment and process state; the search works on that snapshot and otherwise only
 * tests directories. The search result is a plain path, which the caller hands to LoadRegistry,
 * and a fallback path that does not exist is refused there rather than in the search.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/config/registryfactory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"

namespace tools::botcmd::config {

namespace {

constexpr const char* kPromptSubdir = "code/src/bot/prompts";

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool blank(const std::string& s) { return base::TrimWhiteSpace(s).empty(); }

}  // namespace

base::Result<std::shared_ptr<tools::bot::PromptRegistry>> DefaultRegistryFactory::LoadRegistry(
    const base::Context& /*ctx*/, const std::string& path) {
  if (path.empty()) return base::Error::New("registry path cannot be empty");
  {
    // The lock covers only the lookup, so slow disk work below blocks nobody. Two threads missing
    // on one path may both load it; the later store replaces the earlier, and each caller keeps a
    // usable registry. A hit skips the stat, so a directory removed after loading is still served.
    // The key is the path as spelled: "p" and "p/" load separately.
    std::lock_guard<std::mutex> lock(cacheMutex_);
    auto it = cache_.find(path);
    if (it != cache_.end()) return it->second;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return base::Errorf("registry path does not exist: %s", path);
    return base::Errorf("failed to access registry path: %w", base::SysError("stat", path, errno));
  }
  base::Result<std::shared_ptr<tools::bot::FileSystemPromptRegistry>> reg =
      tools::bot::FileSystemPromptRegistry::Open(path);
  if (!reg.ok()) return base::Errorf("failed to load registry from %s: %w", path, reg.error());
  std::shared_ptr<tools::bot::PromptRegistry> registry = *reg;
  std::lock_guard<std::mutex> lock(cacheMutex_);
  cache_[path] = registry;
  return registry;
}

PromptDirInputs ProcessPromptDirInputs() {
  PromptDirInputs in;
  if (const char* v = std::getenv("ZARNU_PROMPTS_DIR")) in.prompts_dir_env = v;
  if (const char* v = std::getenv("HOME")) in.home = v;
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) != nullptr) in.working_dir = buf;
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) in.program_path.assign(buf, static_cast<size_t>(n));
  return in;
}

std::string defaultGlobalPromptDir(const std::string& home) {
  if (blank(home)) return "";
  return base::filepath::Join({home, ".zarnu", "prompts"});
}

std::optional<std::string> findPromptDirFrom(const std::string& start) {
  std::string dir = base::filepath::Clean(start);
  while (true) {
    std::string candidate = base::filepath::Join({dir, kPromptSubdir});
    if (isDir(candidate)) return candidate;
    std::string parent = base::filepath::Dir(dir);
    // Dir returning its own argument marks the top and ends the loop. From "/a/b" the tries are
    // under "/a/b", "/a" and "/".
    if (parent == dir) return std::nullopt;
    dir = parent;
  }
}

PromptDirSearch searchPromptRegistryPath(const PromptDirInputs& in) {
  std::string env(base::TrimWhiteSpace(in.prompts_dir_env));
  // Returned without a directory test, so a mistyped variable surfaces as a load error instead of
  // silently choosing another directory.
  if (!env.empty()) return {env, true};
  std::vector<std::string> candidates;
  const std::string global = defaultGlobalPromptDir(in.home);
  if (!global.empty()) {
    candidates.push_back(global);
    candidates.push_back(base::filepath::Join({in.home, ".local", "share", "zarnu-tools", "prompts"}));
  }
  if (!in.working_dir.empty()) {
    if (std::optional<std::string> found = findPromptDirFrom(in.working_dir)) candidates.push_back(*found);
    candidates.push_back(base::filepath::Join({in.working_dir, "prompts"}));
  }
  if (!in.program_path.empty()) {
    const std::string dir = base::filepath::Dir(in.program_path);
    if (std::optional<std::string> found = findPromptDirFrom(dir)) candidates.push_back(*found);
    candidates.push_back(base::filepath::Join({dir, kPromptSubdir}));
    candidates.push_back(base::filepath::Join({base::filepath::Dir(dir), kPromptSubdir}));
    candidates.push_back(base::filepath::Join({base::filepath::Dir(base::filepath::Dir(dir)), kPromptSubdir}));
  }
  candidates.push_back(kPromptSubdir);
  // Order of insertion is priority: the first existing directory wins.
  for (const std::string& c : candidates) {
    if (isDir(c)) return {c, true};
  }
  return {global.empty() ? kPromptSubdir : global, false};
}

std::string resolvePromptRegistryPath(const PromptDirInputs& in) { return searchPromptRegistryPath(in).path; }

std::string resolvePromptRegistryPath() { return resolvePromptRegistryPath(ProcessPromptDirInputs()); }

}  // namespace tools::botcmd::config
