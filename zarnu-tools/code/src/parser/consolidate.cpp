/*
 * Finds character names that may mean the same person and merges their records.
 * CalculateSimilarity scores a pair by a chain of rules; ConsolidateCharacters merges the pairs
 * scoring at least 0.95 and reports weaker ones down to the threshold as conflicts, leaving them
 * unmerged. ApplyCharacterMapping merges pairs the caller names instead. Both go through
 * MergeCharacters, where pickCanonical chooses the surviving name and the screenplay is changed in
 * place.
 */
#include "zarnu-tools/code/src/parser/consolidate.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "zarnu-tools/code/src/common/strings.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {

namespace {

// A shared first word from this set is no sign of one person: "REPORTER" and "REPORTER ONE" do not
// match. Entries are upper case because names are upper-cased before the lookup.
const std::set<std::string_view>& genericRoleWords() {
  static const std::set<std::string_view> words = {
      "REPORTER",  "OFFICER", "JUROR",        "WAITRESS",  "WOMAN",    "MAN",     "GIRL",   "BOY",
      "WORKER",    "GUARD",   "DOCTOR",       "NURSE",     "TEACHER",  "STUDENT", "DRIVER", "COP",
      "DETECTIVE", "LAWYER",  "JUDGE",        "BARTENDER", "WAITER",   "CLERK",   "AGENT",  "SECRETARY",
      "ASSISTANT", "MANAGER", "RECEPTIONIST", "GUEST",     "STRANGER", "CHILD"};
  return words;
}

// Forms with and without the full stop are both listed, since words are compared whole,
// punctuation included.
const std::set<std::string_view>& honorifics() {
  static const std::set<std::string_view> words = {"MR.", "MRS.", "MS.", "DR.", "PROF.", "LT.", "SGT.", "DET.",
                                                   "MR",  "MRS",  "MS",  "DR",  "PROF",  "LT",  "SGT",  "DET"};
  return words;
}

// A word from this set that only one name has keeps the two apart: "YOUNG BOB" and "BOB" score 0.
const std::set<std::string_view>& nameQualifiers() {
  static const std::set<std::string_view> words = {"THIS",   "THAT",  "ANOTHER", "OLD", "YOUNG", "FIRST",
                                                   "SECOND", "THIRD", "OTHER",   "NEW", "ELDER", "YOUNGER"};
  return words;
}

std::vector<std::string> wordsOf(std::string_view s) {
  std::vector<std::string> out;
  for (std::string_view w : Fields(s)) out.emplace_back(w);
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The space or hyphen after the shorter name makes it end at a word: "ANN" matches "ANN-MARIE" but
// not "ANNA".
bool hasWholeWordOrHyphenPrefix(const std::string& a, const std::string& b) {
  return startsWith(a, b + " ") || startsWith(b, a + " ") || startsWith(a, b + "-") || startsWith(b, a + "-");
}

// Applies when every word of the shorter name occurs in the longer one. An empty result means the
// rule does not apply and the caller goes on; "no_match" is a decision that ends the search. Words
// are compared as sets, so their order does not matter: "BOB SMITH" and "SMITH BOB" have no
// difference and score 0.8.
std::optional<NameSimilarity> wordBasedMatch(const std::vector<std::string>& wa, const std::vector<std::string>& wb) {
  const std::vector<std::string>& shorter = wa.size() <= wb.size() ? wa : wb;
  const std::vector<std::string>& longer = wa.size() <= wb.size() ? wb : wa;
  std::set<std::string> long_set(longer.begin(), longer.end());
  for (const std::string& w : shorter) {
    if (!long_set.count(w)) return std::nullopt;
  }
  std::set<std::string> sa(wa.begin(), wa.end()), sb(wb.begin(), wb.end());
  std::vector<std::string> diff;
  std::set_symmetric_difference(sa.begin(), sa.end(), sb.begin(), sb.end(), std::back_inserter(diff));
  for (const std::string& w : diff) {
    if (nameQualifiers().count(w)) return NameSimilarity{"no_match", 0};
  }
  // Starts false for an empty difference, which would otherwise pass as all honorifics. "DR.
  // SMITH" and "SMITH" differ by "DR." alone and score 0.9.
  bool all_honorific = !diff.empty();
  for (const std::string& w : diff) all_honorific = all_honorific && honorifics().count(w) > 0;
  if (all_honorific) return NameSimilarity{"word_based_honorific", 0.9};
  return NameSimilarity{"word_based_match", 0.8};
}

// Tells numbered or lettered roles apart, such as "COP 1" and "COP 2". Without it their edit
// distance of 1 would score 0.75.
bool isShortTrailingTokenDisambiguator(const std::vector<std::string>& wa, const std::vector<std::string>& wb) {
  size_t n = wa.size();
  if (n != wb.size() || n < 2) return false;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (wa[i] != wb[i]) return false;
  }
  return wa[n - 1] != wb[n - 1] && wa[n - 1].size() < 3 && wb[n - 1].size() < 3;
}

// "MR. SMITH" and "MRS. SMITH" are two people, though one letter apart.
bool differingHonorifics(const std::vector<std::string>& wa, const std::vector<std::string>& wb) {
  if (wa.size() < 2 || wa.size() != wb.size()) return false;
  if (!honorifics().count(wa[0]) || !honorifics().count(wb[0]) || wa[0] == wb[0]) return false;
  for (size_t i = 1; i < wa.size(); ++i) {
    if (wa[i] != wb[i]) return false;
  }
  return true;
}

// The survivor and the absorbed name of a pair.
std::pair<std::string, std::string> pickCanonical(const ParsedScreenplay& sp, const std::string& n1,
                                                  const std::string& n2) {
  // More dialogue lines win, then the longer name, then the earlier first scene, then byte order.
  // The last step settles every tie, so swapping the arguments does not change the result. A name
  // without a record counts as 0 lines.
  auto c1 = sp.characters.find(n1);
  auto c2 = sp.characters.find(n2);
  int64_t d1 = c1 == sp.characters.end() ? 0 : c1->second.dialogue_lines;
  int64_t d2 = c2 == sp.characters.end() ? 0 : c2->second.dialogue_lines;
  if (d1 != d2) return d1 > d2 ? std::pair{n1, n2} : std::pair{n2, n1};
  if (n1.size() != n2.size()) return n1.size() > n2.size() ? std::pair{n1, n2} : std::pair{n2, n1};
  auto first = [&](auto it) -> int64_t {
    if (it == sp.characters.end() || it->second.scenes.empty()) return INT64_MAX;
    // The smallest is searched for because MergeCharacters appends scenes, so the list need not be
    // sorted.
    return *std::min_element(it->second.scenes.begin(), it->second.scenes.end());
  };
  int64_t f1 = first(c1), f2 = first(c2);
  if (f1 != f2) return f1 < f2 ? std::pair{n1, n2} : std::pair{n2, n1};
  return n1 <= n2 ? std::pair{n1, n2} : std::pair{n2, n1};
}

// Gives one key for a pair in either order and any letter case: "bob" and "ANN" become "ANN|BOB".
std::string pairKey(std::string_view a, std::string_view b) {
  std::string x = ToUpper(Trim(a)), y = ToUpper(Trim(b));
  if (y < x) std::swap(x, y);
  return x + "|" + y;
}

}  // namespace

// The first rule that decides wins, so the rules on words must come before edit distance, which
// would match names they keep apart.
NameSimilarity CalculateSimilarity(std::string_view a_in, std::string_view b_in) {
  std::string a = ToUpper(Trim(a_in)), b = ToUpper(Trim(b_in));
  if (a == b) return a_in == b_in ? NameSimilarity{"exact_match", 1.0} : NameSimilarity{"case_insensitive", 0.95};
  std::vector<std::string> wa = wordsOf(a), wb = wordsOf(b);
  if (!wa.empty() && !wb.empty() && wa[0] == wb[0] && wa[0].size() >= 3 && wa.size() != wb.size()) {
    if (genericRoleWords().count(wa[0])) return {"no_match", 0};
    return {"first_name_match", 0.9};
  }
  // Names sharing a first word under three bytes get here: "JO" and "JO SMITH" score 0.85.
  if (hasWholeWordOrHyphenPrefix(a, b)) return {"prefix_compound", 0.85};
  if (std::optional<NameSimilarity> w = wordBasedMatch(wa, wb)) return *w;
  if (isShortTrailingTokenDisambiguator(wa, wb) || differingHonorifics(wa, wb)) return {"no_match", 0};
  size_t d = common::LevenshteinDistance(a, b);
  if (d == 1) return {"levenshtein_1", 0.75};
  if (d == 2) return {"levenshtein_2", 0.7};
  size_t m = std::max(a.size(), b.size());
  if (m > 0) {
    // The distance is at least 3 here. With 3 edits, a longer name of 10 bytes gives 0.7 and is
    // kept, while one of 8 gives 0.625 and is not.
    double s = 1.0 - static_cast<double>(d) / static_cast<double>(m);
    if (s >= 0.65) return {"levenshtein_distance", s};
  }
  return {"no_match", 0};
}

// The two names must differ, or the record would be added to itself; both callers see to that.
void MergeCharacters(ParsedScreenplay& sp, const std::string& a, const std::string& b) {
  auto [canonical, alias] = pickCanonical(sp, a, b);
  ParsedCharacter kept = sp.characters[canonical];
  ParsedCharacter gone = sp.characters[alias];
  kept.aliases.push_back(alias);
  kept.aliases.insert(kept.aliases.end(), gone.aliases.begin(), gone.aliases.end());
  kept.dialogue_lines += gone.dialogue_lines;
  kept.words += gone.words;
  for (int64_t s : gone.scenes) {
    if (std::find(kept.scenes.begin(), kept.scenes.end(), s) == kept.scenes.end()) kept.scenes.push_back(s);
  }
  // Taken from the merged list, as shared scenes count once: scenes 1, 2 and 2, 3 give 3, not 4.
  kept.scene_count = static_cast<int64_t>(kept.scenes.size());
  for (ParsedScene& scene : sp.scenes) {
    for (std::string& name : scene.characters) {
      if (name == alias) name = canonical;
    }
  }
  sp.characters.erase(alias);
  sp.characters[canonical] = std::move(kept);
}

tolq::ConsolidationReport ConsolidateCharacters(ParsedScreenplay& sp, const std::vector<NamePair>& distinct_pairs,
                                                double threshold) {
  std::set<std::string> distinct;
  for (const auto& [x, y] : distinct_pairs) {
    if (Trim(x).empty() || Trim(y).empty()) continue;
    distinct.insert(pairKey(x, y));
  }
  // The names are copied first because merging erases entries from the map during the loops.
  std::vector<std::string> names;
  for (const auto& [name, c] : sp.characters) names.push_back(name);
  tolq::ConsolidationReport report;
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t j = i + 1; j < names.size(); ++j) {
      const std::string& x = names[i];
      const std::string& y = names[j];
      NameSimilarity sim = CalculateSimilarity(x, y);
      // A pair declared distinct is neither merged nor reported.
      if (!distinct.empty() && distinct.count(pairKey(x, y))) continue;
      if (sim.score >= 0.95) {
        // An earlier merge may already have absorbed one of the two.
        if (!sp.characters.count(x) || !sp.characters.count(y)) continue;
        // Asked before the merge, which changes the line counts and erases a record that the
        // choice depends on.
        auto [canonical, alias] = pickCanonical(sp, x, y);
        MergeCharacters(sp, x, y);
        report.auto_merged.push_back({canonical, alias, sim.score, sim.strategy});
      } else if (sim.score >= threshold) {
        report.conflicts.push_back({x, y, sim.score, sim.strategy});
      }
    }
  }
  return report;
}

std::vector<std::string> ApplyCharacterMapping(ParsedScreenplay& sp,
                                               const std::map<std::string, std::string>& mapping) {
  std::vector<std::string> skips;
  // Entries see the merges made before them, so a name already absorbed is reported as unknown. A
  // skipped entry does not stop the rest.
  for (const auto& [alias, canonical] : mapping) {  // std::map iterates in byte order
    if (!sp.characters.count(alias)) {
      skips.push_back(base::Sprintf("unknown alias %q in mapping", alias));
      continue;
    }
    if (!sp.characters.count(canonical)) {
      skips.push_back(base::Sprintf("unknown canonical %q in mapping", canonical));
      continue;
    }
    if (alias != canonical) MergeCharacters(sp, alias, canonical);
  }
  return skips;
}

// Sets just the hooks that are empty, so a caller's own functions stay in place.
void FillConsolidationSeams(ParseOptions& options) {
  if (!options.consolidate_characters) {
    options.consolidate_characters = [](ParsedScreenplay& sp, const std::vector<NamePair>& pairs,
                                        double threshold) -> base::Result<tolq::ConsolidationReport> {
      return ConsolidateCharacters(sp, pairs, threshold);
    };
  }
  if (!options.apply_character_mapping) {
    options.apply_character_mapping = [](ParsedScreenplay& sp, const std::map<std::string, std::string>& mapping)
        -> base::Result<std::vector<std::string>> { return ApplyCharacterMapping(sp, mapping); };
  }
}

}  // namespace tools::parser
