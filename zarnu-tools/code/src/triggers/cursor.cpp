/*
 * Keeps a consumer's position in a package's changes as one line of text in a file of its own.
 * ReadCursor and WriteCursor both go through cursorPath, so they agree on the file, and ReadCursor
 * turns absent or malformed text into the empty cursor instead of an error.
 */
#include "zarnu-tools/code/src/triggers/cursor.h"

#include <charconv>

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/store/mkdirs.h"
#include "zarnu-tools/code/src/common/home.h"
#include "zarnu-tools/code/src/triggers/inplace.h"

namespace tools::triggers {

std::string cursorPath(const std::string& package, std::string_view consumer) {
  return base::filepath::Join({common::ZarnuStateDir(), "cursors", consumer, common::ProjectKey(package) + ".ledger"});
}

base::Result<Cursor> ReadCursor(const std::string& package, std::string_view consumer) {
  base::Result<std::string> text = base::ReadFile(cursorPath(package, consumer));
  if (!text.ok()) {
    if (base::Is(text.error(), base::ErrNotExist())) return Cursor{};
    return base::Errorf("read cursor: %w", text.error());
  }
  std::string_view content = base::TrimWhiteSpace(*text);
  // Only the first space separates, so "7 change_X extra" gives the id "change_X extra".
  size_t space = content.find(' ');
  if (space == std::string_view::npos) return Cursor{};
  std::string_view number = content.substr(0, space);
  std::string_view id = content.substr(space + 1);
  int64_t seq = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seq);
  // from_chars stops at the first non-digit, so the end check rejects "7x"; a number too large for
  // int64_t sets ec.
  if (ec != std::errc() || end != number.data() + number.size() || seq <= 0 || id.empty()) return Cursor{};
  return Cursor{seq, std::string(id)};
}

base::Error WriteCursor(const std::string& package, std::string_view consumer, const Cursor& cursor) {
  const std::string path = cursorPath(package, consumer);
  // writeInPlace creates the file but not its folders.
  if (base::Error err = tolq::makeDirectories(base::filepath::Dir(path), 0755)) {
    return base::Errorf("create cursor dir: %w", err);
  }
  return writeInPlace(path, base::Sprintf("%d %s", cursor.seq, cursor.change_id));
}

}  // namespace tools::triggers
