// Reading the service's answers: the status table and the refusal codes.
#include "zarnu-tools/code/src/pdftext/answer.h"

#include <gtest/gtest.h>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/pdftext/error.h"

namespace tools::pdftext {
namespace {

TEST(AnswerTest, SuccessTakesBodyAndHeaders) {
  base::Result<Conversion> c = ReadAnswer({200, "12", "22.12.0", "INT. HOUSE - DAY\n"});
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->text, "INT. HOUSE - DAY\n");
  EXPECT_EQ(c->pages, 12);
  EXPECT_EQ(c->poppler_version, "22.12.0");
}

// One sign is allowed, so "-3" stays negative while "+-3" gives 0. Blanks are not trimmed. The
// twenty nines exceed the int64_t maximum of 9223372036854775807, and such a value gives 0 rather
// than the nearest limit.
TEST(AnswerTest, PageHeaderThatIsNoWholeNumberGivesZero) {
  struct Case {
    std::string header;
    int64_t pages;
  } cases[] = {{"", 0},
               {"abc", 0},
               {"7", 7},
               {"+7", 7},
               {"-3", -3},
               {"1.5", 0},
               {" 7", 0},
               {"7x", 0},
               {"+", 0},
               {"+-3", 0},
               {"99999999999999999999", 0}};
  for (const Case& c : cases) {
    base::Result<Conversion> r = ReadAnswer({200, c.header, "", "x"});
    // A page count that can't be read never turns a 200 into a refusal; the text is still
    // delivered.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->pages, c.pages) << c.header;
  }
}

// A code the service may name wins over the status: 500 with TOO_MANY_PAGES is not reported as
// busy. Otherwise the status decides, with 499 and 500 on either side of the boundary and 429 as
// the exception below it. A cause is expected exactly in the rows decided by status.
TEST(AnswerTest, StatusTable) {
  struct Case {
    int status;
    std::string body;
    std::string_view code;
    std::string cause;  // empty: no cause
  } cases[] = {
      {422, R"({"error": {"code": "ENCRYPTED"}})", kEncrypted, ""},
      {422, "", kConversionFailed, "pdf2txt answered 422"},
      {503, R"({"error": {"code": "MELTED"}})", kServiceBusy, "pdf2txt answered 503"},
      {500, R"({"error": {"code": "TOO_MANY_PAGES"}})", kTooManyPages, ""},
      {429, "slow down", kServiceBusy, "pdf2txt answered 429"},
      {499, "", kConversionFailed, "pdf2txt answered 499"},
      {404, "<html>not found</html>", kConversionFailed, "pdf2txt answered 404"},
      {301, "", kConversionFailed, "pdf2txt answered 301"},
      {400, R"({"error": {"code": "NOT_A_PDF"}})", kNotAPDF, ""},
      {413, R"({"error": {"code": "TOO_LARGE"}})", kTooLarge, ""},
      {422, R"({"error": {"code": "UNREADABLE_PDF"}, "detail": "xref"})", kUnreadablePDF, ""},
      {502, R"({"error": {"code": "CONVERSION_FAILED"}})", kConversionFailed, ""},
      // Names are matched without regard to case, as outside JSON is read.
      {422, R"({"Error": {"Code": "ENCRYPTED"}})", kEncrypted, ""},
      // The client's own codes are never taken from a body.
      {422, R"({"error": {"code": "NO_TEXT"}})", kConversionFailed, "pdf2txt answered 422"},
      {400, R"({"error": {"code": "SERVICE_BUSY"}})", kConversionFailed, "pdf2txt answered 400"},
      {503, R"({"error": {"code": "SERVICE_UNREACHABLE"}})", kServiceBusy, "pdf2txt answered 503"},
      // Bodies of another shape fall to the status.
      {422, R"({"error": "ENCRYPTED"})", kConversionFailed, "pdf2txt answered 422"},
      {422, R"({"error": null})", kConversionFailed, "pdf2txt answered 422"},
      {422, R"({"error": {"code": "encrypted"}})", kConversionFailed, "pdf2txt answered 422"},
      {422, R"({"error": {"code": "ENCRYPTED"}} trailing)", kConversionFailed, "pdf2txt answered 422"},
  };
  for (const Case& c : cases) {
    // Several rows share a status, so the trace adds the body to tell which one failed.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // The page count and version are filled in to show that they have no effect on a refusal.
    base::Result<Conversion> r = ReadAnswer({c.status, "3", "v", c.body});
    ASSERT_FALSE(r.ok());
    const Error* e = Find(r.error());
    // The checks below dereference e, so a missing Error has to end the test here.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, c.code);
    // The message depends on the code alone. The status number goes into the cause, so the text
    // meant for the user stays the same however the code was reached.
    EXPECT_EQ(e->message, MessageFor(c.code));
    EXPECT_EQ(r.error().message(), MessageFor(c.code));
    if (c.cause.empty()) {
      EXPECT_TRUE(r.error().causes().empty());
    } else {
      // The size is asserted first because the next line indexes the list.
      ASSERT_EQ(r.error().causes().size(), 1u);
      EXPECT_EQ(r.error().causes()[0].message(), c.cause);
    }
  }
}

TEST(ErrorTest, RefusalTableAndEvent) {
  EXPECT_EQ(MessageFor(kEncrypted),
            "This PDF is password-protected, so Zarnu can't read its text. Save an unprotected copy and import that.");
  // An unknown code gives an empty message, not a general one.
  EXPECT_EQ(MessageFor("BOGUS"), "");
  // Find has to see through the added context, since callers wrap a refusal on its way up.
  base::Error err = base::Wrap(NewError(kNoText), "import");
  const Error* e = Find(err);
  ASSERT_NE(e, nullptr);
  base::Result<std::string> json = jsonx::Marshal(e->Refusal());
  ASSERT_TRUE(json.ok());
  // The whole JSON text is compared, so the order of the members is fixed as well as their values.
  EXPECT_EQ(*json,
            R"({"type":"refusal","code":"NO_TEXT","message":"This PDF has no text in it, only pictures of pages, )"
            R"(such as a scan. Zarnu needs a PDF with text, or the screenplay as Fountain or Final Draft."})");
  // An error of another kind and the empty error both give null, so callers can pass Find whatever
  // error they hold.
  EXPECT_EQ(Find(base::Error::New("other")), nullptr);
  EXPECT_EQ(Find(base::Error()), nullptr);
}

}  // namespace
}  // namespace tools::pdftext
