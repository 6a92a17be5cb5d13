/*
 * Reads, checks and raises the generation marker of a story package. The check and the raise both
 * start from readPackageFormat, which keeps three outcomes apart: an empty optional for no file,
 * an error for an unreadable or invalid one, and the decoded marker. An error ends either
 * operation, so a raise writes nothing over a marker it could not understand.
 */
#include "tolqprotocol/history/package_format.h"

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/atomic.h"
#include "tolqprotocol/store/mkdirs.h"
#include "tolqprotocol/store/storyroot.h"

namespace tolq {

// The descriptor is built on the first call and never freed, so the returned reference stays valid
// until the process ends.
const jsonx::RecordDesc& PackageFormat::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &PackageFormat::schema_version),
      jsonx::Field("generation", &PackageFormat::generation),
  });
  return *d;
}

std::optional<PackageFormat> decodePackageFormat(std::string_view bytes) {
  // Tested before parsing, so an oversized file costs no decoding: 4096 bytes still pass, 4097 do
  // not.
  if (bytes.size() > static_cast<size_t>(kMaxPackageFormatBytes)) return std::nullopt;
  PackageFormat marker;
  // Unmarshal's error is true on failure, so the field tests after it see only a marker that
  // decoded.
  if (jsonx::Unmarshal(bytes, &marker) || marker.schema_version != kPackageFormatSchema || marker.generation <= 0) {
    return std::nullopt;
  }
  return marker;
}

base::Result<std::optional<PackageFormat>> readPackageFormat(const std::string& root) {
  base::Result<std::string> bytes = base::ReadFile(base::filepath::Join({root, kPackageFormatPath}));
  if (!bytes.ok()) {
    // Only a missing file means no marker. Treating other failures alike would let an unreadable
    // package pass as generation 1.
    if (base::Is(bytes.error(), base::ErrNotExist())) return std::optional<PackageFormat>();
    return base::Errorf("tolq: read %s: %w", kPackageFormatPath, bytes.error());
  }
  std::optional<PackageFormat> marker = decodePackageFormat(*bytes);
  if (!marker) return Nonconform("%s is not a %s marker", kPackageFormatPath, kPackageFormatSchema);
  return marker;
}

base::Error checkPackageFormat(const std::string& root) {
  base::Result<std::optional<PackageFormat>> marker = readPackageFormat(root);
  if (!marker.ok()) return marker.error();
  if (marker->has_value() && (*marker)->generation > kPackageFormatGeneration) {
    return base::Errorf("%w: the package is generation %d and this reader reads generation %d", ErrNeedsNewerReader(),
                        (*marker)->generation, kPackageFormatGeneration);
  }
  return base::Error();
}

base::Error CheckPackageFormat(const std::string& path) {
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok()) return root.error();
  return checkPackageFormat(*root);
}

base::Error raisePackageFormat(const std::string& root) {
  base::Result<std::optional<PackageFormat>> marker = readPackageFormat(root);
  if (!marker.ok()) return marker.error();
  // Equality counts as done: a marker at 2 keeps its exact bytes and one at 3 is not lowered,
  // while 1 goes on to be rewritten.
  if (marker->has_value() && (*marker)->generation >= kPackageFormatGeneration) return base::Error();

  PackageFormat raised{.schema_version = std::string(kPackageFormatSchema), .generation = kPackageFormatGeneration};
  base::Result<std::string> bytes = jsonx::Marshal(raised);
  if (!bytes.ok()) return bytes.error();
  const std::string history = base::filepath::Join({root, "history"});
  // A package without a marker may lack history/ too, and the write below needs the directory in
  // place.
  if (base::Error err = makeDirectories(history, 0755)) {
    return base::Errorf("tolq: create history directory: %w", err);
  }
  return atomicWrite(base::filepath::Join({root, kPackageFormatPath}), *bytes);
}

}  // namespace tolq
