// Test support of the projects package: story packages made by the story
// library and copied where a test wants them, small hand-made project
// folders, and a log that keeps the package's lines. For tests only; not
// thread-safe.
#ifndef ZARNUD_INTERNAL_PROJECTS_PROJECTS_TESTING_H_
#define ZARNUD_INTERNAL_PROJECTS_PROJECTS_TESTING_H_

#include <string>
#include <vector>

namespace zarnud::projects::testing {

// The library's two-scene story package, imported at change 1, copied to
// dst (made with its parents); its story id.
std::string MakePackage(const std::string& dst);

// A folder that passes the project check: info.json holding info (a JSON
// object's text) and an empty story folder.
void MakeFolder(const std::string& dst, const std::string& info);

// Writes bytes to path, making its folders.
void WriteFile(const std::string& path, const std::string& bytes);
// The bytes at path, "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Keeps every line written to the daemon log while it lives.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  const std::vector<std::string>& lines() const;
};

}  // namespace zarnud::projects::testing

#endif  // ZARNUD_INTERNAL_PROJECTS_PROJECTS_TESTING_H_
