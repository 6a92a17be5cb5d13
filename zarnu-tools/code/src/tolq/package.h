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
#include "tolqprotocol/story/composition.h"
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
// story/screenplay.json, and for a missing or non-directory story/. Each
// file is the one the file system reaches through path, named below its
// settled root (tolq::settledStoryPackageFile), as for every loader here.
base::Error ValidateStructure(const std::string& path);

// info.json decoded: FILE_NOT_FOUND "cannot read info.json: %s",
// JSON_PARSE_ERROR "failed to parse info.json", "LoadInfo: validate not
// empty: %w" for a blank id. The file is the one the file system reaches
// through path (a ".." after a link leads up from the link's target).
base::Result<tolq::Info> LoadInfo(const std::string& path);

// story/screenplay.json decoded: FILE_NOT_FOUND "cannot read
// screenplay.json: %s", JSON_PARSE_ERROR "failed to parse story.json",
// "LoadStory: validate not empty: %w" for a blank id.
base::Result<tolq::Story> LoadStory(const std::string& path);

// The structure, the info and the story: "LoadPackage: validate structure:
// %w", "LoadPackage: %w".
base::Result<Package> LoadPackage(const std::string& path);

// A parsed story and the content revision of its file's bytes.
struct StoryRevision {
  tolq::Story story;
  std::string revision;  // "rev_" and the first 16 hex digits of the SHA-256 of the bytes
};

// LoadStory, with the revision of the bytes it read.
base::Result<StoryRevision> LoadStoryWithRevision(const std::string& path);

// The one composition of story/story.json: FILE_NOT_FOUND "cannot read
// story/story.json to find a composition" or "the package holds no
// composition, so there is no order to read"; JSON_PARSE_ERROR "cannot parse
// story/story.json"; VALIDATION_ERROR "the package holds %d compositions;
// name the one you mean".
base::Result<std::string> SoleCompositionID(const std::string& path);

// story/composition/<id>.json decoded, not validated. A malformed id is
// refused before any read ("invalid composition ID format: %s"); then
// FILE_NOT_FOUND "cannot read the composition: %s", JSON_PARSE_ERROR "failed
// to parse composition.json".
base::Result<tolq::Composition> LoadCompositionByID(const std::string& path, const std::string& id);

// LoadCompositionByID, sharing the kept decoding rather than copying it.
base::Result<std::shared_ptr<const tolq::Composition>> SharedCompositionByID(const std::string& path,
                                                                             const std::string& id);

// Replaces info.json with info. On a version-3 package an authored edit
// (TOLQ_WRITE_ERROR "failed to write info.json" around its error); otherwise
// the two-space indented JSON without a final newline, written atomically
// with mode 0600 (TOLQ_WRITE_ERROR "failed to marshal info.json" or "failed
// to write info.json: %s"). A ledger that cannot be read is TOLQ_WRITE_ERROR
// "failed to read the story ledger".
base::Error WriteInfo(const std::string& path, const tolq::Info& info);

// <settled root>/coverage-report.json: the package's stored coverage
// report.
std::string CoverageReportPath(const std::string& path);

// <settled root>/analysis/relationships/synthesis.
std::string RelationshipsSynthesisDir(const std::string& path);

// <cache folder>/artifacts/<ProjectKey(path)>: per-package artifacts kept
// outside the package.
std::string ArtifactsDir(const std::string& path);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_PACKAGE_H_
