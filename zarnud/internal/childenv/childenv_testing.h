// Test support: a custody store in a temporary folder named by
// ZARNU_CUSTODY_PATH for the object's life, with the embedded provider
// definitions installed (or left empty). One per test; not thread-safe.
#ifndef ZARNUD_INTERNAL_CHILDENV_CHILDENV_TESTING_H_
#define ZARNUD_INTERNAL_CHILDENV_CHILDENV_TESTING_H_

#include <map>
#include <optional>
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

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> old_;
};

}  // namespace zarnud::childenv

#endif  // ZARNUD_INTERNAL_CHILDENV_CHILDENV_TESTING_H_
