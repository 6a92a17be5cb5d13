// The PDF branch of the parse entry, with converters that stand in for the
// service.
#include "zarnu-tools/code/src/parser/pdf.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/tempdir_testing.h"
#include "zarnu-tools/code/src/parser/parse.h"
#include "zarnu-tools/code/src/pdftext/error.h"

namespace tools::parser {
namespace {

std::string writeFile(const base::ScopedTempDir& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir.path() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A converter that answers text and records what it was given.
PDFConverter answering(std::string text, std::string* seen = nullptr) {
  return [text, seen](const base::Context&, std::string_view pdf) -> base::Result<std::string> {
    if (seen) *seen = std::string(pdf);
    return text;
  };
}

TEST(PDFTest, IsPDFFile) {
  EXPECT_TRUE(IsPDFFile("scan.PDF"));
  EXPECT_TRUE(IsPDFFile("a/b/script.pdf"));
  EXPECT_TRUE(IsPDFFile("a\\script.Pdf"));
  EXPECT_FALSE(IsPDFFile("script.pdf.fountain"));
  EXPECT_FALSE(IsPDFFile("dir.pdf/script"));
  EXPECT_FALSE(IsPDFFile("pdf"));
  EXPECT_FALSE(IsPDFFile("script.pdfx"));
}

TEST(PDFTest, PDFGoesToTheConverterWhateverTheFormatSays) {
  base::ScopedTempDir dir;
  std::string path = writeFile(dir, "scan.PDF", "%PDF-1.4 bytes");
  ParseOptions options = DefaultParseOptions();
  options.format = "fdx";
  std::string seen;
  options.convert_pdf = answering("INT. HOUSE - DAY\r\n", &seen);
  std::vector<std::string> lines;
  options.log = [&](LogLevel, std::string_view msg, const std::vector<LogField>&) { lines.emplace_back(msg); };
  base::Result<std::string> text = ReadSource(base::Background(), path, options);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "INT. HOUSE - DAY\r\n");  // as it came
  EXPECT_EQ(seen, "%PDF-1.4 bytes");
  EXPECT_EQ(options.source_file, path);
  EXPECT_EQ(lines, std::vector<std::string>{"Extracted text from PDF"});
}

TEST(PDFTest, Refusals) {
  base::ScopedTempDir dir;
  std::string path = writeFile(dir, "s.pdf", "%PDF-");
  struct Case {
    const char* name;
    PDFConverter convert;
    std::string_view code;
    std::string cause;
  } cases[] = {
      {"only space and punctuation", answering(" \n\f-- ... !?\n"), pdftext::kNoText, ""},
      {"empty", answering(""), pdftext::kNoText, ""},
      {"invalid UTF-8", answering("INT. HOUSE\n\xC3(\n"), pdftext::kConversionFailed,
       "the converted text is not valid UTF-8 (at byte 11)"},
      {"invalid UTF-8 without letters", answering("\xFF"), pdftext::kConversionFailed,
       "the converted text is not valid UTF-8 (at byte 0)"},
      {"converter's own error",
       [](const base::Context&, std::string_view) -> base::Result<std::string> {
         return pdftext::NewError(pdftext::kEncrypted);
       },
       pdftext::kEncrypted, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseOptions options = DefaultParseOptions();
    options.convert_pdf = c.convert;
    base::Result<std::string> text = ReadSource(base::Background(), path, options);
    ASSERT_FALSE(text.ok());
    const pdftext::Error* e = pdftext::Find(text.error());
    ASSERT_NE(e, nullptr) << text.error().message();
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(text.error().message(), pdftext::MessageFor(c.code));
    if (!c.cause.empty()) {
      ASSERT_EQ(text.error().causes().size(), 1u);
      EXPECT_EQ(text.error().causes()[0].message(), c.cause);
    }
  }
}

TEST(PDFTest, DigitsAndLettersOfAnyScriptAreText) {
  base::ScopedTempDir dir;
  std::string path = writeFile(dir, "s.pdf", "%PDF-");
  for (const char* text : {"7", "\u0662", "\u00e9", "-- \u03a9 --"}) {
    base::Result<std::string> r = ExtractPDFText(base::Background(), path, answering(text));
    EXPECT_TRUE(r.ok()) << text;
  }
}

TEST(PDFTest, NoConverterAndUnreadableFile) {
  base::ScopedTempDir dir;
  ParseOptions options = DefaultParseOptions();
  std::string path = writeFile(dir, "s.pdf", "%PDF-");
  base::Result<std::string> text = ReadSource(base::Background(), path, options);
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(base::Is(text.error(), ErrPDFUnavailable()));
  EXPECT_EQ(text.error().message(), "PDF import isn't available here");

  options.convert_pdf = answering("x");
  text = ReadSource(base::Background(), dir.path() + "/missing.pdf", options);
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().message().starts_with("failed to read file: ")) << text.error().message();
}

}  // namespace
}  // namespace tools::parser
