// Reading the PDF-to-text service's answer: an answer 200 is the text with
// its page count and library version; any other status is a refusal, named
// by the service's JSON body {"error":{"code":CODE}} when CODE is one the
// service may name, else decided by the status. Stateless and safe from
// several threads.
//
//   pdftext::Answer a{422, "", "", R"({"error":{"code":"ENCRYPTED"}})"};
//   pdftext::ReadAnswer(a).error();   // the ENCRYPTED error
#ifndef TOOLS_PDFTEXT_ANSWER_H_
#define TOOLS_PDFTEXT_ANSWER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tools::pdftext {

// One answer of the service as it arrived.
struct Answer {
  int status = 0;
  std::string pages;            // the "Zarnu-Pages" header, empty when absent
  std::string poppler_version;  // the "Zarnu-Poppler-Version" header
  std::string body;
};

// A successful conversion.
struct Conversion {
  std::string text;             // the body, unchanged
  std::string poppler_version;  // may be empty
  int64_t pages = 0;            // 0 when not reported or not a whole number
};

// The conversion of an answer 200, or the error of any other answer.
base::Result<Conversion> ReadAnswer(const Answer& answer);

// The refusal of an answer that is not 200: the code named by the body when
// it is one the service names ("NOT_A_PDF", "TOO_LARGE", "TOO_MANY_PAGES",
// "ENCRYPTED", "UNREADABLE_PDF", "CONVERSION_FAILED"), else "SERVICE_BUSY"
// for 429 and 500 and above and "CONVERSION_FAILED" for the rest, both
// wrapping "pdf2txt answered <status>".
base::Error RefusalFor(int status, std::string_view body);

// The page count of a "Zarnu-Pages" value: a whole decimal number with an
// optional sign; 0 for anything else.
int64_t ParsePages(std::string_view value);

}  // namespace tools::pdftext

#endif  // TOOLS_PDFTEXT_ANSWER_H_
