/*
 * Splits screenplay text into lines and checks that cited spans quote it byte for byte.
 * ValidateSourceEvidence compares the digest, cuts the lines and hands them to
 * validateSourceSpans, which callers holding prepared lines may call directly. validSourceSpan
 * checks one span against its own line text, without the source.
 */
#include "tolqprotocol/claims/source_evidence.h"

#include <set>
#include <tuple>

#include "base/sha256.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"

namespace tolq {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. In C3 A9, the second byte masked with C0 gives
// 80, so no character starts there.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether [start, end) is a non-empty range of text on character boundaries.
bool boundsOnCharacters(std::string_view text, int64_t start, int64_t end) {
  int64_t n = static_cast<int64_t>(text.size());
  if (start < 0 || end > n || start >= end) return false;
  if (continuationByte(text[start])) return false;
  // An end at the text's length has no byte to inspect, so it is tested first. For bytes C3 A9 21,
  // the range 0 to 2 passes and 0 to 1 is refused.
  return end == n || !continuationByte(text[end]);
}

}  // namespace

std::string SourceDigest(std::string_view data) { return base::DigestText(data); }

// The views point into data, which must outlive them. A final newline adds no empty line, so
// "a\r\nb\n" gives "a" and "b", and empty data gives no lines. One CR before the newline is
// dropped.
std::vector<std::string_view> sourceLines(std::string_view data) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t lf = data.find('\n', start);
    size_t end = lf == std::string_view::npos ? data.size() : lf;
    std::string_view line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

base::Error validateSourceSpans(const std::vector<std::string_view>& lines, const std::vector<SourceSpan>& spans) {
  if (spans.empty()) return Nonconform("source evidence has no spans");
  std::set<std::tuple<int64_t, int64_t, int64_t>> seen;
  for (const SourceSpan& s : spans) {
    int64_t n = s.line_number;
    if (n < 1 || n > static_cast<int64_t>(lines.size())) {
      return Nonconform("source line %d is outside the Fountain text", n);
    }
    std::string_view line = lines[n - 1];
    if (!base::ValidUTF8(line) || s.line_text != line) {
      return Nonconform("source line %d does not match Fountain bytes", n);
    }
    int64_t len = static_cast<int64_t>(line.size());
    // Tested apart from the character check below, so that bad bounds and a split character get
    // different messages.
    if (s.start_byte < 0 || s.end_byte > len || s.start_byte >= s.end_byte) {
      return Nonconform("source span on line %d has invalid byte bounds", n);
    }
    if (!boundsOnCharacters(line, s.start_byte, s.end_byte)) {
      return Nonconform("source span on line %d splits a UTF-8 rune", n);
    }
    if (s.source_phrase != line.substr(s.start_byte, s.end_byte - s.start_byte)) {
      return Nonconform("source phrase on line %d does not match its byte span", n);
    }
    // Line and byte range identify a span. Overlapping spans such as 0 to 4 and 2 to 6 are
    // accepted; an exact repeat is not.
    if (!seen.insert({n, s.start_byte, s.end_byte}).second) {
      return Nonconform("duplicate source span on line %d", n);
    }
  }
  return base::Error();
}

base::Error ValidateSourceEvidence(std::string_view source, std::string_view source_hash,
                                   const std::vector<SourceSpan>& spans) {
  if (source_hash != SourceDigest(source)) return Nonconform("source hash does not match Fountain bytes");
  std::vector<std::string_view> lines = sourceLines(source);
  if (source.empty()) lines.push_back(std::string_view());
  return validateSourceSpans(lines, spans);
}

bool validSourceSpan(std::string_view line_text, int64_t line_number, int64_t start_byte, int64_t end_byte,
                     std::string_view source_phrase) {
  if (line_number <= 0 || !base::ValidUTF8(line_text)) return false;
  if (!boundsOnCharacters(line_text, start_byte, end_byte)) return false;
  return source_phrase == line_text.substr(start_byte, end_byte - start_byte);
}

}  // namespace tolq
