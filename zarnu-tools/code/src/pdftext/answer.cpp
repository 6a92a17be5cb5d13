#include "zarnu-tools/code/src/pdftext/answer.h"

#include <charconv>
#include <optional>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/pdftext/error.h"

namespace tools::pdftext {
namespace {

// The body's JSON form. It is read like any outside JSON: names without
// regard to case, unknown members ignored.
struct BodyError {
  std::string code;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("code", &BodyError::code)});
    return *d;
  }
};

struct Body {
  std::optional<BodyError> error;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("error", &Body::error)});
    return *d;
  }
};

// The codes the service itself may name. NO_TEXT, SERVICE_UNREACHABLE and
// SERVICE_BUSY are the client's own and never taken from a body.
bool isServiceCode(std::string_view code) {
  return code == kNotAPDF || code == kTooLarge || code == kTooManyPages || code == kEncrypted ||
         code == kUnreadablePDF || code == kConversionFailed;
}

}  // namespace

int64_t ParsePages(std::string_view value) {
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (value.empty()) return 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
  }
  int64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return 0;  // out of range
  return negative ? -n : n;
}

base::Error RefusalFor(int status, std::string_view body) {
  Body parsed;
  if (!jsonx::Unmarshal(body, &parsed, jsonx::Lenient()) && parsed.error && isServiceCode(parsed.error->code)) {
    return NewError(parsed.error->code);
  }
  base::Error cause = base::Errorf("pdf2txt answered %d", status);
  if (status == 429 || status >= 500) return NewErrorWithCause(kServiceBusy, cause);
  return NewErrorWithCause(kConversionFailed, cause);
}

base::Result<Conversion> ReadAnswer(const Answer& answer) {
  if (answer.status != 200) return RefusalFor(answer.status, answer.body);
  Conversion c;
  c.text = answer.body;
  c.poppler_version = answer.poppler_version;
  c.pages = ParsePages(answer.pages);
  return c;
}

}  // namespace tools::pdftext
