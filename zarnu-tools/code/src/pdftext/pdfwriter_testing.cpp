/*
 * Builds PDFs in memory for the tests, as text pages or as pages with only a picture. Text is
 * split into lines and pages, each page becomes a content stream sized to fit its lines, and
 * writePages hands the streams to Document, which numbers the objects and writes the
 * cross-reference table. Encryption is left to the qpdf program, run on files in a temporary
 * folder.
 */
#include "zarnu-tools/code/src/pdftext/pdfwriter_testing.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/child.h"
#include "base/fileio.h"
#include "base/format.h"
#include "base/utf8.h"

namespace tools::pdftext {
namespace {

constexpr int kFontSize = 10;
constexpr int kPitch = 12;     // points from one baseline to the next
constexpr int kCharWidth = 6;  // Courier is 600/1000 of the font size wide
constexpr int kMargin = 72;

// The Windows-1252 byte of a code point, or '?'.
char winAnsi(char32_t c) {
  // Windows-1252 equals Unicode in these two ranges. Only 0x80 to 0x9F differ, so the code points
  // 0x80 to 0x9F themselves end as '?'.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  struct Pair {
    char32_t rune;
    unsigned char byte;
  };
  static constexpr Pair kHigh[] = {
      {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
      {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
      {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
      {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
  };
  for (const Pair& p : kHigh) {
    if (p.rune == c) return static_cast<char>(p.byte);
  }
  return '?';
}

// A PDF string literal of a UTF-8 line in Windows-1252.
std::string literal(std::string_view line) {
  std::string out = "(";
  size_t at = 0;
  while (at < line.size()) {
    char32_t rune = 0;
    // DecodeRune returns the bytes it used, which moves the loop on.
    at += base::DecodeRune(line.substr(at), &rune);
    if (rune == '\t') {
      out += "    ";
      continue;
    }
    if (rune == '\r') continue;  // the end of a CRLF line
    char b = winAnsi(rune);
    // Unescaped, these would nest or end the string or start an escape: "(it's cold)" is written
    // as "(\(it's cold\))".
    if (b == '(' || b == ')' || b == '\\') out += '\\';
    out += b;
  }
  out += ")";
  return out;
}

// The width of a line in characters, a tab counting four.
size_t runes(std::string_view line) {
  // A tab is already counted once, so 3 more make the four spaces that literal writes: a tab and
  // "A" give 2 + 3 = 5. A carriage return counts although literal drops it, which can only make
  // the page wider.
  return base::CountRunes(line) + 3 * static_cast<size_t>(std::count(line.begin(), line.end(), '\t'));
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // A final line feed opens no further line: "a\n\nb\n" gives "a", "" and "b", and an empty text
  // gives no lines.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Writes numbered objects and the cross-reference table around them.
class Document {
 public:
  // Reserves an object number.
  int Reserve() {
    // Object numbers start at 1, so the new size is the number of the slot just added. Reserving
    // lets other objects refer to one whose body is not known yet.
    bodies_.emplace_back();
    return static_cast<int>(bodies_.size());
  }
  // The number must come from Reserve or Add; 0 would index before the first body.
  void Set(int number, std::string body) { bodies_[number - 1] = std::move(body); }
  int Add(std::string body) {
    bodies_.push_back(std::move(body));
    return static_cast<int>(bodies_.size());
  }
  static std::string Stream(const std::string& data) {
    // Length covers the data alone, not the line feed before "endstream".
    return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  }
  std::string Finish(int root) const {
    // The comment line of bytes above 127 marks the file as binary.
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies_.size(); ++i) {
      // Taken before the object is appended, since the table needs the offset of its first byte.
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // One more than the objects, for entry 0, the head of the free list.
    out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
      char entry[32];
      // A reader finds entries by position, so each must be exactly 20 bytes: 10 digits, a space,
      // 5 digits, a space, "n", a space and the line feed.
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
      out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> bodies_;
};

// Pages of the given size and content streams under one page tree.
std::string writePages(const std::vector<std::string>& contents, const std::vector<int>& heights, int width,
                       bool with_font) {
  Document doc;
  // Catalog and page tree take numbers 1 and 2 first, because every page names its parent. Their
  // bodies follow after the loop, when the list of pages is complete.
  int catalog = doc.Reserve();
  int tree = doc.Reserve();
  int font = with_font ? doc.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>") : 0;
  std::string kids;
  for (size_t i = 0; i < contents.size(); ++i) {
    int content = doc.Add(Document::Stream(contents[i]));
    std::string resources = with_font ? "<< /Font << /F1 " + std::to_string(font) + " 0 R >> >>" : "<< >>";
    int page = doc.Add("<< /Type /Page /Parent " + std::to_string(tree) + " 0 R /MediaBox [0 0 " +
                       std::to_string(width) + " " + std::to_string(heights[i]) + "] /Resources " + resources +
                       " /Contents " + std::to_string(content) + " 0 R >>");
    kids += std::to_string(page) + " 0 R ";
  }
  doc.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  doc.Set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  return doc.Finish(catalog);
}

}  // namespace

std::string PagedTextPDF(const std::vector<std::vector<std::string>>& pages) {
  size_t widest = 0;
  for (const auto& page : pages) {
    for (const std::string& line : page) widest = std::max(widest, runes(line));
  }
  // All pages share one width. A line of 78 characters just fits the minimum, 144 + 78 * 6 = 612;
  // one of 100 widens the pages to 744, so no line is cut off.
  int width = std::max(612, 2 * kMargin + static_cast<int>(widest) * kCharWidth);
  std::vector<std::string> contents;
  std::vector<int> heights;
  for (const auto& page : pages) {
    // 54 lines fill the minimum height, 144 + 54 * 12 = 792; 60 lines need 864.
    int height = std::max(792, 2 * kMargin + static_cast<int>(page.size()) * kPitch);
    std::string s = "BT\n/F1 " + std::to_string(kFontSize) + " Tf\n" + std::to_string(kPitch) + " TL\n" +
                    std::to_string(kMargin) + " " + std::to_string(height - kMargin) + " Td\n";
    // The ' operator moves down one pitch before it shows the string, so the first baseline on a
    // 792-point page is at 708 and the last one never falls below the bottom margin.
    for (const std::string& line : page) s += literal(line) + " '\n";
    s += "ET";
    contents.push_back(std::move(s));
    heights.push_back(height);
  }
  return writePages(contents, heights, width, true);
}

std::string TextPDF(std::string_view text, int lines_per_page) {
  // Starts with one page, so an empty text still makes a PDF with a page.
  std::vector<std::vector<std::string>> pages(1);
  for (std::string& line : splitLines(text)) {
    // Determined before the line is moved into its page.
    bool blank = line.find_first_not_of(" \t\r") == std::string::npos;
    std::vector<std::string>& page = pages.back();
    // A page normally ends after a blank line; without one it is cut at twice the wanted length.
    // With 10 lines per page, the 21st line starts a new page at the latest. The reference is
    // invalid after emplace_back, hence pages.back() below.
    if (!page.empty() && static_cast<int>(page.size()) >= 2 * lines_per_page) pages.emplace_back();
    pages.back().push_back(std::move(line));
    if (blank && static_cast<int>(pages.back().size()) >= lines_per_page) pages.emplace_back();
  }
  // Drops the page opened after a blank last line, but never the only page.
  if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
  return PagedTextPDF(pages);
}

std::string PicturePDF(int pages) {
  // Each page is one grey rectangle inside 72-point margins (612 - 144 = 468, 792 - 144 = 648) and
  // has no font, so there is no text to extract. The page count must not be negative.
  std::vector<std::string> contents(static_cast<size_t>(pages), "0.5 g\n72 72 468 648 re\nf");
  std::vector<int> heights(static_cast<size_t>(pages), 792);
  return writePages(contents, heights, 612, false);
}

base::Result<std::string> EncryptedPDF(const std::string& pdf, const std::string& password) {
  std::string dir = (std::filesystem::temp_directory_path() / "pdftext-encrypt-XXXXXX").string();
  // mkdtemp replaces the X's in place, so dir holds the real path only from here on.
  if (mkdtemp(dir.data()) == nullptr) return base::Error::New("cannot make a work folder");
  // Removes the folder on every return below, after the result has been built, and the error_code
  // form keeps the destructor from throwing.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};
  std::string in = dir + "/in.pdf";
  std::string out = dir + "/out.pdf";
  // The temporary stream is closed at the end of the condition, so the file is complete before
  // qpdf opens it.
  if (!(std::ofstream(in, std::ios::binary) << pdf)) return base::Error::New("cannot write " + in);
  base::ChildSpec spec;
  // The user password comes first, then a different owner password, then the key length in bits.
  spec.argv = {"qpdf", "--encrypt", password, password + "-owner", "256", "--", in, out};
  base::ChildRun run;
  if (base::Error err = base::RunChild(base::Background(), spec, &run)) {
    return base::Errorf("qpdf: %w (%s)", err, run.err_tail);
  }
  return base::ReadFile(out);
}

}  // namespace tools::pdftext
