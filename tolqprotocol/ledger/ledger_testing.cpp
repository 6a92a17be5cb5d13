/*
 * Builds a SourceSpan from one line of text, copying the phrase out before the text itself is
 * moved into the result.
 */
#include "tolqprotocol/ledger/ledger_testing.h"

#include <utility>

namespace tolq::ledgertest {

SourceSpan Span(int64_t line, std::string text, int64_t start, int64_t end) {
  std::string phrase = text.substr(start, end - start);
  return {.line_number = line,
          .line_text = std::move(text),
          .start_byte = start,
          .end_byte = end,
          .source_phrase = std::move(phrase)};
}

}  // namespace tolq::ledgertest
