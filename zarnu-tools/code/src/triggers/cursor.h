// Trigger cursors: per consumer and per package, the newest committed change
// the consumer has handled, kept under the tool's state folder at
// cursors/<consumer>/<ProjectKey(package)>.ledger as "<seq> <change id>" with
// no newline. No file means nothing handled yet; a malformed file counts the
// same. The key is made from the path as given, so a relative and an
// absolute path to one package keep separate cursors. No locks: the later
// write wins.
//
//   base::Result<tools::triggers::Cursor> c = tools::triggers::ReadCursor(pkg, "triggers");
//   ... handle the changes after *c ...
//   tools::triggers::WriteCursor(pkg, "triggers", {42, "change_01..."});
#ifndef TOOLS_TRIGGERS_CURSOR_H_
#define TOOLS_TRIGGERS_CURSOR_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tools::triggers {

// The newest change handled: its activity sequence number and change
// identifier; {0, ""} when there is none.
struct Cursor {
  int64_t seq = 0;
  std::string change_id;
  bool operator==(const Cursor&) const = default;
};

// The cursor file's path under the state folder of the tool's home.
std::string cursorPath(const std::string& package, std::string_view consumer);

// The consumer's cursor for the package. A missing file, or content that is
// not a positive decimal number, one space and a non-empty identifier
// (after trimming), gives {0, ""}; another read failure "read cursor: %w".
base::Result<Cursor> ReadCursor(const std::string& package, std::string_view consumer);

// Makes the cursor's folder with its parents (mode 0755; failure "create
// cursor dir: %w") and rewrites the file in place (mode 0644).
base::Error WriteCursor(const std::string& package, std::string_view consumer, const Cursor& cursor);

}  // namespace tools::triggers

#endif  // TOOLS_TRIGGERS_CURSOR_H_
