// The client against the local stand-in of the service: conversions, the
// service's refusals, the status table on the wire, limits, time-outs,
// cancellation and the debug line.
#include "zarnu-tools/code/src/pdftext/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "zarnu-tools/code/src/common/env_testing.h"
#include "zarnu-tools/code/src/common/logging/capture_testing.h"
#include "zarnu-tools/code/src/common/logging/logger.h"
#include "zarnu-tools/code/src/pdftext/error.h"
#include "zarnu-tools/code/src/pdftext/pdfwriter_testing.h"
#include "zarnu-tools/code/src/pdftext/standin_testing.h"

namespace tools::pdftext {
namespace {

using namespace std::chrono_literals;

// The code of a failed conversion, or "ok".
std::string outcome(const base::Result<Conversion>& r) {
  // Tests compare this single string, so a success, a refusal code and a foreign error all show up
  // readably in one EXPECT_EQ.
  if (r.ok()) return "ok";
  const Error* e = Find(r.error());
  // An error without a conversion payload yields a text that equals no code, so the comparison
  // fails and prints the stray message.
  return e ? e->code : "not a conversion error: " + r.error().message();
}

// The parentheses need escaping in a PDF string, and the blank lines and the final line feed must
// survive too, because the tests compare the text byte for byte.
const char kScene[] =
    "INT. KESTREL RADIO SHACK - NIGHT\n"
    "\n"
    "Maggie's hand finds the dial (it's cold).\n"
    "\n"
    "MAGGIE\n"
    "Say it again.\n";

TEST(ClientTest, ConvertsThroughTheService) {
  StandIn service;
  base::Result<Conversion> c = ConvertAt(base::Background(), service.URL(), SharedClient(), TextPDF(kScene));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->text, kScene);
  EXPECT_EQ(c->pages, 1);
  EXPECT_EQ(c->poppler_version, service.poppler_version());
  EXPECT_FALSE(c->poppler_version.empty());
  std::vector<StandIn::Request> seen = service.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].content_type, "application/pdf");
  EXPECT_EQ(seen[0].user_agent, "zarnu-tools/0.84.0");
  EXPECT_EQ(seen[0].authorization, "");
}

TEST(ClientTest, PageBreaksAfterBlankLinesComeBackAsBlankLines) {
  StandIn service;
  std::string text;
  for (int i = 0; i < 30; ++i) text += "LINE " + std::to_string(i) + "\n\n";
  text += "THE END\n";  // blank lines at the very end are not kept
  base::Result<Conversion> c = ConvertAt(base::Background(), service.URL(), SharedClient(), TextPDF(text, 10));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->pages, 7);
  EXPECT_EQ(c->text, text);
}

TEST(ClientTest, RefusalsOfTheService) {
  StandIn service;
  // EncryptedPDF runs the qpdf program, so the test stops at the next line on a machine where that
  // fails.
  base::Result<std::string> locked = EncryptedPDF(TextPDF(kScene), "secret");
  ASSERT_TRUE(locked.ok()) << locked.error().message();
  struct Case {
    const char* name;
    std::string pdf;
    std::string code;
  } cases[] = {
      {"password", *locked, "ENCRYPTED"},
      {"301 pages", PicturePDF(301), "TOO_MANY_PAGES"},
      {"no PDF", "Title: not a pdf\n", "NOT_A_PDF"},
      {"damaged", "%PDF-1.4\nthis is not the rest of a PDF\n", "UNREADABLE_PDF"},
      {"empty", "", "NOT_A_PDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<Conversion> r = ConvertAt(base::Background(), service.URL(), SharedClient(), c.pdf);
    EXPECT_EQ(outcome(r), c.code);
    if (!r.ok()) {
      // The user text comes from the refusal table and is the same whatever the service said.
      EXPECT_EQ(r.error().message(), MessageFor(c.code));
    }
  }
}

TEST(ClientTest, ServiceItselfRefusesMoreThanFourMebibytes) {
  StandIn service;
  StandIn::Reply reply = service.Convert("%PDF-" + std::string(kMaxPDFBytes - 4, ' '));
  EXPECT_EQ(reply.body, R"({"error":{"code":"TOO_LARGE"}})");
  base::Result<Conversion> r = ReadAnswer({reply.status, "", "", reply.body});
  EXPECT_EQ(outcome(r), "TOO_LARGE");
}

// 300 pages is the largest count accepted; the case with 301 above is refused. A PDF without text
// still converts with success, so a caller that wants NO_TEXT has to look at the returned text
// itself.
TEST(ClientTest, PagesWithoutTextAreNoRefusalOfTheService) {
  StandIn service;
  base::Result<Conversion> r = ConvertAt(base::Background(), service.URL(), SharedClient(), PicturePDF(300));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->pages, 300);
  // Holds for an empty text as well as for one made of line feeds only.
  EXPECT_EQ(r->text.find_first_not_of("\n"), std::string::npos);
}

// The rows pin the order of the rules: a known code in the body wins over the status (500 with
// TOO_MANY_PAGES), an unknown or missing code falls back to the status (503 and 429 are busy, 422
// is a failed conversion). A page header that is no number counts as 0, and header names match in
// any case. The Location of the 302 row must not be followed; the cause still names 302.
TEST(ClientTest, StatusTableOnTheWire) {
  StandIn service;
  struct Case {
    StandIn::Reply reply;
    std::string code;
    int64_t pages;
    std::string cause;
  } cases[] = {
      {{200, {}, "text", false}, "ok", 0, ""},
      {{200, {{"Zarnu-Pages", "abc"}}, "text", false}, "ok", 0, ""},
      {{200, {{"zarnu-pages", "7"}, {"Zarnu-Poppler-Version", "1.2"}}, "text", false}, "ok", 7, ""},
      {{422, {}, R"({"error": {"code": "ENCRYPTED"}})", false}, "ENCRYPTED", 0, ""},
      {{422, {}, "", false}, "CONVERSION_FAILED", 0, "pdf2txt answered 422"},
      {{503, {}, R"({"error": {"code": "OVERHEATED"}})", false}, "SERVICE_BUSY", 0, "pdf2txt answered 503"},
      {{500, {}, R"({"error": {"code": "TOO_MANY_PAGES"}})", false}, "TOO_MANY_PAGES", 0, ""},
      {{429, {}, "", false}, "SERVICE_BUSY", 0, "pdf2txt answered 429"},
      {{302, {{"Location", "http://127.0.0.1:1/v1/text"}}, "", false}, "CONVERSION_FAILED", 0, "pdf2txt answered 302"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    // A scripted reply stays in force until the next Script, and the PDF sent is then not looked
    // at, so a bare "%PDF-1.4" is enough.
    service.Script(c.reply);
    base::Result<Conversion> r = ConvertAt(base::Background(), service.URL(), SharedClient(), "%PDF-1.4");
    EXPECT_EQ(outcome(r), c.code);
    if (r.ok()) {
      EXPECT_EQ(r->text, "text");
      // Rows with an empty cause leave the cause unchecked.
      EXPECT_EQ(r->pages, c.pages);
    } else if (!c.cause.empty()) {
      // ASSERT rather than EXPECT, since the next line indexes the first cause.
      ASSERT_EQ(r.error().causes().size(), 1u);
      EXPECT_EQ(r.error().causes()[0].message(), c.cause);
    }
  }
}

TEST(ClientTest, FourMebibytesAreSentAndOneByteMoreIsNot) {
  StandIn service;
  service.Script({200, {}, "ok", false});
  // The bytes are no PDF at all; the scripted answer makes size the only thing that matters here.
  std::string pdf(kMaxPDFBytes, 'x');
  EXPECT_EQ(outcome(ConvertAt(base::Background(), service.URL(), SharedClient(), pdf)), "ok");
  ASSERT_EQ(service.Requests().size(), 1u);
  EXPECT_EQ(service.Requests()[0].body_bytes, kMaxPDFBytes);

  pdf.push_back('x');
  EXPECT_EQ(outcome(ConvertAt(base::Background(), service.URL(), SharedClient(), pdf)), "TOO_LARGE");
  EXPECT_EQ(service.Requests().size(), 1u);  // no request
}

TEST(ClientTest, AnswerBodyIsCappedAt32MiB) {
  StandIn service;
  service.Script({200, {}, std::string(kMaxAnswerBytes, 'a'), false});
  base::Result<Conversion> r = ConvertAt(base::Background(), service.URL(), SharedClient(), "%PDF-");
  ASSERT_EQ(outcome(r), "ok");
  EXPECT_EQ(r->text.size(), kMaxAnswerBytes);

  // One byte past the cap turns a 200 into a failure instead of a shortened text.
  service.Script({200, {}, std::string(kMaxAnswerBytes + 1, 'a'), false});
  r = ConvertAt(base::Background(), service.URL(), SharedClient(), "%PDF-");
  ASSERT_EQ(outcome(r), "CONVERSION_FAILED");
  ASSERT_EQ(r.error().causes().size(), 1u);
  EXPECT_EQ(r.error().causes()[0].message(), "pdf2txt answer is longer than 33554432 bytes");
}

TEST(ClientTest, StoppedServiceIsUnreachable) {
  StandIn service;
  std::string url = service.URL();
  service.Stop();
  base::Result<Conversion> r = ConvertAt(base::Background(), url, SharedClient(), "%PDF-");
  EXPECT_EQ(outcome(r), "SERVICE_UNREACHABLE");
  EXPECT_EQ(r.error().message(), MessageFor(kServiceUnreachable));
}

TEST(ClientTest, StalledAnswerEndsAtTheClientsDeadline) {
  StandIn service;
  service.Script({200, {}, "", true});
  Client impatient(300ms);
  base::Result<Conversion> r = ConvertAt(base::Background(), service.URL(), impatient, "%PDF-");
  EXPECT_EQ(outcome(r), "SERVICE_UNREACHABLE");
  EXPECT_TRUE(base::Is(r.error(), base::ErrDeadlineExceeded())) << r.error().causes()[0].message();
}

TEST(ClientTest, SharedClientAllowsThirtySecondsAndServesSeveralThreads) {
  EXPECT_EQ(SharedClient().timeout(), std::chrono::milliseconds(30000));
  StandIn service;
  // Convert takes its endpoint from ServiceURL(), which reads this variable in each thread.
  common::ScopedEnv env("ZARNU_PDF2TXT_URL", service.URL().c_str());  // set before the threads start
  std::vector<std::string> texts(4);
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = "INT. ROOM " + std::to_string(i) + " - DAY\n";
  // Sized before the threads start: each thread writes only its own element and nothing
  // reallocates, so no lock is needed.
  std::vector<std::string> got(texts.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < texts.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; what is captured by
    // reference outlives the threads through the joins below.
    threads.emplace_back([&, i] {
      base::Result<Conversion> c = Convert(base::Background(), TextPDF(texts[i]));
      // A failed conversion stores its code, so the final comparison shows which thread failed and
      // why.
      got[i] = c.ok() ? c->text : outcome(c);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(got, texts);
}

TEST(ClientTest, ContextEndsTheExchange) {
  StandIn service;
  service.Script({200, {}, "", true});

  // A deadline of the context shorter than the client's.
  auto [short_ctx, cancel_short] = base::WithTimeout(base::Background(), 300ms);
  base::Result<Conversion> r = ConvertAt(short_ctx, service.URL(), SharedClient(), "%PDF-");
  // The result is already in hand, so cancelling now cannot change the deadline error checked
  // below.
  cancel_short();
  EXPECT_EQ(outcome(r), "SERVICE_UNREACHABLE");
  EXPECT_TRUE(base::Is(r.error(), base::ErrDeadlineExceeded()));

  // A cancellation while the service holds the answer.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // The init-capture gives the thread its own copy of the structured binding.
  std::thread canceller([&, cancel = cancel] {
    // The deadline part above has already sent request 1, so waiting for 2 means that this
    // exchange has reached the service before it is cancelled. If it does not arrive within 10
    // seconds nothing is cancelled and the ErrCanceled check fails.
    if (service.WaitRequests(2, 10s)) cancel();
  });
  r = ConvertAt(ctx, service.URL(), SharedClient(), "%PDF-");
  canceller.join();
  EXPECT_EQ(outcome(r), "SERVICE_UNREACHABLE");
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled()));

  // An ended context sends nothing.
  r = ConvertAt(ctx, service.URL(), SharedClient(), "%PDF-");
  EXPECT_EQ(outcome(r), "SERVICE_UNREACHABLE");
  // Still the two requests from above: the context cancelled before the call kept the third from
  // being sent.
  EXPECT_EQ(service.Requests().size(), 2u);
}

TEST(ClientTest, ServiceURLFromTheEnvironment) {
  {
    // An unset variable and, below, an empty one must both lead to the built-in endpoint.
    common::ScopedEnv env("ZARNU_PDF2TXT_URL", nullptr);
    EXPECT_EQ(ServiceURL(), DefaultEndpoint());
  }
  {
    common::ScopedEnv env("ZARNU_PDF2TXT_URL", "");
    EXPECT_EQ(ServiceURL(), DefaultEndpoint());
  }
  // Only scheme and path are checked, so the host can change with the build.
  EXPECT_TRUE(DefaultEndpoint().starts_with("https://"));
  EXPECT_TRUE(DefaultEndpoint().ends_with("/v1/text"));

  StandIn service;
  common::ScopedEnv env("ZARNU_PDF2TXT_URL", service.URL().c_str());
  EXPECT_EQ(ServiceURL(), service.URL());
  base::Result<Conversion> c = Convert(base::Background(), TextPDF(kScene));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->text, kScene);
}

TEST(ClientTest, EveryConversionLogsOneDebugLine) {
  auto out = std::make_shared<logging::CaptureWriter>();
  // This changes the default logger of the whole process, which the later tests share.
  logging::ConfigureDefault(out, "debug", "json", "", false, false);
  StandIn service;
  base::Result<Conversion> ok = ConvertAt(base::Background(), service.URL(), SharedClient(), TextPDF(kScene));
  service.Script({422, {}, R"({"error":{"code":"ENCRYPTED"}})", false});
  base::Result<Conversion> refused = ConvertAt(base::Background(), service.URL(), SharedClient(), "%PDF-");
  base::Result<Conversion> large =
      ConvertAt(base::Background(), service.URL(), SharedClient(), std::string(kMaxPDFBytes + 1, 'x'));
  // Restored before the first ASSERT, which would otherwise leave the test early with the capture
  // still installed.
  logging::ConfigureDefault(nullptr, "info", "text", "", true, false);

  std::vector<std::string> lines = out->Writes();
  ASSERT_EQ(lines.size(), 2u);  // none for the PDF refused before a request
  // The latency differs from run to run, so each line is compared from its start and from its end,
  // with only the number left open between them.
  std::string prefix = R"({"level":"debug","msg":"PDF conversion","component":"pdftext","outcome":")";
  EXPECT_TRUE(lines[0].starts_with(prefix + "ok\",\"latency_ms\":")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(",\"poppler_version\":\"" + service.poppler_version() + "\"}\n")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with(prefix + "ENCRYPTED\",\"latency_ms\":")) << lines[1];
  // The scripted refusal carries no version header, and the field is then logged empty rather than
  // left out.
  EXPECT_TRUE(lines[1].ends_with(",\"poppler_version\":\"\"}\n")) << lines[1];
}

}  // namespace
}  // namespace tools::pdftext
