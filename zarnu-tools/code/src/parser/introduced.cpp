/*
 * Finds fuller names for characters in the capitalised words of action lines and keeps them in the
 * character registry. Text is first cut into short runs of capitalised words, and a run containing
 * a character's one-word name becomes a candidate, which is either derived or dropped with a
 * reason. Derived names are then written to the registry under their normalised form. A repeat
 * derivation first takes the earlier introduced entries out, derives against what remains, and
 * puts back as observed those that no longer come up.
 */
#include "zarnu-tools/code/src/parser/introduced.h"

#include <algorithm>

#include "base/context.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/draft/each_concurrently.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {

namespace {

// Applied only to the edges of a word. A break character inside one, as in "A/B", stays there and
// makes isCapsWord refuse the whole word.
bool isRunBreak(char32_t c) { return !(IsLetter(c) || c == '\'' || c == '-' || c == '.' || c == '&'); }

std::vector<char32_t> runesOf(std::string_view s) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = 0;
    size_t n = base::DecodeRune(s.substr(i), &c);
    // Steps past a byte the decoder consumed nothing for; without this the loop would never end.
    if (n == 0) n = 1;
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string textOf(const std::vector<char32_t>& runes, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) base::AppendRune(out, runes[i]);
  return out;
}

bool isCapsWord(const std::string& w) {
  // A lone "&" has no upper-case letter but must pass, so that "TOM & ANN" stays one run and can
  // later be dropped as joined names.
  if (w == "&") return true;
  if (w.empty()) return false;
  bool upper = false;
  for (char32_t c : runesOf(w)) {
    if (IsUpper(c)) {
      upper = true;
    } else if (c != '\'' && c != '-' && c != '.') {
      return false;
    }
  }
  return upper;
}

// Tells a period that belongs to the word from one that ends a sentence. One trailing period is
// ignored, then an inner period or a listed title decides: "J.R." leaves "J.R" and passes, "DR."
// leaves "DR" and passes, "SMITH." does not.
bool isAbbreviation(const std::string& w) {
  std::string_view body = w;
  if (!body.empty() && body.back() == '.') body.remove_suffix(1);
  if (body.find('.') != std::string_view::npos) return true;
  static const char* const kShort[] = {"MR", "MRS", "MS", "DR", "JR", "SR", "ST"};
  for (const char* s : kShort) {
    if (body == s) return true;
  }
  return false;
}

bool isJoinWord(const std::string& w) { return w == "AND" || w == "&" || w == "AKA" || w == "A.K.A."; }

// Whether needle occurs in hay as consecutive words.
bool containsSequence(const std::vector<std::string>& hay, const std::vector<std::string>& needle) {
  // An empty needle would match at position 0, so a character with a blank name would appear to be
  // named in each run.
  if (needle.empty() || needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<long>(i))) return true;
  }
  return false;
}

}  // namespace

// Splits text into runs of two to four capitalised words. "JOHN SMITH, DR. MARY JONES enters"
// gives [JOHN, SMITH] and [DR., MARY, JONES]: the comma closes the first run, the lower-case word
// the second.
std::vector<std::vector<std::string>> CapsRuns(std::string_view text) {
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> run;
  auto end = [&] {
    // Runs of one word or of more than four are discarded whole, not shortened.
    if (run.size() >= 2 && run.size() <= 4) runs.push_back(run);
    run.clear();
  };
  for (std::string_view field : Fields(text)) {
    std::vector<char32_t> r = runesOf(field);
    size_t lo = 0, hi = r.size();
    while (lo < hi && isRunBreak(r[lo])) ++lo;
    // Punctuation before a word separates it from the previous one, so the open run closes before
    // this word is added; trailing punctuation closes it only afterwards.
    if (lo > 0) end();
    bool end_after = false;
    while (hi > lo && isRunBreak(r[hi - 1])) --hi;
    if (hi < r.size()) end_after = true;
    std::string word = textOf(r, lo, hi);
    if (!word.empty() && word.back() == '.' && !isAbbreviation(word)) {
      while (!word.empty() && word.back() == '.') word.pop_back();
      end_after = true;
    }
    if (isCapsWord(word)) {
      run.push_back(word);
    } else {
      end();
    }
    if (end_after) end();
  }
  end();
  return runs;
}

// Judges each one-word character name by the first run that contains it. Script order matters,
// because a run found after the character's first cue is dropped.
IntroducedNames DeriveIntroducedNames(const ParsedScreenplay& sp, const TakenNames& taken,
                                      const RejectedNames* rejected) {
  // Every name (key or alias) of a character -> its key.
  std::map<std::string, std::string> owner;
  std::map<std::string, std::vector<std::string>> tokens;
  for (const auto& [key, c] : sp.characters) {
    // A key overwrites an alias recorded earlier under the same text, while emplace leaves
    // existing entries alone, so a key wins over an alias and the first alias wins over later
    // ones.
    owner[key] = key;
    for (const std::string& a : c.aliases) owner.emplace(a, key);
    std::vector<std::string> t;
    // Upper-cased because the words in a run are capitals and are compared exactly.
    const std::string upper = ToUpper(c.name);
    for (std::string_view w : Fields(upper)) t.emplace_back(w);
    tokens[key] = std::move(t);
  }
  // The capitalised runs of every action line, found on a few threads and
  // read below in script order.
  std::vector<const SceneElement*> actions;
  for (const ParsedScene& scene : sp.scenes) {
    for (const SceneElement& el : scene.elements) {
      if (el.type == ElementType::kAction) actions.push_back(&el);
    }
  }
  // Sized before the threads start, so each call writes only its own slot and the vector never
  // reallocates.
  std::vector<std::vector<std::vector<std::string>>> runs(actions.size());
  (void)tolq::eachConcurrently(base::Background(), static_cast<int64_t>(actions.size()),
                               [&](int64_t i) { runs[i] = CapsRuns(actions[i]->text); });
  size_t next_action = 0;
  IntroducedNames out;
  std::set<std::string> spoken, considered;
  for (const ParsedScene& scene : sp.scenes) {
    for (const SceneElement& el : scene.elements) {
      if (el.type == ElementType::kCharacter) {
        auto it = owner.find(el.character);
        if (it != owner.end()) spoken.insert(it->second);
        continue;
      }
      if (el.type != ElementType::kAction) continue;
      // next_action relies on this loop visiting the same action elements in the same order as the
      // loop that filled actions.
      for (const std::vector<std::string>& run : runs[next_action++]) {
        std::vector<std::string> named, cued;
        for (const auto& [key, t] : tokens) {
          // named holds characters whose full name appears as consecutive words, cued only those
          // with one-word names. With characters MARY and MARY JONES, the run "MARY JONES" puts
          // both in named, so MARY's candidate is dropped.
          if (containsSequence(run, t)) named.push_back(key);
          if (t.size() == 1 && std::find(run.begin(), run.end(), t[0]) != run.end()) cued.push_back(key);
        }
        for (const std::string& who : cued) {
          // Marked before the checks, so a dropped first run also uses up the character's chance:
          // after "JOHN AND MARY", a later "JOHN SMITH" is not considered for JOHN.
          if (!considered.insert(who).second) continue;
          IntroducedName cand{who, base::Join(run, " "), el.line_num};
          std::string key = tolq::NormalizeName(cand.name);
          std::string reason;
          if (spoken.count(who)) {
            reason = "after the character's first spoken line";
          } else if (std::any_of(run.begin(), run.end(), isJoinWord)) {
            reason = "joins names (AND, &, AKA)";
          } else if (named.size() != 1) {
            reason = "names another character too, or instead";
          } else if (auto t = taken.find(key); t != taken.end()) {
            reason = t->second;
          } else if (rejected) {
            // A rejection binds one character only; the same name can still be derived for
            // another.
            auto r = rejected->find(who);
            if (r != rejected->end() && r->second.count(key)) reason = "rejected for this character";
          }
          if (reason.empty()) {
            out.derived.push_back(cand);
          } else {
            out.dropped.push_back({cand.character, cand.name, cand.line, reason});
          }
        }
      }
    }
  }
  // Names derived for two characters are dropped for both.
  std::map<std::string, int> count;
  // Each character yields at most one candidate, so a count above 1 means different characters
  // share the normalised name.
  for (const IntroducedName& n : out.derived) count[tolq::NormalizeName(n.name)]++;
  std::vector<IntroducedName> kept;
  std::vector<DroppedIntroducedName> shared;
  for (const IntroducedName& n : out.derived) {
    if (count[tolq::NormalizeName(n.name)] > 1) {
      shared.push_back({n.character, n.name, n.line, "derived by two characters"});
    } else {
      kept.push_back(n);
    }
  }
  out.derived = std::move(kept);
  out.dropped.insert(out.dropped.end(), shared.begin(), shared.end());
  return out;
}

TakenNames ParsedNameKeys(const ParsedScreenplay& sp) {
  TakenNames taken;
  for (const auto& [key, loc] : sp.locations) taken[tolq::NormalizeName(loc.name)] = "a location's name";
  // Written after the locations, so a name that is both gets the character reason.
  for (const auto& [key, c] : sp.characters) taken[tolq::NormalizeName(c.name)] = "already a registered name";
  return taken;
}

void RegisterIntroducedNames(tolq::CharacterRegistry& registry, const std::vector<IntroducedName>& derived,
                             const std::map<std::string, std::string>& character_ids) {
  for (const IntroducedName& n : derived) {
    auto id = character_ids.find(n.character);
    // Replaces any entry under the same key. A character without an id is still registered, with
    // an empty id.
    registry.names[tolq::NormalizeName(n.name)] = {id == character_ids.end() ? "" : id->second, n.name,
                                                   std::string(tolq::kOriginIntroduced)};
  }
}

// Refreshes the introduced names in characters, in place, and reports whether the registry differs
// from its state on entry.
base::Result<Rederived> RederiveIntroducedNames(tolq::StoryDataDraft* draft, const ParsedScreenplay& sp,
                                                const std::map<std::string, std::string>& character_ids,
                                                tolq::CharacterRegistry& characters,
                                                const tolq::LocationRegistry& locations) {
  const std::map<std::string, tolq::CharacterNameEntry> before = characters.names;
  std::map<std::string, tolq::CharacterNameEntry> previous;
  for (auto it = characters.names.begin(); it != characters.names.end();) {
    // Introduced entries must leave before taken is built, or each would block its own derivation
    // as an already registered name.
    if (it->second.origin == tolq::kOriginIntroduced) {
      previous.insert(*it);
      it = characters.names.erase(it);
    } else {
      ++it;
    }
  }
  TakenNames taken;
  for (const auto& [key, e] : locations.names) taken[key] = "a location's name";
  for (const auto& [key, e] : characters.names) taken[key] = "already a registered name";
  RejectedNames rejected;
  for (const auto& [key, c] : sp.characters) {
    auto id = character_ids.find(key);
    // Without an id there is no profile to read, so nothing counts as rejected for this character.
    if (id == character_ids.end() || id->second.empty()) continue;
    base::Result<tolq::CharacterProfile> profile =
        tolq::ReadStoryDraftDocument<tolq::CharacterProfile>(draft, id->second);
    if (!profile.ok()) return base::Errorf("read character %s: %w", id->second, profile.error());
    rejected[key].insert(profile->rejected_aliases.begin(), profile->rejected_aliases.end());
  }
  Rederived out;
  out.names = DeriveIntroducedNames(sp, taken, &rejected);
  RegisterIntroducedNames(characters, out.names.derived, character_ids);
  // Runs after registration so that a fresh derivation wins over the old entry. A name no longer
  // derived keeps its character but becomes observed, so later calls leave it in place and treat
  // it as taken.
  for (const auto& [key, e] : previous) {
    if (!characters.names.count(key)) {
      tolq::CharacterNameEntry kept = e;
      kept.origin = std::string(tolq::kOriginObserved);
      characters.names[key] = kept;
    }
  }
  auto same = [](const tolq::CharacterNameEntry& a, const tolq::CharacterNameEntry& b) {
    return a.character_id == b.character_id && a.authored == b.authored && a.origin == b.origin;
  };
  // Sizes are compared first because std::equal reads as many entries from the second map as the
  // first one has. A name that only went from introduced to observed still counts as a change.
  out.changed = before.size() != characters.names.size() ||
                !std::equal(before.begin(), before.end(), characters.names.begin(), [&](const auto& a, const auto& b) {
                  return a.first == b.first && same(a.second, b.second);
                });
  return out;
}

}  // namespace tools::parser
