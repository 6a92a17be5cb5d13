// Fuzz target: any bytes as an answer of the PDF-to-text service. The first
// two bytes give the status, the bytes up to the first line feed the
// "Zarnu-Pages" header, the rest the body. Every answer other than 200 must
// become an error of the refusal table that the service could have caused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zarnu-tools/code/src/pdftext/answer.h"
#include "zarnu-tools/code/src/pdftext/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tools::pdftext;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Answer answer;
  if (in.size() >= 2) {
    answer.status = 100 + (static_cast<unsigned char>(in[0]) * 256 + static_cast<unsigned char>(in[1])) % 500;
    in.remove_prefix(2);
  }
  size_t nl = in.find('\n');
  answer.pages = std::string(in.substr(0, nl));
  answer.body = nl == std::string_view::npos ? std::string() : std::string(in.substr(nl + 1));
  base::Result<Conversion> c = ReadAnswer(answer);
  if (answer.status == 200) {
    if (!c.ok() || c->text != answer.body) std::abort();
    return 0;
  }
  if (c.ok()) std::abort();
  const Error* e = Find(c.error());
  if (e == nullptr || MessageFor(e->code).empty() || e->message != c.error().message()) std::abort();
  if (e->code == kNoText || e->code == kServiceUnreachable) std::abort();
  if (e->code == kServiceBusy && answer.status != 429 && answer.status < 500) std::abort();
  return 0;
}
