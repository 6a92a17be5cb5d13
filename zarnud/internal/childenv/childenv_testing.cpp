#include "zarnud/internal/childenv/childenv_testing.h"

#include <cstdlib>

#include <gtest/gtest.h>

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
    EXPECT_FALSE(c->AddProvider(base::Background(), true, d.account));
    installed_++;
  }
}

InstalledStore::~InstalledStore() { unsetenv("ZARNU_CUSTODY_PATH"); }

}  // namespace zarnud::childenv
