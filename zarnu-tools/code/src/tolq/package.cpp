#include "zarnu-tools/code/src/tolq/package.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/common/errors.h"

namespace tools::tolqpkg {

namespace {

// 0 when path exists, 1 when it does not, 2 when it could not be examined;
// dir tells whether it is a directory.
int examine(const std::string& path, bool* dir) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (dir) *dir = S_ISDIR(st.st_mode);
    return 0;
  }
  return errno == ENOENT || errno == ENOTDIR ? 1 : 2;
}

base::Error structureError(std::string message, std::string file, std::string suggestion) {
  common::ErrorContext c;
  c.file = std::move(file);
  c.suggestion = std::move(suggestion);
  return common::NewErrorWithContext(common::kInvalidTolqStructure, std::move(message), c);
}

}  // namespace

std::string FallbackTitle(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string last = path.empty() ? "." : base::filepath::Base(path);
  if (last.size() >= 5 && last.compare(last.size() - 5, 5, ".tolq") == 0) last.resize(last.size() - 5);
  if (last.empty() || last == ".") return "Untitled";
  return last;
}

base::Error ValidateStructure(const std::string& path) {
  if (examine(path, nullptr) == 1) {
    common::ErrorContext c;
    c.file = path;
    c.suggestion = "Check TOLQ package path is correct";
    return common::NewErrorWithContext(common::kFileNotFound, base::Sprintf("TOLQ package not found: %s", path), c);
  }
  for (const char* file : {"info.json", "text.fountain", "story/screenplay.json"}) {
    std::string joined = base::filepath::Join({path, file});
    if (examine(joined, nullptr) == 1) {
      return structureError(base::Sprintf("TOLQ package missing required file: %s", file), joined,
                            "Regenerate TOLQ package with zarnu-parser");
    }
  }
  std::string story = base::filepath::Join({path, "story"});
  bool dir = false;
  int st = examine(story, &dir);
  if (st == 1) {
    return structureError("TOLQ package missing required directory: story", story,
                          "Regenerate TOLQ package with zarnu-parser");
  }
  if (st == 0 && !dir) {
    return structureError("TOLQ package path is not a directory: story", story, "Check TOLQ package structure");
  }
  return base::Error();
}

namespace {

// The document T of file (named name in messages) under path, its title
// filled in when blank; validate_text wraps a blank id.
template <class T>
base::Result<T> loadTitled(const std::string& path, const std::string& file, std::string_view name,
                           std::string_view parse_text, std::string_view validate_text) {
  base::Result<std::string> data = base::ReadFile(file);
  if (!data.ok()) {
    return common::WrapError(common::kFileNotFound, base::Sprintf("cannot read %s: %s", name, file), data.error());
  }
  T doc;
  if (base::Error err = jsonx::Unmarshal(*data, &doc)) {
    return common::WrapError(common::kJSONParseError, std::string(parse_text), err);
  }
  if (base::Error err = common::ValidateNotEmpty(doc.id, "id")) return base::Errorf(validate_text, err);
  if (base::TrimWhiteSpace(doc.title).empty()) doc.title = FallbackTitle(path);
  return doc;
}

}  // namespace

base::Result<tolq::Info> LoadInfo(const std::string& path) {
  return loadTitled<tolq::Info>(path, base::filepath::Join({path, "info.json"}), "info.json",
                                "failed to parse info.json", "LoadInfo: validate not empty: %w");
}

base::Result<tolq::Story> LoadStory(const std::string& path) {
  return loadTitled<tolq::Story>(path, base::filepath::Join({path, "story", "screenplay.json"}), "screenplay.json",
                                 "failed to parse story.json", "LoadStory: validate not empty: %w");
}

base::Result<Package> LoadPackage(const std::string& path) {
  if (base::Error err = ValidateStructure(path)) return base::Errorf("LoadPackage: validate structure: %w", err);
  base::Result<tolq::Info> info = LoadInfo(path);
  if (!info.ok()) return base::Errorf("LoadPackage: %w", info.error());
  base::Result<tolq::Story> story = LoadStory(path);
  if (!story.ok()) return base::Errorf("LoadPackage: %w", story.error());
  Package p;
  p.path = path;
  p.info = std::make_shared<tolq::Info>(std::move(*info));
  p.story = std::make_shared<tolq::Story>(std::move(*story));
  return p;
}

}  // namespace tools::tolqpkg
