// The environments of the daemon's children. Env is the daemon's own
// environment without every credential variable of the custody store's
// account table; it fails while the store defines no accounts, so no child
// starts before the provider definitions are installed. Safe from any
// thread; each call reads the store afresh.
#ifndef ZARNUD_INTERNAL_CHILDENV_CHILDENV_H_
#define ZARNUD_INTERNAL_CHILDENV_CHILDENV_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace zarnud::childenv {

// "NAME=value" entries in process order; "child environment: %w".
base::Result<std::vector<std::string>> Env(const base::Context& ctx);

// Env that lets the credential variables of the named providers through
// (the Git wrapper passes {"github"}); "child environment: %w".
base::Result<std::vector<std::string>> EnvFor(const base::Context& ctx, const std::vector<std::string>& providers);

// Env over the given entries instead of the process's.
base::Result<std::vector<std::string>> EnvFrom(const base::Context& ctx, const std::vector<std::string>& environ);

// HOME, PATH, TMPDIR and ZARNU_CUSTODY_PATH, each that is set, in that order.
std::vector<std::string> ForProviderInstall();

// The entries with every repeated name kept once: the later value, in the
// place of the first.
std::vector<std::string> Merge(const std::vector<std::string>& env);

// The process's environment as "NAME=value" entries.
std::vector<std::string> ProcessEnviron();

}  // namespace zarnud::childenv

#endif  // ZARNUD_INTERNAL_CHILDENV_CHILDENV_H_
