// The PDF branch of the parse entry, with converters that stand in for the
// service.
#include "zarnu-tools/code/src/parser/pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/fileio.h"
#include "base/tempdir_testing.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/screenplay_view.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/parser/parse.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"
#include "zarnu-tools/code/src/pdftext/client.h"
#include "zarnu-tools/code/src/pdftext/error.h"
#include "zarnu-tools/code/src/pdftext/pdfwriter_testing.h"
#include "zarnu-tools/code/src/pdftext/standin_testing.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::parser {
namespace {

// Binary mode writes the bytes unchanged, so CRLF pairs and invalid UTF-8 reach the parser as
// given. The temporary stream closes at the end of its statement, so the file is complete before
// the path is returned. Writing the same name again replaces the earlier file, which
// RefusalsReachTheCaller relies on.
std::string writeFile(const base::ScopedTempDir& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir.path() + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A converter that answers text and records what it was given.
PDFConverter answering(std::string text, std::string* seen = nullptr) {
  // The lambda owns a copy of text but holds seen as a bare pointer, so the string behind seen
  // must outlive every call of the converter.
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
  // The dot here belongs to the directory; the name after the last slash is "script", which has no
  // extension. "pdf" on the next line has no dot at all, so its extension is empty too.
  EXPECT_FALSE(IsPDFFile("dir.pdf/script"));
  EXPECT_FALSE(IsPDFFile("pdf"));
  EXPECT_FALSE(IsPDFFile("script.pdfx"));
}

TEST(PDFTest, PDFGoesToTheConverterWhateverTheFormatSays) {
  base::ScopedTempDir dir;
  std::string path = writeFile(dir, "scan.PDF", "%PDF-1.4 bytes");
  ParseOptions options = DefaultParseOptions();
  // Forcing another form shows that the extension alone picks the PDF branch; the upper-case name
  // checks the case folding on the same path.
  options.format = "fdx";
  std::string seen;
  // The CRLF would expose any newline rewriting between the converter and the result of
  // ReadSource.
  options.convert_pdf = answering("INT. HOUSE - DAY\r\n", &seen);
  std::vector<std::string> lines;
  options.log = [&](LogLevel, std::string_view msg, const std::vector<LogField>&) { lines.emplace_back(msg); };
  base::Result<std::string> text = ReadSource(base::Background(), path, options);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "INT. HOUSE - DAY\r\n");  // as it came
  EXPECT_EQ(seen, "%PDF-1.4 bytes");
  // ReadSource records the path in the caller's own options, so options changes across the call.
  EXPECT_EQ(options.source_file, path);
  // Comparing the whole list also fails on an extra log line, not just on a missing one.
  EXPECT_EQ(lines, std::vector<std::string>{"Extracted text from PDF"});
}

TEST(PDFTest, Refusals) {
  base::ScopedTempDir dir;
  std::string path = writeFile(dir, "s.pdf", "%PDF-");
  // An empty cause means that causes are not checked for that row. In "INT. HOUSE\n\xC3(\n" the
  // heading takes bytes 0 to 9 and the newline byte 10, so the lead byte \xC3, which "(" cannot
  // continue, is at byte 11. The lone \xFF has no letter either, yet expects kConversionFailed:
  // the UTF-8 check runs before the search for letters and digits.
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
         // ExtractPDFText returns a converter's error as it is, so this code must come out without
         // being wrapped or replaced.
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
    // The top message is exactly the one for the code; the detail with the byte offset stays in
    // the causes and does not leak into it.
    EXPECT_EQ(text.error().message(), pdftext::MessageFor(c.code));
    if (!c.cause.empty()) {
      // This has to be fatal, because the next line indexes the first cause.
      ASSERT_EQ(text.error().causes().size(), 1u);
      EXPECT_EQ(text.error().causes()[0].message(), c.cause);
    }
  }
}

TEST(PDFTest, DigitsAndLettersOfAnyScriptAreText) {
  base::ScopedTempDir dir;
  std::string path = writeFile(dir, "s.pdf", "%PDF-");
  // An ASCII digit, an Arabic-Indic digit, an accented Latin letter and a Greek letter among
  // dashes: one such character anywhere is enough for the text to count.
  for (const char* text : {"7", "\u0662", "\u00e9", "-- \u03a9 --"}) {
    base::Result<std::string> r = ExtractPDFText(base::Background(), path, answering(text));
    EXPECT_TRUE(r.ok()) << text;
  }
}

TEST(PDFTest, NoConverterAndUnreadableFile) {
  base::ScopedTempDir dir;
  ParseOptions options = DefaultParseOptions();
  std::string path = writeFile(dir, "s.pdf", "%PDF-");
  // The file exists and can be read, so the error comes from the converter that was never set,
  // which ExtractPDFText checks before it opens the file.
  base::Result<std::string> text = ReadSource(base::Background(), path, options);
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(base::Is(text.error(), ErrPDFUnavailable()));
  EXPECT_EQ(text.error().message(), "PDF import isn't available here");

  options.convert_pdf = answering("x");
  // Now a converter is set, so the read is the step that fails. Only the prefix is compared, as
  // the rest is the wrapped cause.
  text = ReadSource(base::Background(), dir.path() + "/missing.pdf", options);
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().message().starts_with("failed to read file: ")) << text.error().message();
}

// The tool's converter, pointed at the stand-in.
PDFConverter through(const std::string& url) {
  // The URL is captured by value, so the converter stays usable after the caller's string is gone.
  // Only the text of the conversion is passed on, moved out of the local result.
  return [url](const base::Context& ctx, std::string_view pdf) -> base::Result<std::string> {
    base::Result<pdftext::Conversion> c = pdftext::ConvertAt(ctx, url, pdftext::SharedClient(), pdf);
    if (!c.ok()) return c.error();
    return std::move(c->text);
  };
}

TEST(PDFServiceTest, SampleReadsAsItsFountain) {
  pdftext::StandIn service;
  base::ScopedTempDir dir;
  std::string fountain = ReadTestFile(RepoPath("samples/the-kestrel-frequency.fountain"));
  std::string path = writeFile(dir, "kestrel.pdf", pdftext::TextPDF(fountain));

  ParseOptions options = DefaultParseOptions();
  options.convert_pdf = through(service.URL());
  base::Result<std::string> text = ReadSource(base::Background(), path, options);
  ASSERT_TRUE(text.ok()) << text.error().message();
  base::Result<ParsedScreenplay> from_pdf = ParseFountain(*text, options);
  ASSERT_TRUE(from_pdf.ok());
  base::Result<ParsedScreenplay> from_fountain = ParseFountain(fountain, options);
  ASSERT_TRUE(from_fountain.ok());

  // A differing scene count stops the test here, before the element lists are compared and print a
  // long difference.
  ASSERT_EQ(from_pdf->scenes.size(), from_fountain->scenes.size());
  EXPECT_THAT(DescribeAll(*from_pdf), ::testing::ElementsAreArray(DescribeAll(*from_fountain)));
  EXPECT_EQ(from_pdf->title, from_fountain->title);
  EXPECT_EQ(from_pdf->title_page, from_fountain->title_page);
  EXPECT_EQ(from_pdf->characters.size(), from_fountain->characters.size());
}

TEST(PDFServiceTest, RefusalsReachTheCaller) {
  pdftext::StandIn service;
  base::ScopedTempDir dir;
  const std::string scene = "INT. HOUSE - DAY\n\nRain.\n";
  base::Result<std::string> locked = pdftext::EncryptedPDF(pdftext::TextPDF(scene), "secret");
  ASSERT_TRUE(locked.ok()) << locked.error().message();
  struct Case {
    const char* name;
    std::string pdf;
    std::optional<pdftext::StandIn::Reply> reply;
    std::string_view code;
  } cases[] = {
      {"password-protected", *locked, std::nullopt, pdftext::kEncrypted},
      {"301 pages", pdftext::PicturePDF(301), std::nullopt, pdftext::kTooManyPages},
      {"pictures only", pdftext::PicturePDF(2), std::nullopt, pdftext::kNoText},
      {"invalid UTF-8", pdftext::TextPDF(scene), pdftext::StandIn::Reply{200, {}, "INT. HOUSE\n\xC0\xAF\n", false},
       pdftext::kConversionFailed},
      {"too large", std::string(pdftext::kMaxPDFBytes + 1, '%'), std::nullopt, pdftext::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) {
      service.Script(*c.reply);
    } else {
      service.Unscript();
    }
    size_t requests = service.Requests().size();
    ParseOptions options = DefaultParseOptions();
    options.convert_pdf = through(service.URL());
    base::Result<std::string> text = ReadSource(base::Background(), writeFile(dir, "s.pdf", c.pdf), options);
    ASSERT_FALSE(text.ok());
    const pdftext::Error* e = pdftext::Find(text.error());
    ASSERT_NE(e, nullptr) << text.error().message();
    EXPECT_EQ(e->code, c.code);
    // An oversized PDF is refused before anything is sent, so the count stays put; the other rows
    // send exactly one request, which also rules out a silent retry.
    EXPECT_EQ(service.Requests().size(), requests + (c.code == pdftext::kTooLarge ? 0 : 1));
  }

  // The URL is taken while the service still runs; after Stop nothing answers there, which gives
  // the unreachable case.
  std::string url = service.URL();
  service.Stop();
  ParseOptions options = DefaultParseOptions();
  options.convert_pdf = through(url);
  base::Result<std::string> text =
      ReadSource(base::Background(), writeFile(dir, "s.pdf", pdftext::TextPDF(scene)), options);
  ASSERT_FALSE(text.ok());
  ASSERT_NE(pdftext::Find(text.error()), nullptr);
  EXPECT_EQ(pdftext::Find(text.error())->code, pdftext::kServiceUnreachable);
}

// Decodes the JSON file at path into *doc; the test fails when it cannot.
template <class T>
void decodeFile(const std::string& path, T* doc) {
  // ASSERT macros return from the enclosing function, so this one must return void and hand its
  // result back through doc. A failure ends this helper but not its caller, which goes on with doc
  // as it stands.
  base::Result<std::string> data = base::ReadFile(path);
  ASSERT_TRUE(data.ok()) << path;
  ASSERT_FALSE(jsonx::Unmarshal(*data, doc, jsonx::Lenient())) << path;
}

// What a reader of a package sees of its screenplay: each scene's heading,
// text and elements, the character names, and each event with its speaker
// named by the order in which speakers first appear.
std::vector<std::string> packageView(const std::string& pkg) {
  std::vector<std::string> out;
  base::Result<tolq::Story> loaded = tolqpkg::LoadStory(pkg);
  EXPECT_TRUE(loaded.ok()) << loaded.error().message();
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded above and
  // an empty view is returned.
  if (!loaded.ok()) return out;
  const tolq::Story& story = *loaded;
  // A missing scene list reads as an empty one, and so does a missing character list below.
  for (const tolq::Scene& scene : story.scenes.value_or(std::vector<tolq::Scene>{})) {
    out.push_back("heading: " + scene.slugline);
    out.push_back("text: " + scene.text);
    for (const tolq::SceneElement& e : scene.elements) {
      out.push_back("element: " + e.text + " (" + e.parenthetical + ")" + (e.centered ? " centered" : "") +
                    (e.simultaneous ? " ^" : ""));
    }
  }
  for (const tolq::Character& c : story.characters.value_or(std::vector<tolq::Character>{})) {
    out.push_back("character: " + c.name);
  }
  // The index gives the order of the events, and each id leads to that event's own file.
  tolq::StoryIndex index;
  decodeFile(pkg + "/story/story.json", &index);
  std::map<std::string, size_t> speakers;
  for (const std::string& id : index.events) {
    tolq::Event event;
    decodeFile(pkg + "/story/event/" + id + "/event.json", &event);
    std::string speaker;
    if (!event.character_id.empty()) {
      // The size is taken before the insertion and emplace leaves an existing key alone, so a
      // speaker keeps the first number given. Events by A, B, A yield 0, 1, 0. The raw ids stay
      // out of the view, so two imports that assign different ids can still compare equal.
      speakers.emplace(event.character_id, speakers.size());
      speaker = "speaker " + std::to_string(speakers[event.character_id]);
    }
    // An event without a character has an empty speaker here, which keeps it distinct from speaker
    // 0.
    out.push_back("event: " + std::string(event.Kind()) + " " + speaker + ": " + event.text + " (" +
                  event.parenthetical + ")");
  }
  return out;
}

TEST(PDFServiceTest, PDFImportsWithTheSameHeadingsCuesAndTextsAsFountain) {
  tolq::InitLibrary();
  pdftext::StandIn service;
  base::ScopedTempDir dir;
  std::string fountain_path = RepoPath("samples/the-kestrel-frequency.fountain");
  std::string pdf_path = writeFile(dir, "kestrel.pdf", pdftext::TextPDF(ReadTestFile(fountain_path)));

  base::Result<StoryImportResult> from_fountain =
      ImportStory(base::Background(), fountain_path, dir.path() + "/fountain.tolq", std::nullopt);
  ASSERT_TRUE(from_fountain.ok()) << from_fountain.error().message();
  ParseOptions options = DefaultParseOptions();
  options.convert_pdf = through(service.URL());
  base::Result<StoryImportResult> from_pdf =
      ImportStory(base::Background(), pdf_path, dir.path() + "/pdf.tolq", options);
  ASSERT_TRUE(from_pdf.ok()) << from_pdf.error().message();
  EXPECT_EQ(from_pdf->change.kind, "import");
  EXPECT_EQ(from_pdf->change.actor, "zarnu-tools");

  std::vector<std::string> expected = packageView(dir.path() + "/fountain.tolq");
  // Two empty or nearly empty views would compare equal, so the expected one must first prove to
  // have real content.
  ASSERT_GT(expected.size(), 100u);
  EXPECT_THAT(packageView(dir.path() + "/pdf.tolq"), ::testing::ElementsAreArray(expected));
  // The package keeps the converted text as its screenplay text.
  base::Result<std::string> stored = base::ReadFile(dir.path() + "/pdf.tolq/text.fountain");
  ASSERT_TRUE(stored.ok());
  EXPECT_NE(stored->find("INT. "), std::string::npos);
  // Form feeds are page-break characters, and none may end up in the stored screenplay.
  EXPECT_EQ(stored->find('\f'), std::string::npos);
}

TEST(PDFServiceTest, ImportWithoutConverterOrTextTouchesNothing) {
  tolq::InitLibrary();
  pdftext::StandIn service;
  base::ScopedTempDir dir;
  std::string pdf_path = writeFile(dir, "scan.pdf", pdftext::PicturePDF(3));
  // The same picture-only PDF is used for both imports. Without a converter the import fails
  // before the content matters; with one, the lack of text is the reason.
  base::Result<StoryImportResult> r = ImportStory(base::Background(), pdf_path, dir.path() + "/a.tolq", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Is(r.error(), ErrPDFUnavailable())) << r.error().message();

  ParseOptions options = DefaultParseOptions();
  options.convert_pdf = through(service.URL());
  r = ImportStory(base::Background(), pdf_path, dir.path() + "/b.tolq", options);
  ASSERT_FALSE(r.ok());
  ASSERT_NE(pdftext::Find(r.error()), nullptr) << r.error().message();
  EXPECT_EQ(pdftext::Find(r.error())->code, pdftext::kNoText);
  EXPECT_EQ(r.error().message(), pdftext::MessageFor(pdftext::kNoText));
  // Failing to read the story index shows that the refused import left no story behind at the
  // target path.
  EXPECT_FALSE(base::ReadFile(dir.path() + "/b.tolq/story/story.json").ok());
}

}  // namespace
}  // namespace tools::parser
