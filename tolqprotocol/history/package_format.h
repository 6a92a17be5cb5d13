// The package format marker history/format.json: the format generation of a
// story package. Readers refuse a generation they do not read; writers raise
// the generation before they first write a structure older readers cannot
// read (snapshot delta records). This reader reads generations 1 and 2, and
// a raise writes 2; a package without a marker is generation 1 and a marker
// is never lowered. The marker is written compactly (schemaVersion, then
// generation; no white space, no final newline) with atomicWrite.
//
// No lock guards the marker: each operation reads the file and replaces it
// atomically. Safe from several threads.
//
//   if (base::Error err = tolq::CheckPackageFormat(path)) return err;  // before any claim
//   if (base::Error err = tolq::raisePackageFormat(root)) return err;  // before the first delta
#ifndef TOLQPROTOCOL_HISTORY_PACKAGE_FORMAT_H_
#define TOLQPROTOCOL_HISTORY_PACKAGE_FORMAT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The schema version of the marker.
inline constexpr std::string_view kPackageFormatSchema = "tolq.package-format.v1";
// The generation this reader reads, and that a raise writes.
inline constexpr int64_t kPackageFormatGeneration = 2;
// The marker's package-relative path.
inline constexpr std::string_view kPackageFormatPath = "history/format.json";

// The content of history/format.json.
struct PackageFormat {
  std::string schema_version;  // "schemaVersion": kPackageFormatSchema
  int64_t generation = 0;      // "generation": at least 1

  static const jsonx::RecordDesc& JsonFields();
  bool operator==(const PackageFormat&) const = default;
};

// The most bytes a marker may hold: a longer file is none.
inline constexpr int64_t kMaxPackageFormatBytes = 4096;

// The marker bytes hold, or none when they are no marker: they do not
// decode, name another schema version, a generation of 0 or less, or are
// more than kMaxPackageFormatBytes.
std::optional<PackageFormat> decodePackageFormat(std::string_view bytes);

// The marker of the package at root, or none when history/format.json does
// not exist. Errors: "tolq: read history/format.json: %w" for another read
// failure; "%w: history/format.json is not a tolq.package-format.v1 marker"
// (wrapping ErrNotConform()) for a file that does not decode, has another
// schema version or a generation of 0 or less.
base::Result<std::optional<PackageFormat>> readPackageFormat(const std::string& root);

// No error when the package at root has no marker or one below generation 3.
// A generation of 3 or more gives "%w: the package is generation %d and
// this reader reads generation %d" wrapping ErrNeedsNewerReader(), with the
// marker's generation and 2. readPackageFormat's errors are returned.
base::Error checkPackageFormat(const std::string& root);

// checkPackageFormat on the package path made absolute with every link
// resolved (resolveStoryPackageRoot's errors are returned).
base::Error CheckPackageFormat(const std::string& path);

// Raises the marker to generation 2 unless it already says 2 or more:
// creates history/ (mode 0755, with its parents; "tolq: create history
// directory: %w") and writes the marker atomically. readPackageFormat's
// errors are returned, so an invalid marker stops the raise.
base::Error raisePackageFormat(const std::string& root);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_PACKAGE_FORMAT_H_
