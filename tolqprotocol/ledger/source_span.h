// SourceSpan is a place in the package's screenplay source: one line, by its
// number and its whole text, and a byte range within it together with the
// bytes of that range. Ledger runs, model decisions and proposal evidence
// point into the screenplay with it. A plain value; safe to copy and share.
#ifndef TOLQPROTOCOL_LEDGER_SOURCE_SPAN_H_
#define TOLQPROTOCOL_LEDGER_SOURCE_SPAN_H_

#include <cstdint>
#include <string>

namespace jsonx {
class RecordDesc;
}

namespace tolq {

struct SourceSpan {
  int64_t line_number = 0;    // "lineNumber": the line, counted from 1
  std::string line_text;      // "lineText": the whole line as it stands in the source
  int64_t start_byte = 0;     // "startByte": where the span starts within the line
  int64_t end_byte = 0;       // "endByte": where it ends (exclusive)
  std::string source_phrase;  // "sourcePhrase": the line's bytes from startByte to endByte

  // Every member is always written, in the order above.
  static const jsonx::RecordDesc& JsonFields();

  bool operator==(const SourceSpan&) const = default;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_LEDGER_SOURCE_SPAN_H_
