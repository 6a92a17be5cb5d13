// The client of the PDF-to-text service. Convert posts a PDF to the
// service and returns its text, or an error of the refusal table (error.h)
// for every way the conversion can fail. A PDF of more than 4 MiB is refused
// here without a request; an answer body of more than 32 MiB is refused
// without reading on. Every conversion that sends a request logs one debug
// line "PDF conversion" on the tool's default logger. Convert, ConvertAt
// and a Client are safe from several threads.
//
//   base::Result<pdftext::Conversion> c = pdftext::Convert(ctx, pdf_bytes);
//   if (!c.ok()) Show(pdftext::Find(c.error())->message);
//   UseText(c->text);
#ifndef TOOLS_PDFTEXT_CLIENT_H_
#define TOOLS_PDFTEXT_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/pdftext/answer.h"

namespace tools::pdftext {

// The largest PDF sent: 4 MiB.
inline constexpr size_t kMaxPDFBytes = 4194304;
// The longest answer body read: 32 MiB.
inline constexpr size_t kMaxAnswerBytes = 32 << 20;
// The User-Agent of every request.
inline constexpr std::string_view kUserAgent = "zarnu-tools/0.84.0";

// An HTTP client for the service: one POST per call, ended by its total
// time-out, the context's deadline or the context's cancellation, whichever
// comes first. It speaks http and https only and follows no redirect (an
// answer 3xx is a refusal like any other). Every failure it returns is
// already a conversion error.
class Client {
 public:
  explicit Client(std::chrono::milliseconds timeout);

  // The total time-out of one exchange.
  std::chrono::milliseconds timeout() const { return timeout_; }

  // Posts pdf to url with the service's headers and returns the whole
  // answer. SERVICE_UNREACHABLE when no whole answer arrived (the cause
  // wraps base::ErrDeadlineExceeded() for a time-out and the context's
  // error for a cancellation); CONVERSION_FAILED for a body longer than
  // kMaxAnswerBytes.
  base::Result<Answer> Post(const base::Context& ctx, const std::string& url, std::string_view pdf) const;

 private:
  std::chrono::milliseconds timeout_;
};

// The process's client, shared by all conversions: a total time-out of 30
// seconds.
const Client& SharedClient();

// The endpoint of the hosted service, fixed when the tool is built.
std::string DefaultEndpoint();

// ZARNU_PDF2TXT_URL when it is set and not empty, else DefaultEndpoint().
std::string ServiceURL();

// Converts pdf through ServiceURL() with the shared client.
base::Result<Conversion> Convert(const base::Context& ctx, std::string_view pdf);

// Converts pdf through the given endpoint and client.
base::Result<Conversion> ConvertAt(const base::Context& ctx, const std::string& endpoint, const Client& client,
                                   std::string_view pdf);

}  // namespace tools::pdftext

#endif  // TOOLS_PDFTEXT_CLIENT_H_
