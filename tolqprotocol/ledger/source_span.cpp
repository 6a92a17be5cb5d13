/*
 * Binds each SourceSpan member to its JSON name in one descriptor table, which is built on the
 * first call, shared by later ones and never freed.
 */
#include "tolqprotocol/ledger/source_span.h"

#include "tolqprotocol/jsonx/jsonx.h"

namespace tolq {

const jsonx::RecordDesc& SourceSpan::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("lineNumber", &SourceSpan::line_number),
      jsonx::Field("lineText", &SourceSpan::line_text),
      jsonx::Field("startByte", &SourceSpan::start_byte),
      jsonx::Field("endByte", &SourceSpan::end_byte),
      jsonx::Field("sourcePhrase", &SourceSpan::source_phrase),
  });
  return *d;
}

}  // namespace tolq
