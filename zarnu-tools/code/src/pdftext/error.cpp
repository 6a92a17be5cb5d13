/*
 * Turns a refusal code into the error that callers see. The code is looked up in a constant table,
 * and the text found there becomes both the message of the base::Error and the message in its
 * payload, so the two agree. Find later gets that payload back out of a wrapped error, and Refusal
 * copies it into the event written as JSON.
 */
#include "zarnu-tools/code/src/pdftext/error.h"

#include <array>
#include <utility>

namespace tools::pdftext {
namespace {

struct Row {
  std::string_view code;
  std::string_view text;
};

// A code missing here gets an empty user text. The array size must grow with each new row.
constexpr std::array<Row, 9> kTable = {{
    {kNotAPDF, "This file isn't a PDF Zarnu can read."},
    {kTooLarge,
     "This PDF is over 4 MB, which is more than Zarnu can convert. Import the screenplay as Fountain or Final Draft "
     "instead."},
    {kTooManyPages, "This PDF has more than 300 pages, which is more than Zarnu can convert."},
    {kEncrypted,
     "This PDF is password-protected, so Zarnu can't read its text. Save an unprotected copy and import that."},
    {kUnreadablePDF, "This PDF is damaged, or in a form Zarnu can't read."},
    {kNoText,
     "This PDF has no text in it, only pictures of pages, such as a scan. Zarnu needs a PDF with text, or the "
     "screenplay as Fountain or Final Draft."},
    {kConversionFailed, "Zarnu couldn't convert this PDF. Try again in a moment."},
    {kServiceUnreachable,
     "Zarnu couldn't reach its PDF conversion service. Check your internet connection and try again."},
    {kServiceBusy, "Zarnu's PDF conversion service is busy. Try again in a moment."},
}};

}  // namespace

const jsonx::RecordDesc& RefusalEvent::JsonFields() {
  // Built once on first use and never deleted, so the returned reference stays valid until the
  // process ends.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("type", &RefusalEvent::type),
      jsonx::Field("code", &RefusalEvent::code),
      jsonx::Field("message", &RefusalEvent::message),
  });
  return *d;
}

RefusalEvent Error::Refusal() const {
  RefusalEvent event;
  event.code = code;
  event.message = message;
  return event;
}

std::string_view MessageFor(std::string_view code) {
  for (const Row& row : kTable) {
    if (row.code == code) return row.text;
  }
  // Rows point to string literals, so a returned view never dangles.
  return {};
}

base::Error NewError(std::string_view code) { return NewErrorWithCause(code, base::Error()); }

base::Error NewErrorWithCause(std::string_view code, const base::Error& cause) {
  Error payload{Code(code), std::string(MessageFor(code))};
  // Copied before the payload is moved from in the return statement.
  std::string text = payload.message;
  std::vector<base::Error> causes;
  // An empty base::Error counts as no cause; NewError relies on this.
  if (cause) causes.push_back(cause);
  return base::Error::WithPayload(std::move(text), std::move(payload), std::move(causes));
}

const Error* Find(const base::Error& err) { return base::As<Error>(err); }

}  // namespace tools::pdftext
