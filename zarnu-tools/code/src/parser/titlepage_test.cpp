/*
 * Feeds short in-memory texts to the title and title-page readers and compares the returned string
 * or the whole map, so a stray extra entry fails a case just as a missing one does. The cases fix
 * where reading stops: at a blank line, a line without a colon, a scene heading or an over-long
 * line.
 */
#include "zarnu-tools/code/src/parser/titlepage.h"

#include <gtest/gtest.h>

namespace tools::parser {
namespace {

using Page = std::map<std::string, std::string>;

TEST(TitlePageTest, Title) {
  EXPECT_EQ(ExtractTitle("Title: *My* _Story_\n\nINT. A\n"), "My Story");
  EXPECT_EQ(ExtractTitle("Title:\n   Part One\n   _Part Two_\nAuthor: me\n"), "Part One Part Two");
  EXPECT_EQ(ExtractTitle("TITLE: Loud\r\n"), "Loud");
  // "Author:" is not indented, so it is no continuation, and the empty title has nothing to take
  // its value from.
  EXPECT_EQ(ExtractTitle("Title:\nAuthor: me\n"), "Untitled");
  EXPECT_EQ(ExtractTitle("INT. HOUSE - DAY\n\nTitle: Late\n"), "Untitled");
  EXPECT_EQ(ExtractTitle(""), "Untitled");
  // 70000 bytes exceed kMaxLine (65536), so the reader stops at the first line and never reaches
  // the title.
  EXPECT_EQ(ExtractTitle(std::string(70000, 'x') + "\nTitle: Lost\n"), "Untitled");
}

TEST(TitlePageTest, Entries) {
  EXPECT_EQ(ExtractTitlePage("Title: X\nCredit: Written by\nAuthor: A. Writer\nContact info: 555\n"),
            (Page{{"author", "A. Writer"}, {"contactInfo", "555"}, {"credit", "Written by"}}));
  EXPECT_EQ(ExtractTitlePage("Contact:\n\tNext Level\n   1588 Mission Dr.\nDraft date: 1/27\n"),
            (Page{{"contact", "Next Level 1588 Mission Dr."}, {"draftDate", "1/27"}}));
  // A line without ":" ends the title page; a blank label's value joins the next key.
  EXPECT_EQ(ExtractTitlePage("Contact:\nbeat@example.org\nAuthor: me\n"), Page{});
  // The first "Notes" collects "orphan kept", because a flush under an empty key leaves the parts
  // in place; the second "Notes" then overwrites it.
  EXPECT_EQ(ExtractTitlePage(": orphan\nNotes: kept\nNotes: later\n"), (Page{{"notes", "later"}}));
  EXPECT_EQ(ExtractTitlePage(": orphan\nNotes:\n"), (Page{{"notes", "orphan"}}));
  EXPECT_EQ(ExtractTitlePage("INT. HOUSE - DAY\n"), Page{});
}

// A scene heading ends the title page and adds no entry, even when it holds
// a colon.
TEST(TitlePageTest, HeadingEndsThePage) {
  struct Case {
    const char* text;
    Page page;
  };
  const Case cases[] = {
      {"EXT. DOCKS - 4:30 AM\n\nThe fog.\n", {}},
      {"Author: me\nINT. LAB - 9:15 PM\nDraft: 2\n", {{"author", "me"}}},
      {".FLASHBACK: 1999\n", {}},
      {"Time: 4:30 AM\nNotes: EXT. is fine here\n", {{"notes", "EXT. is fine here"}, {"time", "4:30 AM"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractTitlePage(c.text), c.page) << c.text;
}

TEST(TitlePageTest, CamelKey) {
  EXPECT_EQ(CamelKey("Contact info"), "contactInfo");
  EXPECT_EQ(CamelKey("WRITTEN BY"), "writtenBy");
  EXPECT_EQ(CamelKey("Contact"), "contact");
  EXPECT_EQ(CamelKey("Author(s)"), "author(s)");
  EXPECT_EQ(CamelKey("  "), "");
  EXPECT_EQ(CamelKey("draft \u00e9tat"), "draft\u00c9tat");
}

}  // namespace
}  // namespace tools::parser
