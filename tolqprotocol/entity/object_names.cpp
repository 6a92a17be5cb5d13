/*
 * Turns an object name as typed into its registry key, first by folding the whole string and then
 * by sorting its code points into classes. NormalizeObjectName drives the path and hands the
 * folded text to filterObjectName, which asks classifyObjectRune about each code point and carries
 * the class of the last character written from step to step. The classifier combines utf8proc's
 * general categories with property tables that are looked up by name and kept for the life of the
 * process.
 */
#include "tolqprotocol/entity/object_names.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"
#include "tolqprotocol/story/names.h"

namespace tolq {

namespace {

#include "tolqprotocol/entity/unicode_tables.inc"

// The tables the classifier reads, fetched once.
struct objectNameTables {
  const UnicodeTable& join_control = mustUnicodeProperty("Join_Control");
  const UnicodeTable& variation_selector = mustUnicodeProperty("Variation_Selector");
  const UnicodeTable& default_ignorable = mustUnicodeProperty("Other_Default_Ignorable_Code_Point");
  const UnicodeTable& prepended_mark = mustUnicodeProperty("Prepended_Concatenation_Mark");
  const UnicodeTable& mongolian = mustUnicodeProperty("Mongolian");
};

// The struct is built on the first call and never freed, so the references in it stay usable even
// while other statics are being destroyed. A missing property aborts inside that first call.
const objectNameTables& tables() {
  static const objectNameTables* const t = new objectNameTables;
  return *t;
}

}  // namespace

// upper_bound finds the first range that starts above r, so the range before it is the one that
// can hold r. With ranges 10-20 and 30-40, 25 finds the second, steps back to the first and fails
// 25 <= 20. An empty table or an r below the first range gives it == ranges.
bool UnicodeTable::Contains(char32_t r) const {
  const UnicodeRange* end = ranges + size;
  const UnicodeRange* it = std::upper_bound(ranges, end, r, [](char32_t v, const UnicodeRange& x) { return v < x.lo; });
  return it != ranges && r <= (it - 1)->hi;
}

std::string_view unicodeTablesVersion() { return kUnicodeTablesVersion; }

const UnicodeTable& mustUnicodeProperty(std::string_view name) {
  for (const UnicodeTable& t : kUnicodeTables) {
    if (name == t.name) return t;
  }
  std::fprintf(stderr,
               "tolqprotocol: the Unicode tables lack the property %.*s; the first normalised object name would "
               "otherwise fail\n",
               static_cast<int>(name.size()), name.data());
  std::abort();
}

void ensureObjectNameTables() { tables(); }

runeClass classifyObjectRune(char32_t r) {
  const objectNameTables& t = tables();
  // This test must come first. Tab and newline are also category Cc, "-" is Pd and "_" is Pc, so
  // later tests would drop them and "r2-d2" would become "r2d2" instead of "r2 d2".
  if (base::IsWhiteSpace(r) || r == U'-' || r == U'_') return runeClass::separatorRune;
  // Joiners such as U+200D are category Cf and would be dropped below.
  if (t.join_control.Contains(r)) return runeClass::joinerRune;
  const bool selector = t.variation_selector.Contains(r);
  if (selector && t.mongolian.Contains(r)) return runeClass::mongolianSelectorRune;
  // Prepended marks such as U+0600 are Cf too, so they have to be taken as content before the Cf
  // test.
  if (t.prepended_mark.Contains(r)) return runeClass::contentRune;
  const utf8proc_category_t cat =
      r > 0x10FFFF ? UTF8PROC_CATEGORY_CN : utf8proc_category(static_cast<utf8proc_int32_t>(r));
  if (t.default_ignorable.Contains(r) || selector || cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_CC) {
    return runeClass::droppedRune;
  }
  switch (cat) {
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return runeClass::droppedRune;
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return runeClass::contentRune;
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return runeClass::markRune;
    default:
      return runeClass::droppedRune;
  }
}

std::string filterObjectName(std::string_view s) {
  std::u32string runes;
  runes.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    i += base::DecodeRune(s.substr(i), &r);
    runes.push_back(r);
  }
  std::string out;
  out.reserve(s.size());
  // Starting as if after a separator suppresses a leading space and also discards a joiner or
  // selector that opens the name.
  runeClass previous = runeClass::separatorRune;
  for (size_t i = 0; i < runes.size(); ++i) {
    const runeClass c = classifyObjectRune(runes[i]);
    switch (c) {
      case runeClass::separatorRune:
        if (previous != runeClass::separatorRune) {
          out.push_back(' ');
          previous = runeClass::separatorRune;
        }
        break;
      case runeClass::droppedRune:
        // previous stays as it was, so separators on both sides of a dropped character still give
        // one space: "a - ! - b" becomes "a b".
        break;
      case runeClass::contentRune:
      case runeClass::markRune:
        base::AppendRune(out, runes[i]);
        previous = c;
        break;
      case runeClass::joinerRune:
        // The look back is at the last character written, the look ahead at the raw next one. A
        // joiner after "a!" and before "b" stays, but one between "a" and "!b" goes.
        if (previous == runeClass::contentRune && i + 1 < runes.size() &&
            classifyObjectRune(runes[i + 1]) == runeClass::contentRune) {
          base::AppendRune(out, runes[i]);
          previous = runeClass::joinerRune;
        }
        break;
      case runeClass::mongolianSelectorRune:
        if (previous == runeClass::contentRune) {
          base::AppendRune(out, runes[i]);
          previous = runeClass::mongolianSelectorRune;
        }
        break;
    }
  }
  return std::string(base::TrimWhiteSpace(out));
}

std::string NormalizeObjectName(std::string_view name) {
  std::string folded = canonicalFold(base::TrimWhiteSpace(name));
  std::string_view rest = folded;
  // The name is already trimmed and folded, so "THE KNIFE" matches here. A bare "the" is too short
  // and stays a key of its own, and "the the box" loses one article and gives "the box".
  if (rest.size() >= 4 && rest.substr(0, 4) == "the ") rest.remove_prefix(4);
  // NFC runs last because filtering can bring a letter and a mark together: "a", joiner, acute
  // loses the joiner and then composes to one character.
  return NFC(filterObjectName(rest));
}

const nameRules& objectNameRules() {
  static const nameRules* const r = new nameRules{"object", &NormalizeObjectName, {kOriginObserved, kOriginAuthored}};
  return *r;
}

}  // namespace tolq
