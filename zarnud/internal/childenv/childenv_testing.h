// Test support: a custody store in a temporary folder named by
// ZARNU_CUSTODY_PATH for the object's life, with the embedded provider
// definitions installed (or left empty). One per test; not thread-safe.
#ifndef ZARNUD_INTERNAL_CHILDENV_CHILDENV_TESTING_H_
#define ZARNUD_INTERNAL_CHILDENV_CHILDENV_TESTING_H_

#include <string>

#include "base/tempdir_testing.h"

namespace zarnud::childenv {

class InstalledStore {
 public:
  explicit InstalledStore(bool install = true);
  ~InstalledStore();
  const std::string& path() const { return path_; }
  // The number of definitions installed.
  int installed() const { return installed_; }

 private:
  base::ScopedTempDir dir_;
  std::string path_;
  int installed_ = 0;
};

}  // namespace zarnud::childenv

#endif  // ZARNUD_INTERNAL_CHILDENV_CHILDENV_TESTING_H_
