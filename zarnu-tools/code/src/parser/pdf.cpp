#include "zarnu-tools/code/src/parser/pdf.h"

#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/source_file.h"
#include "zarnu-tools/code/src/parser/unicode.h"
#include "zarnu-tools/code/src/pdftext/error.h"

namespace tools::parser {
namespace {

std::string_view extension(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// The offset of the first byte at which s stops being well-formed UTF-8.
size_t firstInvalidByte(std::string_view s) {
  size_t at = 0;
  while (at < s.size()) {
    char32_t rune = 0;
    size_t n = base::DecodeRune(s.substr(at), &rune);
    if (!base::ValidUTF8(s.substr(at, n))) break;
    at += n;
  }
  return at;
}

bool hasLetterOrDigit(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    char32_t rune = 0;
    at += base::DecodeRune(text.substr(at), &rune);
    if (IsLetter(rune) || IsDigit(rune)) return true;
  }
  return false;
}

}  // namespace

const base::Error& ErrPDFUnavailable() {
  static const base::Error* err = new base::Error(base::Error::New("PDF import isn't available here"));
  return *err;
}

bool IsPDFFile(std::string_view path) { return ToLower(extension(path)) == ".pdf"; }

base::Result<std::string> ExtractPDFText(const base::Context& ctx, const std::string& path,
                                         const PDFConverter& convert) {
  if (!convert) return ErrPDFUnavailable();
  base::Result<std::string> bytes = ReadScreenplayFile(path);
  if (!bytes.ok()) return bytes.error();
  base::Result<std::string> text = convert(ctx, *bytes);
  if (!text.ok()) return text.error();
  // The text becomes the package's screenplay text and is proved byte for
  // byte later; text that is not UTF-8 is refused here, where the cause is
  // still known.
  if (!base::ValidUTF8(*text)) {
    return pdftext::NewErrorWithCause(
        pdftext::kConversionFailed,
        base::Errorf("the converted text is not valid UTF-8 (at byte %d)", firstInvalidByte(*text)));
  }
  if (!hasLetterOrDigit(*text)) return pdftext::NewError(pdftext::kNoText);
  return text;
}

}  // namespace tools::parser
