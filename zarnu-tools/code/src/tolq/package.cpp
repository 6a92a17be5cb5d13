/*
 * Checks, loads and writes the documents of a story package directory and names the places of its
 * other data. LoadPackage validates the structure, then loads info and story, stopping at the
 * first error; both loaders share loadTitled and read the disk on each call. The story index and
 * the compositions instead go through keptSharedFromFile, with a process-wide memo and a lambda
 * that does the real read. WriteInfo asks the ledger for the package's version first, since that
 * decides between a committed edit and a plain file replacement.
 */
#include "zarnu-tools/code/src/tolq/package.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "base/context.h"
#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/common/home.h"
#include "zarnu-tools/code/src/common/ids.h"
#include "zarnu-tools/code/src/tolq/atomic_write.h"
#include "zarnu-tools/code/src/tolq/authored.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"

namespace tools::tolqpkg {

namespace {

// 0 when path exists, 1 when it does not, 2 when it could not be examined;
// dir tells whether it is a directory.
int examine(const std::string& path, bool* dir) {
  struct stat st;
  // stat follows links, so a link to a directory counts as a directory and a dangling link as
  // missing.
  if (stat(path.c_str(), &st) == 0) {
    if (dir) *dir = S_ISDIR(st.st_mode);
    return 0;
  }
  // ENOTDIR means that a parent in the path is not a directory, so nothing can exist below it.
  // Other failures, such as a refused permission, leave the question open and give 2.
  return errno == ENOENT || errno == ENOTDIR ? 1 : 2;
}

base::Error structureError(std::string message, std::string file, std::string suggestion) {
  common::ErrorContext c;
  c.file = std::move(file);
  c.suggestion = std::move(suggestion);
  return common::NewErrorWithContext(common::kInvalidTolqStructure, std::move(message), c);
}

}  // namespace

// "/films/night.tolq/" loses its last slash, then its folder, then the ending, and gives "night".
// The loop keeps at least one character, so a path of slashes alone does not become empty.
std::string FallbackTitle(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::string last = path.empty() ? "." : base::filepath::Base(path);
  // The comparison is case-sensitive: "film.TOLQ" keeps its ending. A folder named just ".tolq"
  // becomes empty here and ends as "Untitled".
  if (last.size() >= 5 && last.compare(last.size() - 5, 5, ".tolq") == 0) last.resize(last.size() - 5);
  if (last.empty() || last == ".") return "Untitled";
  return last;
}

base::Error ValidateStructure(const std::string& path) {
  // Only a certain absence is reported here. A path that could not be examined (2) passes on, so
  // success from this function does not promise that the files can be read.
  if (examine(path, nullptr) == 1) {
    common::ErrorContext c;
    c.file = path;
    c.suggestion = "Check TOLQ package path is correct";
    return common::NewErrorWithContext(common::kFileNotFound, base::Sprintf("TOLQ package not found: %s", path), c);
  }
  // The order of the list decides which file is named when several are missing, since the first
  // one ends the check.
  for (const char* file : {"info.json", "text.fountain", "story/screenplay.json"}) {
    std::string joined = tolq::settledStoryPackageFile(path, file);
    if (examine(joined, nullptr) == 1) {
      return structureError(base::Sprintf("TOLQ package missing required file: %s", file), joined,
                            "Regenerate TOLQ package with zarnu-parser");
    }
  }
  std::string story = tolq::settledStoryPackageFile(path, "story");
  bool dir = false;
  int st = examine(story, &dir);
  if (st == 1) {
    return structureError("TOLQ package missing required directory: story", story,
                          "Regenerate TOLQ package with zarnu-parser");
  }
  // The type is judged only after a successful stat; with status 2, dir would still hold its
  // initial false and say nothing about the path.
  if (st == 0 && !dir) {
    return structureError("TOLQ package path is not a directory: story", story, "Check TOLQ package structure");
  }
  return base::Error();
}

namespace {

// The document T of file (named name in messages) under path, its title
// filled in when blank; validate_text wraps a blank id. bytes, when given,
// receives what was read.
template <class T>
base::Result<T> loadTitled(const std::string& path, const std::string& file, std::string_view name,
                           std::string_view parse_text, std::string_view validate_text, std::string* bytes = nullptr) {
  // T needs string members id and title. The steps run in a fixed order: read, decode, check the
  // id, fill the title; each of the first three has its own error, so a caller can tell which one
  // failed.
  base::Result<std::string> data = base::ReadFile(file);
  if (!data.ok()) {
    return common::WrapError(common::kFileNotFound, base::Sprintf("cannot read %s: %s", name, file), data.error());
  }
  // Filled before decoding, so the caller gets exactly the bytes of the file, untouched by the
  // title put in below.
  if (bytes) *bytes = *data;
  T doc;
  if (base::Error err = jsonx::Unmarshal(*data, &doc)) {
    return common::WrapError(common::kJSONParseError, std::string(parse_text), err);
  }
  // validate_text is used as a format and must hold a %w for the cause. Unlike the read and parse
  // errors, this one gets no code of its own here.
  if (base::Error err = common::ValidateNotEmpty(doc.id, "id")) return base::Errorf(validate_text, err);
  // A title of white space alone counts as blank. The fallback comes from the package path, not
  // from file, and changes only the decoded document, not the one on disk.
  if (base::TrimWhiteSpace(doc.title).empty()) doc.title = FallbackTitle(path);
  return doc;
}

}  // namespace

base::Result<tolq::Info> LoadInfo(const std::string& path) {
  return loadTitled<tolq::Info>(path, tolq::settledStoryPackageFile(path, "info.json"), "info.json",
                                "failed to parse info.json", "LoadInfo: validate not empty: %w");
}

base::Result<tolq::Story> LoadStory(const std::string& path) {
  // Goes through the revision loader so that both give the same story; the hash is computed here
  // too and then dropped.
  base::Result<StoryRevision> s = LoadStoryWithRevision(path);
  if (!s.ok()) return s.error();
  return std::move(s->story);
}

base::Result<StoryRevision> LoadStoryWithRevision(const std::string& path) {
  std::string bytes;
  base::Result<tolq::Story> story =
      loadTitled<tolq::Story>(path, tolq::settledStoryPackageFile(path, "story/screenplay.json"), "screenplay.json",
                              "failed to parse story.json", "LoadStory: validate not empty: %w", &bytes);
  if (!story.ok()) return story.error();
  // The hash covers the raw bytes, so even a change of spacing gives a new revision, while
  // renaming the folder, which can change the fallback title, does not.
  return StoryRevision{std::move(*story), "rev_" + base::Sha256Hex(bytes).substr(0, 16)};
}

base::Result<Package> LoadPackage(const std::string& path) {
  // The structure goes first so that an absent package or file is reported with a suggestion for
  // the user, before a loader fails on it with a plain read error.
  if (base::Error err = ValidateStructure(path)) return base::Errorf("LoadPackage: validate structure: %w", err);
  base::Result<tolq::Info> info = LoadInfo(path);
  if (!info.ok()) return base::Errorf("LoadPackage: %w", info.error());
  base::Result<tolq::Story> story = LoadStory(path);
  if (!story.ok()) return base::Errorf("LoadPackage: %w", story.error());
  Package p;
  p.path = path;
  // Copies of a Package share these two documents: a change made through one copy shows in the
  // others.
  p.info = std::make_shared<tolq::Info>(std::move(*info));
  p.story = std::make_shared<tolq::Story>(std::move(*story));
  return p;
}

namespace {

// What live scopes of kept reads (keptreads.h) decoded of the story index
// and the compositions, with the marks of their files.
tolq::FileMemo<tolq::StoryIndex>& keptIndexes() {
  // Created on first use and never deleted, so no destructor runs at exit while another thread may
  // still be using the memo.
  static auto* k = new tolq::FileMemo<tolq::StoryIndex>(16);
  return *k;
}

tolq::FileMemo<tolq::Composition>& keptCompositions() {
  static auto* k = new tolq::FileMemo<tolq::Composition>(16);
  return *k;
}

}  // namespace

base::Result<std::string> SoleCompositionID(const std::string& path) {
  // The lambda does the whole read and decode and gives its errors their codes itself, so a
  // failure can be returned below without more wrapping.
  base::Result<std::shared_ptr<const tolq::StoryIndex>> index = keptSharedFromFile<tolq::StoryIndex>(
      keptIndexes(), path, "story/story.json", [&]() -> base::Result<tolq::StoryIndex> {
        base::Result<std::string> data = base::ReadFile(tolq::settledStoryPackageFile(path, "story/story.json"));
        if (!data.ok()) {
          return common::WrapError(common::kFileNotFound, "cannot read story/story.json to find a composition",
                                   data.error());
        }
        tolq::StoryIndex decoded;
        if (base::Error err = jsonx::Unmarshal(*data, &decoded)) {
          return common::WrapError(common::kJSONParseError, "cannot parse story/story.json", err);
        }
        return decoded;
      });
  if (!index.ok()) return index.error();
  const std::vector<std::string>& compositions = (*index)->compositions;
  if (compositions.empty()) {
    return common::NewError(common::kFileNotFound, "the package holds no composition, so there is no order to read");
  }
  // Picking one of several would be a guess, so the caller must name it. Two entries give "the
  // package holds 2 compositions; name the one you mean".
  if (compositions.size() > 1) {
    return common::NewError(common::kValidationError,
                            base::Sprintf("the package holds %d compositions; name the one you mean",
                                          static_cast<int64_t>(compositions.size())));
  }
  // Copied out of the shared index, so the result does not depend on how long the index lives.
  return compositions.front();
}

base::Result<tolq::Composition> LoadCompositionByID(const std::string& path, const std::string& id) {
  base::Result<std::shared_ptr<const tolq::Composition>> shared = SharedCompositionByID(path, id);
  if (!shared.ok()) return shared.error();
  // Copies the whole composition, so the caller may change it; a caller that only reads saves the
  // copy with SharedCompositionByID.
  return **shared;
}

base::Result<std::shared_ptr<const tolq::Composition>> SharedCompositionByID(const std::string& path,
                                                                             const std::string& id) {
  // The id becomes part of a file path below, so it is checked first: "../../info" is refused here
  // and never reaches the file system.
  base::Result<std::string> checked = common::ParseEntityID(id, "composition_", "composition");
  if (!checked.ok()) return checked.error();
  return keptSharedFromFile<tolq::Composition>(
      keptCompositions(), path, tolq::CompositionDocumentPath("", id), [&]() -> base::Result<tolq::Composition> {
        // The same document path is used twice, for the memo's entry and for the read below the
        // settled root; the two must stay in step, or the memo would watch a file other than the
        // one decoded.
        const std::string file = tolq::settledStoryPackageFile(path, tolq::CompositionDocumentPath("", id));
        base::Result<std::string> data = base::ReadFile(file);
        if (!data.ok()) {
          return common::WrapError(common::kFileNotFound, base::Sprintf("cannot read the composition: %s", file),
                                   data.error());
        }
        tolq::Composition comp;
        if (base::Error err = jsonx::Unmarshal(*data, &comp)) {
          return common::WrapError(common::kJSONParseError, "failed to parse composition.json", err);
        }
        return comp;
      });
}

base::Error WriteInfo(const std::string& path, const tolq::Info& info) {
  const base::Context& ctx = base::Background();
  base::Result<bool> v3 = StoryIsV3(ctx, path);
  // An unreadable ledger stops the write, because the version is then unknown and a plain
  // replacement could change a version-3 package without a commit.
  if (!v3.ok()) return common::WrapError(common::kTolqWriteError, "failed to read the story ledger", v3.error());
  if (*v3) {
    // The lambda only stages the document in the draft; commitAuthored does the commit. It
    // captures ctx and info by reference, so it must not outlive this call.
    base::Error err = commitAuthored(
        ctx, path, [&](tolq::StoryDataDraft* draft) { return tolq::StageStoryDocument(ctx, draft, "", info); });
    if (err) return common::WrapError(common::kTolqWriteError, "failed to write info.json", err);
    return base::Error();
  }
  // Encoding comes before the file is touched, so a failure here leaves the old info.json as it
  // was.
  base::Result<std::string> bytes = jsonx::MarshalIndent(info, "  ");
  if (!bytes.ok()) return common::WrapError(common::kTolqWriteError, "failed to marshal info.json", bytes.error());
  const std::string file = tolq::settledStoryPackageFile(path, "info.json");
  if (base::Error err = atomicWrite(file, *bytes)) {
    return common::WrapError(common::kTolqWriteError, base::Sprintf("failed to write info.json: %s", file), err);
  }
  return base::Error();
}

std::string CoverageReportPath(const std::string& path) {
  return tolq::settledStoryPackageFile(path, "coverage-report.json");
}

std::string RelationshipsSynthesisDir(const std::string& path) {
  return tolq::settledStoryPackageFile(path, "analysis/relationships/synthesis");
}

std::string ArtifactsDir(const std::string& path) {
  // The key is made from path as given, not from the settled root that the two functions above
  // build on.
  return base::filepath::Join({common::ZarnuCacheDir(), "artifacts", common::ProjectKey(path)});
}

}  // namespace tools::tolqpkg
