#include "zarnu-tools/code/src/parser/fountain.h"

#include <re2/re2.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/sha256.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/blanking.h"
#include "zarnu-tools/code/src/parser/composition.h"
#include "zarnu-tools/code/src/parser/cues.h"
#include "zarnu-tools/code/src/parser/duration.h"
#include "zarnu-tools/code/src/parser/heading.h"
#include "zarnu-tools/code/src/parser/speech.h"
#include "zarnu-tools/code/src/parser/titlepage.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {

struct FountainParser::Patterns {
  RE2 section{R"(^(#{1,6})\s+(.+?)\s*$)"};
  RE2 synopsis{R"(^=\s+(.+?)\s*$)"};
  // The ten scene endings, tried as one alternation.
  RE2 scene_ending{R"(^(?:THE\s+END$|END\s+OF\s+SEQUENCE$|END\s+OF\s+SCRIPT$|FADE\s+OUT|FADE\s+TO\s+BLACK|BLACK\s+OUT|)"
                   R"(CUT\s+TO|DISSOLVE\s+TO|MATCH\s+CUT|JUMP\s+CUT))"};
};

namespace {

const FountainParser::Patterns& SharedPatterns() {
  static const FountainParser::Patterns* p = new FountainParser::Patterns();
  return *p;
}

bool IsPageBreak(std::string_view trimmed) {
  return trimmed.size() >= 3 && trimmed.find_first_not_of('=') == std::string_view::npos;
}

bool HasLetter(std::string_view s) {
  while (!s.empty()) {
    char32_t r;
    size_t n = base::DecodeRune(s, &r);
    if (IsLetter(r)) return true;
    s.remove_prefix(n);
  }
  return false;
}

bool HasLower(std::string_view s) {
  while (!s.empty()) {
    unsigned char b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      if (b >= 'a' && b <= 'z') return true;
      s.remove_prefix(1);
      continue;
    }
    char32_t r;
    size_t n = base::DecodeRune(s, &r);
    if (IsLower(r)) return true;
    s.remove_prefix(n);
  }
  return false;
}

// Whether a trimmed line can match the transition pattern at all: it needs
// an upper-case start, one of the endings, and nothing but upper-case ASCII
// letters, white space, ":" and "." in between.
bool MayMatchTransition(std::string_view trimmed) {
  char last = trimmed.back();
  if (trimmed[0] < 'A' || trimmed[0] > 'Z' ||
      (last != ':' && last != 'T' && last != 'N' && last != '.' && last != ' ' && last != '\t')) {
    return false;
  }
  for (char c : trimmed) {
    if (!((c >= 'A' && c <= 'Z') || c == ' ' || (c >= '\t' && c <= '\r') || c == ':' || c == '.')) return false;
  }
  return true;
}

// Whether s matches the transition pattern ^[A-Z\s]*\s(TO:|OUT\.?|IN\.?)\s*$,
// matched by hand: upper-case ASCII letters and white space, then white
// space, one of the endings and white space. The ending must stand as a
// word of its own, so cues such as MARTIN, KEVIN or SCOUT are not taken for
// transitions.
bool MatchTransition(std::string_view s) {
  if (!MayMatchTransition(s)) return false;
  size_t end = s.size();
  while (end > 0 && IsPatternSpace(s[end - 1])) --end;
  std::string_view t = s.substr(0, end);
  size_t ending = 0;
  for (std::string_view e : {"TO:", "OUT.", "OUT", "IN.", "IN"}) {
    if (t.ends_with(e)) {
      ending = e.size();
      break;
    }
  }
  if (ending == 0 || t.size() < ending + 1 || !IsPatternSpace(t[t.size() - ending - 1])) return false;
  for (char c : t.substr(0, t.size() - ending - 1)) {
    if (!((c >= 'A' && c <= 'Z') || IsPatternSpace(c))) return false;
  }
  return true;
}

// The first white-space-free stretch of s from begin on, up to the last
// character that is not white space, as the patterns "\s+(.+?)\s*$" give
// it; false when they do not match (no white space at begin, or a line feed
// inside). A rest of only white space gives its last character, as the
// patterns do. Ill-formed bytes set *unsure: the patterns read characters.
bool MatchSpacedRest(std::string_view s, size_t begin, std::string_view* rest, bool* unsure) {
  *unsure = false;
  if (begin >= s.size() || !IsPatternSpace(s[begin])) return false;
  size_t m = begin;
  while (m < s.size() && IsPatternSpace(s[m])) ++m;
  if (m == s.size()) {
    if (m - begin < 2 || s.back() == '\n') return false;
    *rest = s.substr(s.size() - 1);
    return true;
  }
  size_t e = s.size();
  while (IsPatternSpace(s[e - 1])) --e;
  std::string_view r = s.substr(m, e - m);
  if (r.find('\n') != std::string_view::npos) return false;
  if (!base::ValidUTF8(r)) {
    *unsure = true;
    return false;
  }
  *rest = r;
  return true;
}

// The text of a trimmed line that is a transition, as IsTransition gives it.
std::optional<std::string_view> TransitionText(std::string_view trimmed) {
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() == '>' && trimmed.back() != '<') {
    std::string_view rest = Trim(trimmed.substr(1));
    if (rest.empty()) return std::nullopt;
    return rest;
  }
  if (!MatchTransition(trimmed)) return std::nullopt;
  return trimmed;
}

enum class Structural { kNone, kScene, kSection };

// The state of one parse.
class ParseState {
 public:
  // texts->source is read line by line, split at line feeds (a final empty
  // piece is no line; carriage returns stay); the elements' texts view it,
  // or texts->joined for the few that join several places of a line.
  // stated, when given, holds the types a converter states for the lines.
  ParseState(const FountainParser& parser, const FountainParser::Patterns& patterns, ParsedScreenplay& sp,
             ElementTexts& texts, const StatedLineTypes* stated = nullptr)
      : parser_(parser), patterns_(patterns), sp_(sp), texts_(texts), text_(texts.source), stated_(stated) {}

  void Run() {
    Read();
    Finalize();
  }

  // Opens a scene with no heading line, as though one had been read and a
  // blank line had followed it.
  void OpenBareScene() {
    scene_.emplace();
    last_structural_ = Structural::kScene;
    prev_blank_ = true;
  }

  // Classifies every line and closes the last scene, without the totals.
  void Read() {
    size_t pos = 0;
    int64_t line = 0;
    while (pos < text_.size()) {
      line_end_ = LineEnd(pos);
      Classify(text_.substr(pos, line_end_ - pos), ++line);
      pos = line_end_ + 1;
    }
    CloseScene();
  }

 private:
  void ClearSpeaker() {
    speaker_.clear();
    speaker_record_ = nullptr;
    dual_ = false;
  }

  void AddElement(ElementType type, std::string character, std::string_view text, int64_t line, bool simultaneous,
                  std::string_view raw) {
    Push({type, std::move(character), text, line, simultaneous});
    scene_lines_.push_back(raw);
  }

  // Appends e to the open scene and counts its words; words is CountWords
  // of its text when already known, else -1.
  void Push(SceneElement e, int64_t words = -1) {
    std::vector<SceneElement>& elements = scene_->elements;
    elements.push_back(std::move(e));
    counter_.Add(elements, elements.size() - 1, words);
  }

  // The type the converter states for line, kUnknown for none.
  ElementType StatedAt(int64_t line) const {
    if (stated_ == nullptr || line < 1 || static_cast<size_t>(line) >= stated_->size()) return ElementType::kUnknown;
    return (*stated_)[static_cast<size_t>(line)];
  }

  // A line whose stated type is a cue with speech under it, or speech or a
  // parenthetical under a cue, is read as that type; true when it was.
  bool TakeStated(std::string_view trimmed, std::string_view raw, int64_t line) {
    if (!scene_) return false;
    switch (StatedAt(line)) {
      case ElementType::kCharacter: {
        ElementType next = StatedAt(line + 1);
        bool speech = next == ElementType::kDialogue || next == ElementType::kParenthetical;
        return speech && TryCue(trimmed, raw, line, true);
      }
      case ElementType::kDialogue:
      case ElementType::kParenthetical:
        if (speaker_.empty()) return false;
        AddSpeech(trimmed, raw, line);
        return true;
      default:
        return false;
    }
  }

  void Classify(std::string_view raw, int64_t line) {
    std::string_view trimmed = Trim(raw);
    if (trimmed.empty()) {
      ClearSpeaker();
      prev_blank_ = true;
      return;
    }
    if (stated_ != nullptr && TakeStated(trimmed, raw, line)) {
      prev_blank_ = false;
      return;
    }
    if (trimmed[0] == '!' && trimmed.size() >= 2) {
      if (scene_) AddElement(ElementType::kAction, "", trimmed.substr(1), line, false, raw);
      ClearSpeaker();
      prev_blank_ = false;
      return;
    }
    if (IsPageBreak(trimmed)) {
      ClearSpeaker();
      prev_blank_ = false;
      return;
    }
    if (trimmed[0] == '#' && TrySection(trimmed)) {
      ClearSpeaker();
      prev_blank_ = true;
      return;
    }
    if (trimmed[0] == '=' && TrySynopsis(trimmed)) {
      ClearSpeaker();
      prev_blank_ = true;
      return;
    }
    if (std::optional<SceneInfo> info = ParseSceneHeading(trimmed)) {
      OpenScene(trimmed, *info, line);
      ClearSpeaker();
      prev_blank_ = false;
      return;
    }
    if (!scene_) {
      prev_blank_ = false;
      return;
    }
    if (std::optional<std::string_view> text = TransitionText(trimmed)) {
      AddElement(ElementType::kTransition, "", *text, line, false, raw);
      ClearSpeaker();
      prev_blank_ = false;
      return;
    }
    if (trimmed.size() >= 2 && trimmed.front() == '>' && trimmed.back() == '<') {
      AddElement(ElementType::kCentered, "", Trim(trimmed.substr(1, trimmed.size() - 2)), line, false, raw);
      ClearSpeaker();
      prev_blank_ = false;
      return;
    }
    if (trimmed[0] == '~') {
      std::string_view rest = Trim(trimmed.substr(1));
      if (!rest.empty()) {
        AddElement(ElementType::kLyric, "", rest, line, false, raw);
        prev_blank_ = false;
        return;
      }
    }
    if (TryCue(trimmed, raw, line)) {
      prev_blank_ = false;
      return;
    }
    if (!speaker_.empty()) {
      AddSpeech(trimmed, raw, line);
      prev_blank_ = false;
      return;
    }
    AddElement(ElementType::kAction, "", trimmed, line, false, raw);
    prev_blank_ = false;
  }

  // Whether s is a section line to the section pattern, with its level and
  // title as the pattern's groups give them.
  bool MatchSection(std::string_view s, size_t* level, std::string_view* title) const {
    size_t k = 0;
    while (k < s.size() && s[k] == '#') ++k;
    if (k == 0 || k > 6) return false;
    bool unsure = false;
    if (MatchSpacedRest(s, k, title, &unsure)) {
      *level = k;
      return true;
    }
    if (!unsure) return false;
    re2::StringPiece hashes;
    re2::StringPiece rest;
    if (!RE2::FullMatch(re2::StringPiece(s.data(), s.size()), patterns_.section, &hashes, &rest)) return false;
    *level = hashes.size();
    *title = std::string_view(rest.data(), rest.size());
    return true;
  }

  // Whether s is a synopsis line to the synopsis pattern, with its group.
  bool MatchSynopsis(std::string_view s, std::string_view* body) const {
    if (s.empty() || s[0] != '=') return false;
    bool unsure = false;
    if (MatchSpacedRest(s, 1, body, &unsure)) return true;
    if (!unsure) return false;
    re2::StringPiece rest;
    if (!RE2::FullMatch(re2::StringPiece(s.data(), s.size()), patterns_.synopsis, &rest)) return false;
    *body = std::string_view(rest.data(), rest.size());
    return true;
  }

  bool TrySection(std::string_view trimmed) {
    size_t level = 0;
    std::string_view title;
    if (!MatchSection(trimmed, &level, &title)) return false;
    std::string_view t = Trim(title);
    if (t.empty()) return false;
    ParsedSection section;
    section.level = static_cast<int64_t>(level);
    section.title = std::string(t);
    section.synopsis = std::move(orphan_synopsis_);
    orphan_synopsis_.clear();
    section.first_scene_index = static_cast<int64_t>(sp_.scenes.size()) + (scene_ ? 1 : 0);
    sp_.sections.push_back(std::move(section));
    last_structural_ = Structural::kSection;
    return true;
  }

  bool TrySynopsis(std::string_view trimmed) {
    std::string_view body;
    if (!MatchSynopsis(trimmed, &body)) return false;
    std::string_view t = Trim(body);
    if (t.empty()) return false;
    switch (last_structural_) {
      case Structural::kScene:
        scene_->synopsis = std::string(t);
        break;
      case Structural::kSection:
        sp_.sections.back().synopsis = std::string(t);
        break;
      case Structural::kNone:
        orphan_synopsis_ = std::string(t);
        break;
    }
    return true;
  }

  void OpenScene(std::string_view trimmed, const SceneInfo& info, int64_t line) {
    CloseScene();
    scene_.emplace();
    ParsedScene& s = *scene_;
    s.index = static_cast<int64_t>(sp_.scenes.size());
    s.heading_line = line;
    s.slugline = Slugline(trimmed);
    s.type = info.type;
    s.location_name = info.forced ? "" : info.location;
    s.time_of_day = info.time;
    s.synopsis = std::move(orphan_synopsis_);
    orphan_synopsis_.clear();
    // Room for a scene of usual length, so that most scenes allocate their
    // element list once.
    s.elements.reserve(16);
    Push({ElementType::kSceneHeading, "", trimmed, line, false});
    scene_lines_.push_back(trimmed);
    last_structural_ = Structural::kScene;
  }

  void CloseScene() {
    if (!scene_) return;
    ParsedScene& s = *scene_;
    // The scene's text is written once, at its size, from views of its
    // lines.
    size_t size = 0;
    for (std::string_view l : scene_lines_) size += l.size() + 1;
    s.text.reserve(size);
    for (std::string_view l : scene_lines_) {
      s.text.append(l);
      s.text.push_back('\n');
    }
    scene_lines_.clear();
    s.word_count = counter_.Finish(s.elements);
    if (!s.location_name.empty()) {
      ParsedLocation& loc = sp_.locations[s.location_name];
      if (loc.name.empty()) loc.name = s.location_name;
      loc.scenes.push_back(s.index);
      ++loc.scene_count;
      if (!s.type.empty()) loc.kind = (loc.kind.empty() || loc.kind == s.type) ? s.type : "INT/EXT";
      bool seen = false;
      for (const std::string& t : loc.time_variations) seen = seen || t == s.time_of_day;
      if (!seen) loc.time_variations.push_back(s.time_of_day);
    }
    sp_.scenes.push_back(std::move(s));
    scene_.reset();
  }

  // Where the line that begins at pos ends: its line feed or the end of
  // the text.
  size_t LineEnd(size_t pos) const {
    size_t end = text_.find('\n', pos);
    return end == std::string_view::npos ? text_.size() : end;
  }

  // The line after the current one, if any.
  std::optional<std::string_view> PeekImmediateNext() const {
    size_t next = line_end_ + 1;
    if (next >= text_.size()) return std::nullopt;
    return text_.substr(next, LineEnd(next) - next);
  }

  // Whether the line after a cue reads as its speech. A forced cue ("@")
  // says outright that speech follows, so the line under it needs no
  // lower-case letter and may itself look like a cue; only a blank line and
  // the lines that end speech (sections, headings, transitions, synopses)
  // refuse it.
  bool NextLineLooksLikeDialogue(bool forced) const {
    std::optional<std::string_view> next = PeekImmediateNext();
    if (!next) return false;
    std::string_view t = Trim(*next);
    if (t.empty()) return false;
    if (t.front() == '(' && t.back() == ')') return true;
    size_t level;
    std::string_view title;
    if (t[0] == '#' && MatchSection(t, &level, &title)) return false;
    if (ParseSceneHeading(t)) return false;
    if (MatchTransition(t)) return false;
    if (t.front() == '>' && t.back() != '<') return false;
    if (t.starts_with("= ") || t == "=") return false;
    if (forced) return true;
    if (IsCharacterName(t)) return false;
    return HasLower(t);
  }

  // stated: the line is a cue because the source says so; only a name is
  // needed then.
  bool TryCue(std::string_view trimmed, std::string_view raw, int64_t line, bool stated = false) {
    std::string_view cue = trimmed;
    bool dual = false;
    if (cue.back() == '^') {
      dual = true;
      cue = Trim(cue.substr(0, cue.size() - 1));
      if (cue.empty()) return false;
    }
    std::string_view body;
    if (stated) {
      body = cue[0] == '@' ? Trim(cue.substr(1)) : cue;
      if (body.empty()) return false;
    } else if (!prev_blank_) {
      return false;
    } else if (cue[0] == '@' && cue.size() >= 2) {
      body = Trim(cue.substr(1));
      if (body.empty() || parser_.IsSceneEnding(body) || !NextLineLooksLikeDialogue(true) || !HasLetter(body)) {
        return false;
      }
    } else {
      body = cue;
      if (!IsCharacterName(body) || parser_.IsSceneEnding(body) || !NextLineLooksLikeDialogue(false)) return false;
    }
    std::string name = NormalizeCharacterName(body);
    // A forced cue of only an extension ("@(V.O.)") names nobody.
    if (name.empty()) return false;
    speaker_ = name;
    dual_ = dual;
    AddElement(ElementType::kCharacter, name, cue, line, dual, raw);
    ParsedCharacter& c = sp_.characters[name];
    speaker_record_ = &c;
    if (c.name.empty()) c.name = name;
    // The record lists the scenes in order, so its last one is this scene
    // once the character has had a cue here.
    if (c.scenes.empty() || c.scenes.back() != scene_->index) {
      c.scenes.push_back(scene_->index);
      ++c.scene_count;
      scene_->characters.push_back(name);
    }
    return true;
  }

  void AddSpeech(std::string_view trimmed, std::string_view raw, int64_t line) {
    ParsedCharacter& c = *speaker_record_;
    bool spoke = false;
    if (trimmed.find('(') == std::string_view::npos) {
      // No parenthetical: the whole line is one piece of speech.
      int64_t words = static_cast<int64_t>(CountWords(trimmed));
      c.words += words;
      Push({ElementType::kDialogue, speaker_, trimmed, line, dual_}, words);
      scene_lines_.push_back(raw);
      ++c.dialogue_lines;
      ++dialogue_lines_;
      return;
    }
    size_t from = 0;
    for (SpeechSegment& seg : SplitSpeechLine(trimmed)) {
      std::string_view text = ViewOf(trimmed, &from, std::move(seg.text));
      if (seg.wryly) {
        Push({ElementType::kParenthetical, speaker_, text, line, false});
        continue;
      }
      int64_t words = static_cast<int64_t>(CountWords(text));
      c.words += words;
      Push({ElementType::kDialogue, speaker_, text, line, dual_}, words);
      spoke = true;
    }
    scene_lines_.push_back(raw);
    if (spoke) {
      ++c.dialogue_lines;
      ++dialogue_lines_;
    }
  }

  // A view of the same bytes as piece: its next place in line from *from
  // on, else a copy kept in the joined texts (a piece of speech joined from
  // several places of the line).
  std::string_view ViewOf(std::string_view line, size_t* from, std::string piece) {
    size_t at = line.find(piece, *from);
    if (at != std::string_view::npos) {
      *from = at + piece.size();
      return line.substr(at, piece.size());
    }
    return texts_.joined.emplace_back(std::move(piece));
  }

  void Finalize() {
    CloseScene();
    int64_t scene_total = static_cast<int64_t>(sp_.scenes.size());
    for (ParsedSection& s : sp_.sections) {
      if (s.first_scene_index >= scene_total) s.first_scene_index = -1;
    }
    int64_t words = 0;
    for (ParsedScene& s : sp_.scenes) {
      s.line_count = static_cast<int64_t>(s.elements.size());
      words += s.word_count;
      if (!s.location_name.empty()) sp_.locations[s.location_name].page_count += EstimatePageCount(s.word_count);
    }
    ScreenplayMetadata& m = sp_.metadata;
    m.total_scenes = scene_total;
    m.total_characters = static_cast<int64_t>(sp_.characters.size());
    m.total_locations = static_cast<int64_t>(sp_.locations.size());
    m.total_words = words;
    m.dialogue_lines = dialogue_lines_;
    m.total_pages = (words + 249) / 250;
  }

  const FountainParser& parser_;
  const FountainParser::Patterns& patterns_;
  ParsedScreenplay& sp_;
  ElementTexts& texts_;
  std::string_view text_;
  const StatedLineTypes* stated_;  // null: every line is read by its look
  size_t line_end_ = 0;            // the end of the line being classified

  std::optional<ParsedScene> scene_;
  // The lines of scene_'s text so far, the heading trimmed, the rest as read.
  std::vector<std::string_view> scene_lines_;
  SceneWordCounter counter_;  // the words of scene_ so far
  std::string speaker_;
  ParsedCharacter* speaker_record_ = nullptr;  // sp_.characters[speaker_] while speaker_ is set
  bool dual_ = false;
  bool prev_blank_ = false;
  int64_t dialogue_lines_ = 0;
  Structural last_structural_ = Structural::kNone;
  std::string orphan_synopsis_;
};

}  // namespace

FountainParser::FountainParser() : patterns_(SharedPatterns()) {}

bool FountainParser::IsSceneEnding(std::string_view line) const {
  std::string_view t = Trim(line);
  if (t.size() < 3) return false;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  // Every ending begins with one of these three letters in upper case. When
  // the first three bytes are ASCII they are the first three of the upper
  // case, and most lines are refused here.
  if (static_cast<unsigned char>(t[0]) < 0x80 && static_cast<unsigned char>(t[1]) < 0x80 &&
      static_cast<unsigned char>(t[2]) < 0x80) {
    const char head[3] = {upper(t[0]), upper(t[1]), upper(t[2])};
    std::string_view h(head, 3);
    if (h != "THE" && h != "END" && h != "FAD" && h != "BLA" && h != "CUT" && h != "DIS" && h != "MAT" && h != "JUM") {
      return false;
    }
  }
  bool ascii = true;
  for (char c : t) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Outside ASCII the upper case may differ in more than the letters a-z
  // ("ı" becomes "I"): the pattern reads the upper-cased text.
  if (!ascii) return RE2::PartialMatch(ToUpper(t), patterns_.scene_ending);
  // The pattern's alternatives, matched by hand on the ASCII upper case:
  // words apart by white space, the first three only as the whole line.
  struct Ending {
    std::array<std::string_view, 3> words;
    bool whole;
  };
  static constexpr Ending kEndings[] = {
      {{"THE", "END"}, true},   {{"END", "OF", "SEQUENCE"}, true}, {{"END", "OF", "SCRIPT"}, true},
      {{"FADE", "OUT"}, false}, {{"FADE", "TO", "BLACK"}, false},  {{"BLACK", "OUT"}, false},
      {{"CUT", "TO"}, false},   {{"DISSOLVE", "TO"}, false},       {{"MATCH", "CUT"}, false},
      {{"JUMP", "CUT"}, false},
  };
  for (const Ending& e : kEndings) {
    size_t pos = 0;
    bool ok = true;
    for (size_t w = 0; ok && w < e.words.size() && !e.words[w].empty(); ++w) {
      if (w > 0) {
        size_t spaces = pos;
        while (spaces < t.size() && IsPatternSpace(t[spaces])) ++spaces;
        ok = spaces > pos;
        pos = spaces;
      }
      std::string_view word = e.words[w];
      for (size_t i = 0; ok && i < word.size(); ++i) ok = pos + i < t.size() && upper(t[pos + i]) == word[i];
      pos += word.size();
    }
    if (ok && (!e.whole || pos == t.size())) return true;
  }
  return false;
}

bool FountainParser::IsTransition(std::string_view trimmed, std::string* text) const {
  std::optional<std::string_view> t = TransitionText(trimmed);
  if (!t) return false;
  *text = std::string(*t);
  return true;
}

SceneReading FountainParser::ReadInScene(std::string_view text) const {
  auto texts = std::make_shared<ElementTexts>();
  texts->source = std::string(text);
  ParsedScreenplay sp;
  ParseState state(*this, patterns_, sp, *texts);
  state.OpenBareScene();
  state.Read();
  SceneReading out;
  out.texts = std::move(texts);
  if (sp.scenes.size() == 1) {
    out.elements = std::move(sp.scenes[0].elements);
    return out;
  }
  for (ParsedScene& scene : sp.scenes) {
    for (SceneElement& e : scene.elements) out.elements.push_back(std::move(e));
  }
  return out;
}

ParsedScreenplay FountainParser::Parse(std::string_view text, const ParseOptions* options) const {
  ParsedScreenplay sp;
  sp.parsed_source_hash = base::DigestText(text);
  // The result keeps the text it read, which its elements' texts view:
  // well-formed text without boneyards or notes as it is, any other
  // cleaned.
  auto texts = std::make_shared<ElementTexts>();
  std::string& clean = texts->source;
  bool valid = base::ValidUTF8(text);
  clean = valid ? std::string(text) : ToValidUTF8(text);
  if (!valid || text.find("/*") != std::string_view::npos || text.find("[[") != std::string_view::npos) {
    StripBoneyard(clean);
    StripNotes(clean);
  }
  sp.title = ExtractTitle(clean);
  sp.title_page = ExtractTitlePage(clean);
  sp.metadata.parsed_at = base::Now();
  sp.metadata.format = "fountain";
  if (options) sp.metadata.source_file = options->source_file;
  const StatedLineTypes* stated = options && options->stated_types ? options->stated_types.get() : nullptr;
  ParseState state(*this, patterns_, sp, *texts, stated);
  state.Run();
  sp.element_texts = std::move(texts);
  return sp;
}

}  // namespace tools::parser
