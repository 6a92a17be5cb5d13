// Test support for the ledger: source spans cut from a line of text. For
// tests only.
#ifndef TOLQPROTOCOL_LEDGER_LEDGER_TESTING_H_
#define TOLQPROTOCOL_LEDGER_LEDGER_TESTING_H_

#include <cstdint>
#include <string>

#include "tolqprotocol/ledger/source_span.h"

namespace tolq::ledgertest {

// The span of line number line whose text is text, from byte start to byte
// end (exclusive); its phrase is that part of text.
SourceSpan Span(int64_t line, std::string text, int64_t start, int64_t end);

}  // namespace tolq::ledgertest

#endif  // TOLQPROTOCOL_LEDGER_LEDGER_TESTING_H_
