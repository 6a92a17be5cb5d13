// Object names and their registry key. An object name is found however it
// was written: "The Knife", "knife" and "KNIFE!" give the key "knife".
// NormalizeObjectName trims and folds the name, drops one leading "the ",
// and filters it character by character (filterObjectName): separators
// (white space, "-", "_") collapse to one space, punctuation, symbols and
// invisible format characters vanish, letters, numbers and marks stay, and a
// joiner or a Mongolian variation selector stays only where it joins
// letters.
//
// The Unicode property tables that general categories do not give
// (Join_Control, Variation_Selector, Other_Default_Ignorable_Code_Point,
// Prepended_Concatenation_Mark and the Mongolian script) are
// generated at build time from the same Unicode version as the NFC, case and
// category data, and checked when the library starts (mustUnicodeProperty).
// Everything here is pure and safe from several threads.
//
//   tolq::NormalizeObjectName("The Knife");  // "knife"
//   tolq::NormalizeObjectName("R2-D2");      // "r2 d2"
#ifndef TOLQPROTOCOL_ENTITY_OBJECT_NAMES_H_
#define TOLQPROTOCOL_ENTITY_OBJECT_NAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tolqprotocol/story/name_rules.h"

namespace tolq {

// How filterObjectName treats one character.
enum class runeClass : uint8_t {
  separatorRune,          // White_Space, "-" and "_"
  joinerRune,             // Join_Control
  mongolianSelectorRune,  // Variation_Selector of the Mongolian script
  contentRune,            // Prepended_Concatenation_Mark, letters, numbers
  markRune,               // marks
  droppedRune,            // everything else
};

// One inclusive range of code points.
struct UnicodeRange {
  char32_t lo;
  char32_t hi;
};

// A property table: its ranges, ascending and disjoint.
struct UnicodeTable {
  const char* name;
  const UnicodeRange* ranges;
  size_t size;

  // Whether r lies in one of the ranges.
  bool Contains(char32_t r) const;
};

// The Unicode version of the generated tables ("15.0.0").
std::string_view unicodeTablesVersion();

// The table of the property or script named name ("Join_Control",
// "Mongolian"). A name the tables lack stops the program with a message that
// begins "tolqprotocol: " and names the property.
const UnicodeTable& mustUnicodeProperty(std::string_view name);

// Fetches every table object names need; the library's start-up calls it
// so a missing table stops the program before any name is normalised.
void ensureObjectNameTables();

// The class of r, the first that matches in this order: separator, joiner,
// Mongolian selector, prepended concatenation mark (content), default
// ignorable, other variation selector, Cf or Cc (dropped), P or S (dropped),
// L or N (content), M (mark), anything else (dropped).
runeClass classifyObjectRune(char32_t r);

// The filter of object names described above, then White_Space trimmed.
std::string filterObjectName(std::string_view s);

// The registry key of an object name: trimmed, canonicalFold, one leading
// "the " removed once (a tab after "the" does not count), filterObjectName,
// then NFC.
std::string NormalizeObjectName(std::string_view name);

// "object", NormalizeObjectName; "observed", "authored".
const nameRules& objectNameRules();

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_OBJECT_NAMES_H_
