/*
 * Checks case folding in two ways: SimpleFold against the Unicode data file over the whole code
 * point range, and EqualFold and FoldCase against short strings picked for their edge cases. The
 * file is parsed here without using the table under test.
 */
#include "base/casefold.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>

namespace base {
namespace {

// The C and S mappings of CaseFolding.txt, read here on their own so the
// generated table is checked against the data file itself.
std::unordered_map<char32_t, char32_t> readSimpleFolding() {
  std::unordered_map<char32_t, char32_t> folds;
  std::ifstream in(ZARNU_CASEFOLDING_TXT);
  std::string line;
  while (std::getline(in, line)) {
    unsigned from = 0, to = 0;
    char status = 0;
    if (line.empty() || line[0] == '#') continue;
    if (std::sscanf(line.c_str(), "%x; %c; %x;", &from, &status, &to) != 3) continue;
    // A full mapping such as "00DF; F; 0073 0073;" also scans as three fields, with to = 0x73, so
    // only this status check keeps it out.
    if (status == 'C' || status == 'S') folds[from] = to;
  }
  return folds;
}

TEST(CaseFold, AgreesWithTheDataFileForEveryCodePoint) {
  std::unordered_map<char32_t, char32_t> folds = readSimpleFolding();
  // A file that cannot be opened gives an empty map, which would make every code point expect
  // itself.
  ASSERT_GT(folds.size(), 1000u);
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    auto it = folds.find(r);
    char32_t want = it == folds.end() ? r : it->second;
    ASSERT_EQ(SimpleFold(r), want) << std::hex << static_cast<unsigned>(r);
  }
}

TEST(CaseFold, EqualFoldIsSimpleFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"\u212A", "k", true},  // Kelvin sign
      {"\u212A", "K", true},      {"k", "K", true},
      {"\u00DF", "ss", false},  // full folding only
      {"\u00DF", "\u1E9E", true}, {"Jo\u00CBl", "jo\u00EBl", true},
      {"Ann", "Anna", false},     {"", "", true},
      {"\xff", "\xff", true},     {"\xff", "\xfe", false},
      {"\xff", "\uFFFD", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Swapped arguments must give the same answer.
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_EQ(FoldCase("MA\u212ARO \u00DF\xff"), "makro \u00DF\xff");
}

}  // namespace
}  // namespace base
