/*
 * Runs small SBX documents through the converter and compares the exact Fountain text, then checks
 * what is refused and how the two text helpers behave. Accepted input goes through Convert, which
 * turns a failed conversion into a test failure; refusals call the converter directly to look at
 * the error.
 */
#include "zarnu-tools/code/src/parser/sbx.h"

#include <gtest/gtest.h>

namespace tools::parser {
namespace {

std::string Convert(const std::string& sbx) {
  base::Result<std::string> r = ConvertSBXToFountain(sbx);
  EXPECT_TRUE(r.ok()) << r.error().message();
  // The empty text only avoids reading a failed result; a case that expects "" still fails then,
  // through the check above.
  return r.ok() ? *r : "";
}

TEST(SBXTest, DivKinds) {
  struct Case {
    const char* name;
    const char* sbx;
    const char* fountain;
  };
  const Case cases[] = {
      {"cue", "<div class=\"divtype3\">bob</div>", "BOB\n"},
      {"heading of two lines", "<div class='divtype0 x' id='1'>int. house\n  - day </div>", "INT. HOUSE - DAY\n\n"},
      {"action and dialogue", "<div class=\"divtype2\">He runs.</div><div class=\"divtype5\">Go!</div>",
       "He runs.\n\nGo!\n\n"},
      {"parenthetical and transition", "<div class=\"divtype4\">beat</div><div class=\"divtype6\">cut to</div>",
       "(beat)\nCUT TO:\n\n"},
      {"dropped divs",
       "<div class=\"divtype1\">note</div><div class=\"note\">x</div><div class=\"divtype\">x</div>"
       "<div class=\"divtype7\">x</div><div class=\"divtype2\">  </div>",
       ""},
      {"own character data only", "<div class=\"divtype2\">Big <b>bold</b> dog.</div>", "Big  dog.\n\n"},
      {"stray ampersands", "<div class=\"divtype2\">AT&T &amp; B&#38;C</div>", "AT&T & B&C\n\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.sbx), c.fountain) << c.name;
}

TEST(SBXTest, Refusals) {
  // "</root><root>" would close the wrapping root and open a second one. "&nbsp;" and "&#;" have
  // the form of a reference, so the sanitizer leaves them for the XML reader to refuse.
  for (const char* bad : {"<div class=\"divtype2\">x", "</root><root>", "<div>&nbsp;</div>", "<div>&#;</div>"}) {
    base::Result<std::string> r = ConvertSBXToFountain(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().message().starts_with("failed to parse SBX XML: ")) << r.error().message();
  }
  // One byte past 32 MiB; the message counts the raw input, not the text that escaping would
  // lengthen.
  base::Result<std::string> big = ConvertSBXToFountain(std::string((32u << 20) + 1, '&'));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(),
            "failed to parse SBX XML: input of 33554433 bytes is larger than the 33554432 bytes (32 MiB) accepted");
}

TEST(SBXTest, Helpers) {
  // "&;" is escaped to "&amp;;" while "&#;" stays, because the "#" alone is enough to make it
  // count as a reference.
  EXPECT_EQ(SBXSanitizeAmpersands("a & b &amp; &#38; &x; &; &#;"), "a &amp; b &amp; &#38; &x; &amp;; &#;");
  EXPECT_EQ(SBXCollapseHeading("INT. A"), "INT. A");
  EXPECT_EQ(SBXCollapseHeading(" INT. A \r\n\n - DAY"), "INT. A - DAY");
}

}  // namespace
}  // namespace tools::parser
