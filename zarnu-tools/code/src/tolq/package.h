// A loaded story package as the tool sees it: the directory, its info
// document and its parsed story (story/screenplay.json). LoadPackage reads
// both straight from disk, with no lock and no cache, after checking that
// the directory has the files of a package. The package writer of the
// import fills Info and Story in memory. Plain values; the holder owns them.
//
//   base::Result<tools::tolqpkg::Package> p = tools::tolqpkg::LoadPackage("film.tolq");
//   if (!p.ok()) return p.error();
//   std::cout << p->info.title;
#ifndef TOOLS_TOLQ_PACKAGE_H_
#define TOOLS_TOLQ_PACKAGE_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/screenplay_view.h"

namespace tools::tolqpkg {

struct Package {
  std::string path;                    // the directory exactly as given
  std::shared_ptr<tolq::Info> info;    // info.json, title filled in when blank
  std::shared_ptr<tolq::Story> story;  // story/screenplay.json, title filled in when blank
};

// The title of a package without one: the last element of path without a
// ".tolq" ending, or "Untitled".
std::string FallbackTitle(std::string_view path);

// FILE_NOT_FOUND "TOLQ package not found: %s" for a missing path; then
// INVALID_TOLQ_STRUCTURE for the first missing of info.json, text.fountain,
// story/screenplay.json, and for a missing or non-directory story/.
base::Error ValidateStructure(const std::string& path);

// info.json decoded: FILE_NOT_FOUND "cannot read info.json: %s",
// JSON_PARSE_ERROR "failed to parse info.json", "LoadInfo: validate not
// empty: %w" for a blank id.
base::Result<tolq::Info> LoadInfo(const std::string& path);

// story/screenplay.json decoded: FILE_NOT_FOUND "cannot read
// screenplay.json: %s", JSON_PARSE_ERROR "failed to parse story.json",
// "LoadStory: validate not empty: %w" for a blank id.
base::Result<tolq::Story> LoadStory(const std::string& path);

// The structure, the info and the story: "LoadPackage: validate structure:
// %w", "LoadPackage: %w".
base::Result<Package> LoadPackage(const std::string& path);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_PACKAGE_H_
