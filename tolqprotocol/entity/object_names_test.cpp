#include "tolqprotocol/entity/object_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/story/names.h"

namespace tolq {
namespace {

// The whole output of a shell command, or "" when it fails.
std::string commandOutput(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? out : "";
}

std::string utf8(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) base::AppendRune(out, r);
  return out;
}

TEST(ObjectNamesTest, Keys) {
  const std::string zwj = utf8(U"\u200D");
  const std::string acute = utf8(U"\u0301");
  struct Case {
    std::string name, want;
  };
  const std::vector<Case> cases = {
      {"The Knife", "knife"},
      {"THE KNIFE", "knife"},
      {"the", "the"},
      {"Theater", "theater"},
      {"the the box", "the box"},
      {"the\tbox", "the box"},  // a tab does not end the article
      {"Knife--Block", "knife block"},
      {"R2-D2", "r2 d2"},
      {"box!!", "box"},
      {"box " + utf8(U"\u2605"), "box"},
      {"  - box -  ", "box"},
      {"under_score", "under score"},
      {"a" + zwj + "b", "a" + zwj + "b"},                          // a joiner between letters stays
      {"ab" + zwj, "ab"},                                          // at the end it goes
      {"a " + zwj + "b", "a b"},                                   // after a space it goes
      {"a" + zwj + acute, utf8(U"\u00E1")},                        // before a mark it goes
      {acute + "box", acute + "box"},                              // a mark stays even at the start
      {"Cafe" + acute, utf8(U"caf\u00E9")},                        // composed by NFC
      {"x" + utf8(U"\u180B") + "y", "x" + utf8(U"\u180B") + "y"},  // a Mongolian selector after a letter
      {utf8(U"\u180B") + "y", "y"},
      {"box" + utf8(U"\uFE0F"), "box"},                // other variation selectors go
      {"a" + utf8(U"\u00AD") + "b", "ab"},             // soft hyphen (Cf)
      {utf8(U"\u0600") + "1", utf8(U"\u0600") + "1"},  // a prepended concatenation mark is content
      {"!!!", ""},
      {" \t ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeObjectName(c.name), c.want) << c.name;
}

TEST(ObjectNamesTest, RulesAndTables) {
  EXPECT_EQ(objectNameRules().kind, "object");
  EXPECT_EQ(objectNameRules().originSet(), "\"observed\" or \"authored\"");
  base::Result<std::string> key = registrableKey(objectNameRules(), " -- ", "observed");
  ASSERT_FALSE(key.ok());
  EXPECT_TRUE(base::Is(key.error(), ErrNotConform()));
  EXPECT_EQ(key.error().message(),
            "tolq: tolq: document does not conform: \" -- \" normalises to nothing and could never be looked up");
  EXPECT_EQ(unicodeTablesVersion(), "15.0.0");
  EXPECT_TRUE(mustUnicodeProperty("Join_Control").Contains(0x200C));
  EXPECT_FALSE(mustUnicodeProperty("Join_Control").Contains(0x200E));
}

TEST(ObjectNamesDeathTest, MissingPropertyStopsTheProgram) {
  EXPECT_DEATH(mustUnicodeProperty("Emoji_Presentation"), "^tolqprotocol: .*Emoji_Presentation");
}

// Every code point against an independent reading of UnicodeData.txt,
// PropList.txt and Scripts.txt.
TEST(ObjectNamesTest, ClassifiesEveryCodePointAsTheDatabaseSays) {
  const std::string out = commandOutput("/usr/bin/python3 testdata/object_runes.py " ZARNU_UNICODE_DATA);
  ASSERT_FALSE(out.empty()) << "object_runes.py failed";
  std::istringstream in(out);
  uint32_t lo, hi;
  int want;
  uint32_t next = 0;
  int mismatches = 0;
  while (in >> lo >> hi >> want) {
    ASSERT_EQ(lo, next);
    for (uint32_t cp = lo; cp <= hi; ++cp) {
      int got = static_cast<int>(classifyObjectRune(cp));
      if (got != want && ++mismatches <= 10) ADD_FAILURE() << "U+" << std::hex << cp << ": " << got << " want " << want;
    }
    next = hi + 1;
  }
  EXPECT_EQ(next, 0x110000u);
  EXPECT_EQ(mismatches, 0);
}

// NFC on every line of NormalizationTest.txt: c2 == NFC(c1) == NFC(c2) ==
// NFC(c3) and c4 == NFC(c4) == NFC(c5).
TEST(ObjectNamesTest, NFCConformsToNormalizationTest) {
  const std::string text = commandOutput("bzcat " ZARNU_UNICODE_DATA "/NormalizationTest.txt.bz2");
  ASSERT_FALSE(text.empty()) << "NormalizationTest.txt.bz2 unreadable";
  std::istringstream lines(text);
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    std::vector<std::string> cols;
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && std::getline(fields, field, ';'); ++i) {
      std::istringstream hex(field);
      std::string s, cp;
      while (hex >> cp) base::AppendRune(s, static_cast<char32_t>(std::stoul(cp, nullptr, 16)));
      cols.push_back(s);
    }
    ASSERT_EQ(cols.size(), 5u) << line;
    EXPECT_EQ(NFC(cols[0]), cols[1]) << line;
    EXPECT_EQ(NFC(cols[1]), cols[1]) << line;
    EXPECT_EQ(NFC(cols[2]), cols[1]) << line;
    EXPECT_EQ(NFC(cols[3]), cols[3]) << line;
    EXPECT_EQ(NFC(cols[4]), cols[3]) << line;
    ++checked;
  }
  EXPECT_GT(checked, 18000);
}

}  // namespace
}  // namespace tolq
