// Source forms, reading a source file and the parse entry.
#include "zarnu-tools/code/src/parser/parse.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "base/syserror.h"
#include "zarnu-tools/code/src/parser/formats.h"

namespace tools::parser {
namespace {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/parser-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    files_.push_back(p);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

struct Line {
  LogLevel level;
  std::string message;
  std::vector<LogField> fields;
};

// Fields as "key=value" texts.
std::vector<std::string> Texts(const std::vector<LogField>& fields) {
  std::vector<std::string> out;
  for (const LogField& f : fields) {
    std::string v;
    if (const auto* s = std::get_if<std::string>(&f.value)) v = *s;
    if (const auto* i = std::get_if<int64_t>(&f.value)) v = std::to_string(*i);
    if (const auto* d = std::get_if<double>(&f.value)) v = std::to_string(*d);
    out.push_back(f.key + "=" + v);
  }
  return out;
}

TEST(FormatsTest, DetectFormat) {
  EXPECT_EQ(DetectFormat("script.FDX"), "fdx");
  EXPECT_EQ(DetectFormat("a/b.sbx"), "sbx");
  EXPECT_EQ(DetectFormat("script.txt"), "fountain");
  EXPECT_EQ(DetectFormat("script"), "fountain");
  EXPECT_EQ(DetectFormat("dir.fdx/script"), "fountain");
  EXPECT_EQ(DetectFormat("dir.fdx\\script"), "fountain");
}

TEST(FormatsTest, ToFountain) {
  std::vector<Line> lines;
  LogFunc log = [&](LogLevel level, std::string_view msg, const std::vector<LogField>& f) {
    lines.push_back({level, std::string(msg), f});
  };
  EXPECT_EQ(*ToFountain("text", "Fountain", log), "text");
  base::Result<std::string> fdx =
      ToFountain("<FinalDraft><Content><Paragraph Type=\"Character\"><Text>bob</Text></Paragraph></Content>"
                 "</FinalDraft>",
                 "FDX", log);
  ASSERT_TRUE(fdx.ok());
  EXPECT_EQ(*fdx, "BOB\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Converted FDX to Fountain");
  EXPECT_EQ(Texts(lines[0].fields), (std::vector<std::string>{"bytes=4"}));
  EXPECT_EQ(*ToFountain("<div class=\"divtype3\">bob</div>", "sbx", log), "BOB\n");
  EXPECT_EQ(lines.back().message, "Converted SBX to Fountain");

  base::Result<std::string> pdf = ToFountain("x", "pdf", log);
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error().message(), "unsupported format: pdf");
  base::Result<std::string> wrong = ToFountain("<Script/>", "fdx", log);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(),
            "FDX conversion failed: failed to parse FDX XML: expected element type <FinalDraft> but have <Script>");
  base::Result<std::string> sbx = ToFountain("<div>", "sbx", log);
  ASSERT_FALSE(sbx.ok());
  EXPECT_TRUE(sbx.error().message().starts_with("SBX conversion failed: failed to parse SBX XML: "));
}

TEST(ReadSourceTest, FormsAndRefusals) {
  TempDir dir;
  std::string fdx = dir.Write("a.fountain",
                              "<FinalDraft><Content><Paragraph Type=\"Action\"><Text>Hi.</Text></Paragraph>"
                              "</Content></FinalDraft>");
  std::vector<Line> lines;
  ParseOptions options = DefaultParseOptions();
  options.log = [&](LogLevel level, std::string_view msg, const std::vector<LogField>& f) {
    lines.push_back({level, std::string(msg), f});
  };
  options.format = "FDX";
  base::Result<std::string> text = ReadSource(base::Background(), fdx, options);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, "Hi.\n");
  EXPECT_EQ(options.source_file, fdx);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, LogLevel::kDebug);
  EXPECT_EQ(lines[0].message, "Detected input format");
  EXPECT_EQ(Texts(lines[0].fields),
            (std::vector<std::string>{"component=parser", "source_file=" + fdx, "format=FDX"}));

  ParseOptions plain;
  std::string empty = dir.Write("empty.fountain", "");
  EXPECT_EQ(*ReadSource(base::Background(), empty, plain), "");
  std::string bad = dir.Write("bad.fountain", "INT. A\n\xff\n");
  base::Result<std::string> r = ReadSource(base::Background(), bad, plain);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid UTF-8 encoding in file");
  base::Result<std::string> missing = ReadSource(base::Background(), dir.path() + "/none.fdx", plain);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("failed to read file: ")) << missing.error().message();
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist()));
}

TEST(ParseFountainTest, ConsolidationAndMappingSeams) {
  const char* text = "INT. A - DAY\n\nBOB\nHi.\n\n@Bob\nHey.\n";
  ParseOptions off = DefaultParseOptions();
  off.consolidate = false;
  base::Result<ParsedScreenplay> plain = ParseFountain(text, off);
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->consolidations.has_value());
  EXPECT_EQ(plain->characters.size(), 1u);  // "@Bob" normalises to BOB as well

  std::vector<Line> lines;
  ParseOptions options = DefaultParseOptions();
  options.source_file = "s.fountain";
  options.threshold = 0.5;
  options.distinct_pairs = {{"A", "B"}};
  options.character_mapping = {{"X", "Y"}};
  options.log = [&](LogLevel level, std::string_view msg, const std::vector<LogField>& f) {
    lines.push_back({level, std::string(msg), f});
  };
  double seen_threshold = 0;
  options.consolidate_characters = [&](ParsedScreenplay& sp, const std::vector<NamePair>& pairs, double threshold) {
    seen_threshold = threshold;
    EXPECT_EQ(pairs.size(), 1u);
    EXPECT_EQ(sp.scenes.size(), 1u);
    tolq::ConsolidationReport r;
    r.conflicts.push_back({"BOB", "BOBBY", 0.8, "levenshtein_2"});
    r.auto_merged.push_back({"BOB", "Bob", 0.95, "case_insensitive"});
    return base::Result<tolq::ConsolidationReport>(r);
  };
  options.apply_character_mapping = [](ParsedScreenplay&, const std::map<std::string, std::string>& m) {
    EXPECT_EQ(m.size(), 1u);
    return base::Result<std::vector<std::string>>(std::vector<std::string>{"unknown alias \"X\" in mapping"});
  };
  base::Result<ParsedScreenplay> sp = ParseFountain(text, options);
  ASSERT_TRUE(sp.ok());
  EXPECT_EQ(seen_threshold, 0.5);
  ASSERT_TRUE(sp->consolidations.has_value());
  EXPECT_EQ(sp->consolidations->conflicts.size(), 1u);
  EXPECT_EQ(sp->consolidations->mapping_skips, (std::vector<std::string>{"unknown alias \"X\" in mapping"}));
  std::vector<std::string> messages;
  for (const Line& l : lines) messages.push_back(l.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"Parse completed", "Character conflicts detected", "Character conflict",
                                                "Characters auto-merged", "Character mapping entries skipped",
                                                "Character mapping skip"}));
  EXPECT_EQ(Texts(lines[0].fields), (std::vector<std::string>{"component=parser", "source_file=s.fountain",
                                                              "scenes=1", "characters=1", "locations=1"}));
  EXPECT_EQ(lines[1].level, LogLevel::kWarn);
  EXPECT_EQ(Texts(lines[2].fields)[2], "name_1=BOB");
  EXPECT_EQ(lines[3].level, LogLevel::kInfo);

  options.consolidate_characters = [](ParsedScreenplay&, const std::vector<NamePair>&, double) {
    return base::Result<tolq::ConsolidationReport>(base::Error::New("boom"));
  };
  base::Result<ParsedScreenplay> failed = ParseFountain(text, options);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "character consolidation error: boom");
  options.consolidate = false;
  options.apply_character_mapping = [](ParsedScreenplay&, const std::map<std::string, std::string>&) {
    return base::Result<std::vector<std::string>>(base::Error::New("bad"));
  };
  failed = ParseFountain(text, options);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "failed to apply character mapping: bad");
}

}  // namespace
}  // namespace tools::parser
