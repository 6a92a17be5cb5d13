// ScopedTempDir makes a fresh, empty directory for one test and removes it
// with everything in it when it goes out of scope. One object per test; not
// shared between threads.
//
//   base::ScopedTempDir dir;
//   std::string target = dir.path() + "/story.json";
#ifndef BASE_TEMPDIR_TESTING_H_
#define BASE_TEMPDIR_TESTING_H_

#include <string>

namespace base {

class ScopedTempDir {
 public:
  // Creates the directory under $TMPDIR (else /tmp); a failure ends the
  // test program.
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  // The directory's absolute path, without a trailing '/'.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace base

#endif  // BASE_TEMPDIR_TESTING_H_
