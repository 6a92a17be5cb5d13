/*
 * Builds the lists of "NAME=value" entries that child processes start with. The credentials
 * library decides which variables are withheld; the code here supplies the entries and puts "child
 * environment: " before its errors, so a failure yields no list at all.
 */
#include "zarnud/internal/childenv/childenv.h"

#include <cstdlib>
#include <map>

#include "base/format.h"
#include "credentials/operations.h"

extern char** environ;

namespace zarnud::childenv {

// The map holds each name's index in the output: A=1, B=2, A=3 gives A=3, B=2. An entry without
// "=" counts as a name in full.
std::vector<std::string> Merge(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::map<std::string, size_t> at;
  for (const std::string& e : env) {
    std::string name = e.substr(0, e.find('='));
    auto it = at.find(name);
    if (it != at.end()) {
      out[it->second] = e;
    } else {
      at[name] = out.size();
      out.push_back(e);
    }
  }
  return out;
}

std::vector<std::string> ProcessEnviron() {
  std::vector<std::string> out;
  // The environ pointer itself can be null, for example after clearenv.
  for (char** e = environ; e != nullptr && *e != nullptr; e++) out.emplace_back(*e);
  return out;
}

base::Result<std::vector<std::string>> EnvFrom(const base::Context& ctx, const std::vector<std::string>& env) {
  base::Result<std::vector<std::string>> out = credentials::EnvFrom(ctx, {}, env);
  if (!out.ok()) return base::Errorf("child environment: %w", out.error());
  return out;
}

base::Result<std::vector<std::string>> Env(const base::Context& ctx) { return EnvFrom(ctx, ProcessEnviron()); }

base::Result<std::vector<std::string>> EnvFor(const base::Context& ctx, const std::vector<std::string>& providers) {
  base::Result<std::vector<std::string>> out = credentials::Env(ctx, providers);
  if (!out.ok()) return base::Errorf("child environment: %w", out.error());
  return out;
}

std::vector<std::string> ForProviderInstall() {
  std::vector<std::string> out;
  for (const char* name : {"HOME", "PATH", "TMPDIR", "ZARNU_CUSTODY_PATH"}) {
    // A variable set to an empty value is still passed on.
    if (const char* v = std::getenv(name)) out.push_back(std::string(name) + "=" + v);
  }
  return out;
}

}  // namespace zarnud::childenv
