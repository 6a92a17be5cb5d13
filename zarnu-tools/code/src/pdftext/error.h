// The error of every failed PDF conversion: a refusal code, the code's fixed
// text for the user and, when there is one, the failure underneath. It
// travels as a base::Error whose text is the user text and whose payload is
// an Error record, so a caller finds the code through any amount of
// wrapping. The refusal table is fixed at start-up; everything here is safe
// from several threads.
//
//   base::Error err = pdftext::NewError(pdftext::kTooLarge);
//   err.message();                                  // "This PDF is over 4 MB, ..."
//   if (const pdftext::Error* e = pdftext::Find(err)) Show(e->code);
//   jsonx::Marshal(e->Refusal());                  // {"type":"refusal","code":"TOO_LARGE",...}
#ifndef TOOLS_PDFTEXT_ERROR_H_
#define TOOLS_PDFTEXT_ERROR_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "tolqprotocol/jsonx/fields.h"

namespace tools::pdftext {

// A refusal code.
using Code = std::string;

inline constexpr std::string_view kNotAPDF = "NOT_A_PDF";
inline constexpr std::string_view kTooLarge = "TOO_LARGE";
inline constexpr std::string_view kTooManyPages = "TOO_MANY_PAGES";
inline constexpr std::string_view kEncrypted = "ENCRYPTED";
inline constexpr std::string_view kUnreadablePDF = "UNREADABLE_PDF";
inline constexpr std::string_view kNoText = "NO_TEXT";
inline constexpr std::string_view kConversionFailed = "CONVERSION_FAILED";
inline constexpr std::string_view kServiceUnreachable = "SERVICE_UNREACHABLE";
inline constexpr std::string_view kServiceBusy = "SERVICE_BUSY";

// The refusal as one JSON line: {"type":"refusal","code":...,"message":...}.
struct RefusalEvent {
  std::string type = "refusal";
  Code code;
  std::string message;

  static const jsonx::RecordDesc& JsonFields();
};

// The payload of a conversion error; its cause is the base::Error's cause.
struct Error {
  Code code;
  std::string message;  // the code's user text

  // The refusal event of this error.
  RefusalEvent Refusal() const;
};

// The user text of a code of the refusal table; empty for any other code.
std::string_view MessageFor(std::string_view code);

// The error of code with that code's text and no cause.
base::Error NewError(std::string_view code);

// The error of code with that code's text, wrapping cause.
base::Error NewErrorWithCause(std::string_view code, const base::Error& cause);

// The first conversion error in err's chain, or null.
const Error* Find(const base::Error& err);

}  // namespace tools::pdftext

#endif  // TOOLS_PDFTEXT_ERROR_H_
