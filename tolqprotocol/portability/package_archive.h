// A story package as one zip archive. ExportPackage writes the package's
// format paths (the four root documents and everything below "story",
// "graph", "assets", "analysis" and "history", without the lock file, the
// transaction intents and desktop clutter) into an archive whose first
// entry is "export-manifest.json", listing every file with its size and
// SHA-256. Every entry is deflated at one fixed level with no time, no
// extra field and no permission bits, so two exports of an unchanged
// package are byte for byte the same. ImportPackage checks the manifest and
// every entry's path, kind, size and digest, extracts into a private
// directory beside the destination, flushes it, proves it a consistent
// package with committed story data and places it with one rename.
//
// Export holds the package's story-transaction lock shared until the
// archive is placed; import takes only the new package's, inside its final
// proof. Refusals of an archive's content wrap ErrNotConform() (the
// generation refusal: ErrNeedsNewerReader()); a taken destination wraps
// ErrAlreadyExists(). Safe from several threads and processes.
//
//   if (base::Error err = tolq::ExportPackage(ctx, root, "/tmp/film.zip")) return err;
//   if (base::Error err = tolq::ImportPackage(ctx, "/tmp/film.zip", "/films/copy")) return err;
#ifndef TOLQPROTOCOL_PORTABILITY_PACKAGE_ARCHIVE_H_
#define TOLQPROTOCOL_PORTABILITY_PACKAGE_ARCHIVE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

inline constexpr std::string_view kExportManifestName = "export-manifest.json";
inline constexpr std::string_view kExportManifestSchema = "tolq.export-manifest.v1";
// The Deflate level of every entry.
inline constexpr int kExportDeflateLevel = 6;

// One exported file.
struct ExportManifestFile {
  std::string path;    // "path": package-relative, "/" separators
  int64_t size = 0;    // "size"
  std::string digest;  // "digest": "sha256:" and 64 lowercase hexadecimal digits

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const ExportManifestFile&) const = default;
};

// The archive's first entry.
struct ExportManifest {
  std::string schema_version;             // "schemaVersion": kExportManifestSchema
  int64_t generation = 0;                 // "generation": the package's format generation, 1 without a marker
  std::vector<ExportManifestFile> files;  // "files": sorted by path

  static const jsonx::RecordDesc& JsonFields();
};

// Writes the archive of the package at path to archive_path through a
// ".tolqz-*" file beside it, replacing an archive there in one step.
// Errors: the root's resolution, the lock's and recovery's, the ledger's,
// "tolq: package has no committed v3 activity", the head's
// StoryDataConflict, the format marker's, "%w: %s is not a regular file and
// cannot be exported", the not-fetched error for a Git LFS pointer file,
// "tolq: export %s: %w" (a file that cannot be read, or one that changed
// between the manifest and the copy, wrapping ErrChanged()), "tolq: create
// export: %w", "tolq: finish export: %w", "tolq: sync export: %w", "tolq:
// place export: %w", the directory sync's.
base::Error ExportPackage(const base::Context& ctx, const std::string& path, const std::string& archive_path);

// Makes a new package at dest from the archive, extracted into a
// ".tolq-import-*" folder beside it (staged_target.h) that one rename
// places. Refusals, each wrapping ErrNotConform() unless said: first,
// before anything is opened or made, CheckStagedImportTarget's refusal of a
// dest that cannot hold the package and its staging (wrapping
// base::ErrNameTooLong() instead); "%w: %s" (ErrAlreadyExists(), dest;
// before the archive is opened and again before the rename); "%w: %s is not
// a package archive: %v"; "%w: a package archive begins with %s"; "%w: %s:
// %v"; "%w: %s is not a %s manifest"; "%w: the archive is generation %d and
// this reader reads generation %d" (ErrNeedsNewerReader()); then, before
// anything is made, CheckStagedImportTarget's refusal measured with the
// longest path the manifest lists (wrapping base::ErrNameTooLong()); "%w: the
// archive declares %d bytes and %s has %d bytes free"; "%w: unsafe archive
// entry %q"; "%w: archive entry %q is not a regular file or directory";
// "%w: archive entry %q is not a package format path"; "%w: archive entry
// %s is not listed once in its manifest"; "%w: the archive lacks %d file(s)
// its manifest lists"; "%w: archive entry %s: %v"; "%w: archive entry %s
// does not match its manifest"; ReadCommittedStoryData's. Input-output
// failures: "tolq: import: %w", "tolq: import %s: %w", "tolq: place import:
// %w". Every failure removes the ".tolq-import-*" directory, whatever the
// length of the paths the extraction made in it.
base::Error ImportPackage(const base::Context& ctx, const std::string& archive_path, const std::string& dest);

// Nothing when dest can hold the package that ImportPackage would make of
// the archive, with its staging: CheckStagedImportTarget(dest, kArchive),
// then the same measured with the longest path the archive's manifest
// lists. Otherwise the first refusal: the check's (wrapping
// base::ErrNameTooLong()), or ImportPackage's of an archive that does not
// open or whose manifest does not read. Reads the manifest alone and makes
// nothing, so that a caller can ask before it makes dest's parent folders.
base::Error CheckArchiveImportTarget(const std::string& archive_path, const std::string& dest);

// Whether an archive entry's path (without a directory entry's "/") is one
// that export writes: a root document, or a path below one of the five
// folders that is not the lock file, under "history/transactions" or
// clutter, and has no element that folds to ".git".
bool isPackageFormatPath(std::string_view path);

}  // namespace tolq

#endif  // TOLQPROTOCOL_PORTABILITY_PACKAGE_ARCHIVE_H_
