/*
 * Gives a test its own custody store and puts changed environment variables back. InstalledStore
 * sets the variable before it opens the store, and one instance keeps one temporary folder for as
 * long as it lives. ScopedEnv notes a variable's value before changing it and restores it on
 * destruction.
 */
#include "zarnud/internal/childenv/childenv_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "credentials/definitions.h"
#include "credentials/resolver.h"

namespace zarnud::childenv {

InstalledStore::InstalledStore(bool install) {
  path_ = dir_.path() + "/custody.json";
  setenv("ZARNU_CUSTODY_PATH", path_.c_str(), 1);
  if (!install) return;
  base::Result<custody::Custody> c = credentials::Open();
  base::Result<std::vector<credentials::Definition>> defs = credentials::Definitions();
  if (!c.ok() || !defs.ok()) {
    ADD_FAILURE() << "cannot install the definitions";
    return;
  }
  for (const credentials::Definition& d : *defs) {
    base::Error err = c->AddProvider(base::Background(), true, d.account);
    EXPECT_FALSE(err) << err.message();
    installed_++;
  }
}

InstalledStore::~InstalledStore() { unsetenv("ZARNU_CUSTODY_PATH"); }

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
}

void ScopedEnv::remember(const std::string& name) {
  // Only the first value seen counts: after Set("A", "1") and Set("A", "2") the destructor
  // restores what A held before both.
  if (old_.count(name)) return;
  const char* v = std::getenv(name.c_str());
  // nullopt means the variable was not set, which differs from set but empty.
  old_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

ScopedEnv::~ScopedEnv() {
  for (auto& [name, value] : old_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

}  // namespace zarnud::childenv
