// Outside text made fit for one line of the daemon's error stream: a
// request's id or path, a child's output or an error quoting them. Control
// characters are written as escapes, so that a line feed in the text can
// neither end the line nor begin one that looks like the daemon's own, and
// the text is bounded as the JSON log bounds its members. Printable text,
// UTF-8 included, passes byte for byte. Pure functions, safe from any
// thread.
//
//   Logf("synth: scene read %s: not run", id);      // the sink applies it
//   log(logging::LogLineText("import: ... " + path));
#ifndef ZARNUD_INTERNAL_LOGGING_LINE_TEXT_H_
#define ZARNUD_INTERNAL_LOGGING_LINE_TEXT_H_

#include <string>
#include <string_view>

#include "zarnud/internal/logging/logging.h"

namespace zarnud::logging {

// s with every C0 control character and DEL written as an escape (\n, \r,
// \t, else \x01 ... \x1f, \x7f); every other byte as it is.
std::string EscapeLogControls(std::string_view s);

// EscapeLogControls(text) cut by CutLogText to max_bytes, an escape kept
// whole or not at all: one line that fits a JSON log member.
std::string LogLineText(std::string_view text, size_t max_bytes = kMaxLogTextBytes);

}  // namespace zarnud::logging

#endif  // ZARNUD_INTERNAL_LOGGING_LINE_TEXT_H_
