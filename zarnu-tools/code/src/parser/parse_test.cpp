// Source forms, reading a source file and the parse entry.
#include "zarnu-tools/code/src/parser/parse.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "base/syserror.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/formats.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::parser {
namespace {

// A directory of its own for one test, removed with its files when the object goes out of scope,
// also after a failed ASSERT.
class TempDir {
 public:
  TempDir() {
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/parser-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    // rmdir removes only an empty directory, so each file written must be unlinked first. A file
    // created there by other means than Write would leave the directory behind.
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string p = path_ + "/" + name;
    // Binary mode keeps carriage returns and line feeds exactly as given. The temporary stream
    // closes at the end of the statement, so the bytes are in the file before the path is
    // returned.
    std::ofstream(p, std::ios::binary) << bytes;
    files_.push_back(p);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// A log line as captured by the tests. It owns its message because the string_view handed to a
// LogFunc need not outlive the call.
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
    // The variant holds one alternative, so exactly one of the three checks sets v. std::to_string
    // writes a double with six decimals: 0.8 becomes "0.800000".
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
  // Any extension other than the known ones, or none at all, falls back to Fountain.
  EXPECT_EQ(DetectFormat("script.txt"), "fountain");
  EXPECT_EQ(DetectFormat("script"), "fountain");
  // Only the last path component counts, and a backslash separates components as a slash does; a
  // directory called dir.fdx must not decide the form.
  EXPECT_EQ(DetectFormat("dir.fdx/script"), "fountain");
  EXPECT_EQ(DetectFormat("dir.fdx\\script"), "fountain");
}

TEST(FormatsTest, ToFountain) {
  std::vector<Line> lines;
  LogFunc log = [&](LogLevel level, std::string_view msg, const std::vector<LogField>& f) {
    lines.push_back({level, std::string(msg), f});
  };
  // The form name is matched in any case, and Fountain text comes back unchanged.
  EXPECT_EQ(*ToFountain("text", "Fountain", log), "text");
  base::Result<std::string> fdx = ToFountain(
      "<FinalDraft><Content><Paragraph Type=\"Character\"><Text>bob</Text></Paragraph></Content>"
      "</FinalDraft>",
      "FDX", log);
  ASSERT_TRUE(fdx.ok());
  EXPECT_EQ(*fdx, "BOB\n");
  // One line after two conversions: passing Fountain text through logs nothing. Its bytes=4 is the
  // size of the output "BOB\n", not of the XML.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Converted FDX to Fountain");
  EXPECT_EQ(Texts(lines[0].fields), (std::vector<std::string>{"bytes=4"}));
  EXPECT_EQ(*ToFountain("<div class=\"divtype3\">bob</div>", "sbx", log), "BOB\n");
  EXPECT_EQ(lines.back().message, "Converted SBX to Fountain");

  // PDF is no form for this function; ReadSource sends such files to the PDF converter before it
  // gets here.
  base::Result<std::string> pdf = ToFountain("x", "pdf", log);
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error().message(), "unsupported format: pdf");
  base::Result<std::string> wrong = ToFountain("<Script/>", "fdx", log);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(),
            "FDX conversion failed: failed to parse FDX XML: expected element type <FinalDraft> but have <Script>");
  // Only the start of the message is compared, since the rest is the wording of the XML reader.
  base::Result<std::string> sbx = ToFountain("<div>", "sbx", log);
  ASSERT_FALSE(sbx.ok());
  EXPECT_TRUE(sbx.error().message().starts_with("SBX conversion failed: failed to parse SBX XML: "));
}

TEST(ReadSourceTest, FormsAndRefusals) {
  TempDir dir;
  // FDX content under a Fountain file name: the text can only come out converted if the forced
  // format wins over the extension.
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
  // One line for the detected form and one for the conversion. The form is logged as the caller
  // wrote it, "FDX", not in lower case.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, LogLevel::kDebug);
  EXPECT_EQ(lines[0].message, "Detected input format");
  EXPECT_EQ(Texts(lines[0].fields), (std::vector<std::string>{"component=parser", "source_file=" + fdx, "format=FDX"}));

  // Has no log function, so these calls also run with logging discarded. Reusing it is fine
  // because ReadSource sets source_file and stated_types afresh each time.
  ParseOptions plain;
  std::string empty = dir.Write("empty.fountain", "");
  // An empty file is a valid source, not an error.
  EXPECT_EQ(*ReadSource(base::Background(), empty, plain), "");
  // The byte 0xFF never occurs in valid UTF-8.
  std::string bad = dir.Write("bad.fountain", "INT. A\n\xff\n");
  base::Result<std::string> r = ReadSource(base::Background(), bad, plain);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid UTF-8 encoding in file");
  base::Result<std::string> missing = ReadSource(base::Background(), dir.path() + "/none.fdx", plain);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with("failed to read file: ")) << missing.error().message();
  // The cause stays reachable through the added prefix, so callers can tell a missing file from
  // other read errors.
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist()));
}

// The lines of a stored Fountain text as the scene source map counts them:
// split at line feeds, a final empty piece dropped, one trailing carriage
// return removed from each line.
std::vector<std::string> StoredLines(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // For "A\r\nB" the first line feed is at 2, giving "A" without its carriage return; pos becomes
  // 3, the rest gives "B", and pos 5 is past the size of 4. A text ending in a line feed leaves
  // pos equal to the size, so no empty last line is added, while empty lines in between are kept.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    pos = end + 1;
  }
  return out;
}

// Files as editors and other programs write them: what the import stores,
// what it parses, and that each heading sits on its line of the stored text.
TEST(ReadAndParseTest, SourcesFromOtherEditors) {
  // One source file and everything expected of it. The extension of file matters, because the
  // options leave the format empty and the name decides the form.
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    std::string stored;                 // the Fountain text ReadSource returns
    std::vector<std::string> elements;  // DescribeAll of the parse
    std::vector<std::string> scenes;    // "type|location|time" of each scene
    std::string title;
    std::map<std::string, std::string> page;
  };
  // In the two-mark case the second mark stays joined to "INT.", so the heading gets no type and
  // its location becomes the mark plus "INT. A". In the mixed case one line feed is enough to keep
  // the carriage returns; no empty line then stands before NELL, which is expected as action, not
  // as a cue. In the FDX case the stored text carries the markers "@", "!" and ">", so that
  // capitals such as "THE LAMP" keep the type the source gave them.
  const Case cases[] = {
      {"a byte-order mark before a heading",
       "garage.fountain",
       "\xEF\xBB\xBFINT. GARAGE - NIGHT",
       "INT. GARAGE - NIGHT",
       {"heading: INT. GARAGE - NIGHT"},
       {"INT|GARAGE|NIGHT"},
       "Untitled",
       {}},
      {"a byte-order mark before the title page",
       "salt.fountain",
       "\xEF\xBB\xBFTitle: Salt Road\nAuthor: Ana\n\nINT. ROAD - DAY\n",
       "Title: Salt Road\nAuthor: Ana\n\nINT. ROAD - DAY\n",
       {"heading: INT. ROAD - DAY"},
       {"INT|ROAD|DAY"},
       "Salt Road",
       {{"author", "Ana"}}},
      {"only the first byte-order mark goes",
       "two.fountain",
       "\xEF\xBB\xBF\xEF\xBB\xBFINT. A - DAY\n",
       "\xEF\xBB\xBFINT. A - DAY\n",
       {"heading: \xEF\xBB\xBFINT. A - DAY"},
       {"|\xEF\xBB\xBFINT. A|DAY"},
       "Untitled",
       {}},
      {"lines ended by carriage returns alone",
       "attic.fountain",
       "INT. ATTIC - DAY\r\rDust everywhere.\r\rNELL\rHello?\r",
       "INT. ATTIC - DAY\n\nDust everywhere.\n\nNELL\nHello?\n",
       {"heading: INT. ATTIC - DAY", "action: Dust everywhere.", "cue[NELL]: NELL", "dialogue[NELL]: Hello?"},
       {"INT|ATTIC|DAY"},
       "Untitled",
       {}},
      {"a text with line feeds keeps its carriage returns",
       "mixed.fountain",
       "INT. ATTIC - DAY\r\n\rNELL\nHello?\n",
       "INT. ATTIC - DAY\r\n\rNELL\nHello?\n",
       {"heading: INT. ATTIC - DAY", "action: NELL", "action: Hello?"},
       {"INT|ATTIC|DAY"},
       "Untitled",
       {}},
      {"a byte-order mark and carriage returns together",
       "both.fountain",
       "\xEF\xBB\xBFTitle: Salt Road\r\rEXT. QUARRY - NIGHT\r",
       "Title: Salt Road\n\nEXT. QUARRY - NIGHT\n",
       {"heading: EXT. QUARRY - NIGHT"},
       {"EXT|QUARRY|NIGHT"},
       "Salt Road",
       {}},
      {"one quarry with and without the full stop",
       "quarry.fountain",
       "EXT - QUARRY - NIGHT\n\nEXT. QUARRY - NIGHT\n",
       "EXT - QUARRY - NIGHT\n\nEXT. QUARRY - NIGHT\n",
       {"heading: EXT - QUARRY - NIGHT", "heading: EXT. QUARRY - NIGHT"},
       {"EXT|QUARRY|NIGHT", "EXT|QUARRY|NIGHT"},
       "Untitled",
       {}},
      {"a heading with a clock time on the first line",
       "docks.fountain",
       "EXT. DOCKS - 4:30 AM\n\nFog.\n",
       "EXT. DOCKS - 4:30 AM\n\nFog.\n",
       {"heading: EXT. DOCKS - 4:30 AM", "action: Fog."},
       {"EXT|DOCKS|4:30 AM"},
       "Untitled",
       {}},
      {"FDX with a byte-order mark and types the Fountain rules would misread",
       "otto.fdx",
       "\xEF\xBB\xBF<FinalDraft><Content><Paragraph Type=\"Scene Heading\"><Text>INT. A - DAY</Text></Paragraph>"
       "<Paragraph Type=\"Character\"><Text>OTTO</Text></Paragraph>"
       "<Paragraph Type=\"Dialogue\"><Text>NOT AGAIN.</Text></Paragraph>"
       "<Paragraph Type=\"Action\"><Text>THE LAMP\n</Text><Text>turns slowly over the water.</Text></Paragraph>"
       "<Paragraph Type=\"Transition\"><Text>FADE OUT.</Text></Paragraph>"
       "<Paragraph Type=\"Transition\"><Text>INTERCUT WITH</Text></Paragraph></Content></FinalDraft>",
       "INT. A - DAY\n\n@OTTO\nNOT AGAIN.\n\n!THE LAMP\nturns slowly over the water.\n\n> FADE OUT.\n\n"
       "> INTERCUT WITH\n",
       {"heading: INT. A - DAY", "cue[OTTO]: @OTTO", "dialogue[OTTO]: NOT AGAIN.", "action: THE LAMP",
        "action: turns slowly over the water.", "transition: FADE OUT.", "transition: INTERCUT WITH"},
       {"INT|A|DAY"},
       "Untitled",
       {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // Fresh for each case, then used for both calls, as an import does: ReadSource leaves the
    // stated types in it and ParseFountain receives them.
    ParseOptions options = DefaultParseOptions();
    base::Result<std::string> text = ReadSource(base::Background(), dir.Write(c.file, c.bytes), options);
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(text.ok()) << c.name << ": " << text.error().message();
    EXPECT_EQ(*text, c.stored) << c.name;
    base::Result<ParsedScreenplay> sp = ParseFountain(*text, options);
    ASSERT_TRUE(sp.ok()) << c.name;
    EXPECT_EQ(DescribeAll(*sp), c.elements) << c.name;
    std::vector<std::string> scenes;
    for (const ParsedScene& s : sp->scenes) scenes.push_back(s.type + "|" + s.location_name + "|" + s.time_of_day);
    EXPECT_EQ(scenes, c.scenes) << c.name;
    EXPECT_EQ(sp->title, c.title) << c.name;
    EXPECT_EQ(sp->title_page, c.page) << c.name;
    // The heading bytes the scene source map records are those of the
    // stored text, on the heading's line.
    std::vector<std::string> lines = StoredLines(*text);
    for (const ParsedScene& s : sp->scenes) {
      ASSERT_LE(s.heading_line, static_cast<int64_t>(lines.size())) << c.name;
      // A scene's first element is its heading, whose text is compared with the stored line
      // trimmed at both ends.
      EXPECT_EQ(base::TrimWhiteSpace(lines[s.heading_line - 1]), s.elements[0].text) << c.name;
    }
  }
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
  // Differs from the default 0.75, so seen_threshold can equal it only if the option was passed
  // on.
  options.threshold = 0.5;
  options.distinct_pairs = {{"A", "B"}};
  options.character_mapping = {{"X", "Y"}};
  options.log = [&](LogLevel level, std::string_view msg, const std::vector<LogField>& f) {
    lines.push_back({level, std::string(msg), f});
  };
  double seen_threshold = 0;
  // Seeing one scene here shows that the step runs on the parsed screenplay. The report holds one
  // conflict and one merge, so both logging branches are taken.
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
  // The conflict and the skip sentence sit in the same report: the mapping step added to what
  // consolidation had stored.
  EXPECT_EQ(sp->consolidations->conflicts.size(), 1u);
  EXPECT_EQ(sp->consolidations->mapping_skips, (std::vector<std::string>{"unknown alias \"X\" in mapping"}));
  std::vector<std::string> messages;
  for (const Line& l : lines) messages.push_back(l.message);
  // The order of the messages is the order of the steps: parse, consolidation, mapping. The merge
  // has a count line only, while conflicts and skips also get a debug line each.
  EXPECT_EQ(messages, (std::vector<std::string>{"Parse completed", "Character conflicts detected", "Character conflict",
                                                "Characters auto-merged", "Character mapping entries skipped",
                                                "Character mapping skip"}));
  EXPECT_EQ(Texts(lines[0].fields), (std::vector<std::string>{"component=parser", "source_file=s.fountain", "scenes=1",
                                                              "characters=1", "locations=1"}));
  EXPECT_EQ(lines[1].level, LogLevel::kWarn);
  // Index 2 is the first field of the line itself; component and source_file come before it.
  EXPECT_EQ(Texts(lines[2].fields)[2], "name_1=BOB");
  EXPECT_EQ(lines[3].level, LogLevel::kInfo);

  // The mapping is still set, but the error returns before it is reached.
  options.consolidate_characters = [](ParsedScreenplay&, const std::vector<NamePair>&, double) {
    return base::Result<tolq::ConsolidationReport>(base::Error::New("boom"));
  };
  base::Result<ParsedScreenplay> failed = ParseFountain(text, options);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "character consolidation error: boom");
  // Switched off so that the mapping step is reached. The failing consolidation function is still
  // in place, so this also shows that the switch alone keeps it from being called.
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
