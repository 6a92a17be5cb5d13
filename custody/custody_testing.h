// Test support for custody: a store in a fresh temporary directory with a
// handle over it, and small builders of definitions.
#ifndef CUSTODY_CUSTODY_TESTING_H_
#define CUSTODY_CUSTODY_TESTING_H_

#include <memory>
#include <string>
#include <vector>

#include "base/tempdir_testing.h"
#include "custody/custody.h"

namespace custody {

// An "api_key" account with the given field names (each with no variable).
Account KeyAccount(const std::string& id, const std::vector<std::string>& fields = {"key"});

// A store file in a temporary directory and a handle over it.
class TestStore {
 public:
  explicit TestStore(std::vector<Account> configured = {});
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_.path(); }
  FileKeeper& keeper() { return *keeper_; }
  const Custody& custody() const { return *custody_; }
  // The file's text, empty when absent.
  std::string Text() const;
  // Writes text as the store file with the given mode.
  void Write(const std::string& text, unsigned mode = 0600) const;

 private:
  base::ScopedTempDir dir_;
  std::string path_;
  std::shared_ptr<FileKeeper> keeper_;
  std::unique_ptr<Custody> custody_;
};

}  // namespace custody

#endif  // CUSTODY_CUSTODY_TESTING_H_
