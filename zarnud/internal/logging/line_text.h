// Outside text made fit for one line of the daemon's error stream: a
// request's id or path, a child's output or an error quoting them. Control
// characters are written as escapes, so that a line feed in the text can
// neither end the line nor begin one that looks like the daemon's own, and
// the backslash is escaped too, so that no text's escape reads like
// another's; the text is bounded as the JSON log bounds its members.
// Printable text but the backslash and the two Unicode line separators,
// UTF-8 included, passes byte for byte.
// Pure functions, safe from any thread.
//
//   Logf("synth: scene read %s: not run", id);      // the sink applies it
//   log(logging::LogLineText("import: ... " + path));
#ifndef ZARNUD_INTERNAL_LOGGING_LINE_TEXT_H_
#define ZARNUD_INTERNAL_LOGGING_LINE_TEXT_H_

#include <string>
#include <string_view>

#include "zarnud/internal/logging/logging.h"

namespace zarnud::logging {

// s with the backslash, every C0 control character, DEL and every C1
// control written as an escape: "\\", "\n", "\r", "\t", else "\x01" ...
// "\x1f" and "\x7f"; a C1 character (U+0080 to U+009F, a line break to a
// Unicode reader or a terminal's CSI) as "\u0080" ... "\u009f", and a byte
// 0x80 to 0x9F that is no part of a UTF-8 character as "\x80" ... "\x9f";
// the line and paragraph separators U+2028 and U+2029, line breaks to a
// Unicode reader as U+0085 is, as "\u2028" and "\u2029". Every other byte
// as it is.
std::string EscapeLogControls(std::string_view s);

// EscapeLogControls(text) cut by CutLogText to max_bytes, every escape
// kept whole or not at all: one line that fits a JSON log member.
std::string LogLineText(std::string_view text, size_t max_bytes = kMaxLogTextBytes);

}  // namespace zarnud::logging

#endif  // ZARNUD_INTERNAL_LOGGING_LINE_TEXT_H_
