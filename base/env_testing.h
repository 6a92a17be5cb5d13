// ScopedEnv sets (or, given null, clears) one environment variable for the
// length of a test and puts the old value back afterwards. Not for tests
// that run threads while it changes the environment.
//
//   base::ScopedEnv home("HOME", dir.path().c_str());
#ifndef BASE_ENV_TESTING_H_
#define BASE_ENV_TESTING_H_

#include <optional>
#include <string>

namespace base {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace base

#endif  // BASE_ENV_TESTING_H_
