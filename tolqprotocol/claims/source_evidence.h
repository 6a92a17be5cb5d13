// The source evidence of claims about the screenplay text: the digest of the
// screenplay bytes, the numbered lines they are cut into, and the check of a
// list of cited spans against those lines. Everything works on bytes in
// memory; stateless and safe from several threads.
//
//   if (base::Error err = tolq::ValidateSourceEvidence(fountain, hash, spans)) return err;
#ifndef TOLQPROTOCOL_CLAIMS_SOURCE_EVIDENCE_H_
#define TOLQPROTOCOL_CLAIMS_SOURCE_EVIDENCE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/ledger/source_span.h"

namespace tolq {

// "sha256:" and the 64 lowercase hexadecimal digits of SHA-256 of data.
std::string SourceDigest(std::string_view data);

// The lines of data, numbered from 1 by position: split at every LF, a final
// LF adds no empty line, one trailing CR is removed from each line. Empty
// data has no lines. The views point into data.
std::vector<std::string_view> sourceLines(std::string_view data);

// The span rules against lines (line k at index k-1), first failure in list
// order, each wrapping ErrNotConform(): no spans; a line outside the text; a
// line text that differs or is not UTF-8; bad byte bounds; a bound that
// splits a character; a phrase that differs; a span cited twice.
base::Error validateSourceSpans(const std::vector<std::string_view>& lines, const std::vector<SourceSpan>& spans);

// Checks that source_hash is SourceDigest(source), then the spans against
// the lines of source (an empty source counts as one empty line).
base::Error ValidateSourceEvidence(std::string_view source, std::string_view source_hash,
                                   const std::vector<SourceSpan>& spans);

// The single-span rule the claim records share: line number above 0, line
// text valid UTF-8, 0 <= start < end <= line length, both bounds on
// character boundaries and the phrase equal to the bytes between them.
bool validSourceSpan(std::string_view line_text, int64_t line_number, int64_t start_byte, int64_t end_byte,
                     std::string_view source_phrase);

}  // namespace tolq

#endif  // TOLQPROTOCOL_CLAIMS_SOURCE_EVIDENCE_H_
