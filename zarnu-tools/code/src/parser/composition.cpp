/*
 * Folds the parsed elements of one scene into larger units, and counts the words of those units
 * without building them. Composer and SceneWordCounter run the same state machine: an element
 * first closes the pending groups it cannot belong to, then joins or starts one, and Finish closes
 * what is left. Action and dialogue are not pending together, as adding to either flushes the
 * other first. The two switches and their flush methods must change together, or the count departs
 * from the composed texts.
 */
#include "zarnu-tools/code/src/parser/composition.h"

#include <unordered_set>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {

// Zero in first marks an empty range, so the first valid line sets both ends. Calls may come in
// any order: Extend(5) then Extend(4) gives 4..5.
void SourceLines::Extend(int64_t n) {
  if (n < 1) return;
  if (first == 0 || first > n) first = n;
  if (last < n) last = n;
}

std::string CueExtension(std::string_view cue_text) {
  size_t open = cue_text.find('(');
  if (open == std::string_view::npos) return {};
  return std::string(base::TrimWhiteSpace(cue_text.substr(open)));
}

namespace {

// The lines joined with line feeds.
std::string JoinLines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

// The composer of one scene. It holds views of the elements' texts, which
// outlive it.
class Composer {
 public:
  void Add(const SceneElement& e) {
    switch (e.type) {
      case ElementType::kSceneHeading:
        return;
      case ElementType::kCharacter:
        // Both flushes come before the new cue's fields are set, because FlushDialogue emits with
        // the old speaker, extension and cue line. A cue with nothing after it emits nothing.
        FlushAction();
        FlushDialogue();
        speaker_ = e.character;
        simultaneous_ = e.simultaneous;
        extension_ = CueExtension(e.text);
        cue_line_ = e.line_num;
        return;
      case ElementType::kDialogue:
        FlushAction();
        spoken_.push_back(e.text);
        dialogue_range_.Extend(e.line_num);
        // Kept for the whole cue, not just this speech, so that a parenthetical inside a spoken
        // line is not listed as a line of its own.
        spoken_lines_.insert(e.line_num);
        simultaneous_ = simultaneous_ || e.simultaneous;
        return;
      case ElementType::kParenthetical:
        FlushAction();
        // Closes the speech before the parenthetical, which then waits for what follows. The flush
        // also empties dialogue_range_, so it must run before the Extend below, or this line would
        // fall in the earlier speech's range.
        FlushSpoken();
        wrylies_.push_back(e.text);
        wryly_lines_.push_back(e.line_num);
        dialogue_range_.Extend(e.line_num);
        return;
      case ElementType::kTransition:
      case ElementType::kCentered:
      case ElementType::kLyric: {
        FlushAction();
        FlushDialogue();
        // Dialogue that follows without a new cue then has no speaker.
        speaker_.clear();
        SourceLines lines;
        lines.first = lines.last = e.line_num;
        StoryElement el;
        el.text = e.text;
        // Centred text has no kind of its own: it is an action with this flag set.
        el.centered = e.type == ElementType::kCentered;
        std::string_view kind = e.type == ElementType::kTransition ? kComposedTransition
                                : e.type == ElementType::kLyric    ? kComposedLyric
                                                                   : kComposedAction;
        Emit(kind, std::move(el), lines, "");
        return;
      }
      default:
        FlushDialogue();
        speaker_.clear();
        if (!action_.empty() && e.line_num - action_last_line_ > 1) FlushAction();
        action_.push_back(e.text);
        action_last_line_ = e.line_num;
        action_range_.Extend(e.line_num);
        return;
    }
  }

  std::vector<ComposedElement> Finish() {
    FlushAction();
    FlushDialogue();
    return std::move(out_);
  }

 private:
  void FlushAction() {
    if (action_.empty()) return;
    StoryElement el;
    el.text = JoinLines(action_);
    Emit(kComposedAction, std::move(el), action_range_, "");
    action_.clear();
    action_range_ = SourceLines();
  }

  // Emits the pending speech with the parentheticals that came before it. The extension is not
  // cleared here, so a cue split by "(beat)" repeats "(V.O.)" on both speeches. Without pending
  // speech the early return keeps the parentheticals, so several in a row gather for the next
  // speech.
  void FlushSpoken() {
    if (spoken_.empty()) return;
    std::vector<std::string> parens;
    if (!extension_.empty()) parens.push_back(extension_);
    parens.insert(parens.end(), wrylies_.begin(), wrylies_.end());
    StoryElement el;
    el.text = JoinLines(spoken_);
    el.parenthetical = base::Join(parens, "\n");
    el.simultaneous = simultaneous_;
    SourceLines lines = dialogue_range_;
    lines.cue = cue_line_;
    lines.wrylies = WryliesOnly(wryly_lines_);
    Emit(kComposedDialogue, std::move(el), lines, speaker_);
    spoken_.clear();
    wrylies_.clear();
    wryly_lines_.clear();
    dialogue_range_ = SourceLines();
    speech_emitted_ = true;
  }

  void FlushDialogue() {
    FlushSpoken();
    // FlushSpoken clears the parentheticals it used, so those left here came after the last
    // speech, or the cue had no speech.
    if (!wrylies_.empty()) {
      if (speech_emitted_) {
        ComposedElement& last = out_.back();
        std::vector<std::string> parens;
        if (!last.el.parenthetical.empty()) parens.push_back(last.el.parenthetical);
        parens.insert(parens.end(), wrylies_.begin(), wrylies_.end());
        last.el.parenthetical = base::Join(parens, "\n");
        last.lines.Extend(dialogue_range_.first);
        last.lines.Extend(dialogue_range_.last);
        std::vector<int64_t> lines = last.lines.wrylies;
        lines.insert(lines.end(), wryly_lines_.begin(), wryly_lines_.end());
        last.lines.wrylies = WryliesOnly(lines);
      } else {
        // Without speech the parentheticals become the text, and lines.wrylies stays empty because
        // their lines hold that text.
        StoryElement el;
        el.text = JoinLines(wrylies_);
        el.parenthetical = extension_;
        el.simultaneous = simultaneous_;
        SourceLines lines = dialogue_range_;
        lines.cue = cue_line_;
        Emit(kComposedDialogue, std::move(el), lines, speaker_);
      }
    }
    wrylies_.clear();
    wryly_lines_.clear();
    extension_.clear();
    simultaneous_ = false;
    speech_emitted_ = false;
    dialogue_range_ = SourceLines();
    cue_line_ = 0;
    spoken_lines_.clear();
  }

  // The lines not among the spoken lines of the current cue, each once, in
  // order.
  std::vector<int64_t> WryliesOnly(const std::vector<int64_t>& lines) const {
    std::vector<int64_t> kept;
    std::unordered_set<int64_t> seen;
    for (int64_t n : lines) {
      if (!spoken_lines_.contains(n) && seen.insert(n).second) kept.push_back(n);
    }
    return kept;
  }

  // Lifts the joined text as a whole, so a marker can pair with one on a later line and the spans
  // refer to the lifted text. Parentheticals keep their markers.
  void Emit(std::string_view kind, StoryElement el, const SourceLines& lines, const std::string& speaker) {
    if (HasEmphasisMarker(el.text)) {
      LiftedText lifted = LiftEmphasis(el.text);
      el.text = std::move(lifted.text);
      el.emphasis = std::move(lifted.spans);
    }
    el.order = order_++;
    out_.push_back({std::string(kind), std::move(el), speaker, lines});
  }

  std::vector<ComposedElement> out_;
  std::vector<std::string_view> action_;
  int64_t action_last_line_ = 0;
  SourceLines action_range_;
  std::vector<std::string_view> spoken_;
  std::vector<std::string_view> wrylies_;
  std::vector<int64_t> wryly_lines_;
  std::string speaker_;
  std::string extension_;
  bool simultaneous_ = false;
  int64_t cue_line_ = 0;
  // The lines gathered since the last emitted speech of the cue, parentheticals included.
  SourceLines dialogue_range_;
  std::unordered_set<int64_t> spoken_lines_;
  bool speech_emitted_ = false;
  int64_t order_ = 0;
};

}  // namespace

std::vector<ComposedElement> CoalesceElements(const std::vector<SceneElement>& elements) {
  Composer composer;
  for (const SceneElement& e : elements) composer.Add(e);
  return composer.Finish();
}

int64_t SceneContentWordCount(const std::vector<SceneElement>& elements) {
  SceneWordCounter counter;
  for (size_t i = 0; i < elements.size(); ++i) counter.Add(elements, i);
  return counter.Finish(elements);
}

// Follows the cases of Composer::Add. Groups keep positions, not views, so the vector may grow and
// move its elements between calls, but elements already added must stay in place until Finish.
void SceneWordCounter::Add(const std::vector<SceneElement>& elements, size_t i, int64_t words) {
  const SceneElement& e = elements[i];
  switch (e.type) {
    case ElementType::kSceneHeading:
      return;
    case ElementType::kCharacter:
      FlushAction(elements);
      FlushDialogue(elements);
      return;
    case ElementType::kDialogue:
      FlushAction(elements);
      Join(spoken_, elements, i, words);
      return;
    case ElementType::kParenthetical:
      FlushAction(elements);
      FlushSpoken(elements);
      Join(wrylies_, elements, i, words);
      return;
    case ElementType::kTransition:
    case ElementType::kCentered:
    case ElementType::kLyric: {
      FlushAction(elements);
      FlushDialogue(elements);
      Join(alone_, elements, i, words);
      Count(alone_, elements);
      return;
    }
    default:
      FlushDialogue(elements);
      if (!action_.members.empty() && e.line_num - action_last_line_ > 1) FlushAction(elements);
      Join(action_, elements, i, words);
      action_last_line_ = e.line_num;
      return;
  }
}

int64_t SceneWordCounter::Finish(const std::vector<SceneElement>& elements) {
  FlushAction(elements);
  FlushDialogue(elements);
  int64_t n = static_cast<int64_t>(words_);
  words_ = 0;
  action_last_line_ = 0;
  return n;
}

void SceneWordCounter::Join(Group& g, const std::vector<SceneElement>& elements, size_t i, int64_t words) {
  std::string_view text = elements[i].text;
  g.members.push_back(i);
  g.words += words >= 0 ? static_cast<size_t>(words) : CountWords(text);
  // The flag stays set until Count, as one risky member means the whole group must be lifted.
  g.marked = g.marked || (HasEmphasisMarker(text) && MayLoseWord(text));
}

// Lifting removes only markers and the backslashes that escape them, and
// never white space, so it changes the number of words only by emptying a
// word made of nothing else ("**", "_\*"). A text outside ASCII is taken
// to risk it, as its white space is not looked for here.
bool SceneWordCounter::MayLoseWord(std::string_view text) {
  bool only_removable = false;  // the current word so far holds only "*", "_" and "\"
  bool marker = false;          // and one of them is a marker
  bool in_word = false;
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x80) return true;
    if (b == ' ' || (b >= '\t' && b <= '\r')) {
      // In "a ** b" the letter clears only_removable, while "**" keeps it and sets marker, so the
      // space after it returns true. A word of backslashes alone has no marker and passes.
      if (in_word && only_removable && marker) return true;
      in_word = false;
      continue;
    }
    if (!in_word) {
      in_word = true;
      only_removable = true;
      marker = false;
    }
    bool is_marker = c == '*' || c == '_';
    marker = marker || is_marker;
    only_removable = only_removable && (is_marker || c == '\\');
  }
  // The last word has no white space after it to trigger the check in the loop.
  return in_word && only_removable && marker;
}

// Lifting pairs markers across the lines of a group and may drop a word
// made only of markers, so a group where that may happen is joined and
// lifted; otherwise the words are the sum of its members' words, since the
// line feed that joins them separates words too.
void SceneWordCounter::Count(Group& g, const std::vector<SceneElement>& elements) {
  if (g.marked) {
    std::vector<std::string_view> lines;
    lines.reserve(g.members.size());
    for (size_t m : g.members) lines.push_back(elements[m].text);
    words_ += CountWords(LiftEmphasis(JoinLines(lines)).text);
  } else {
    words_ += g.words;
  }
  g.members.clear();
  g.words = 0;
  g.marked = false;
}

void SceneWordCounter::FlushAction(const std::vector<SceneElement>& elements) {
  if (!action_.members.empty()) Count(action_, elements);
}

void SceneWordCounter::FlushSpoken(const std::vector<SceneElement>& elements) {
  if (spoken_.members.empty()) return;
  Count(spoken_, elements);
  // Parentheticals before this speech join its parenthetical, which does
  // not count.
  wrylies_.members.clear();
  wrylies_.words = 0;
  wrylies_.marked = false;
  speech_emitted_ = true;
}

void SceneWordCounter::FlushDialogue(const std::vector<SceneElement>& elements) {
  FlushSpoken(elements);
  // After speech the parentheticals join its parenthetical, which does not
  // count; without speech they are the text.
  if (!wrylies_.members.empty() && !speech_emitted_) {
    // "JO" with only "(nods)" adds one word here; after a speech, "(beat)" adds none.
    Count(wrylies_, elements);
  } else {
    wrylies_.members.clear();
    wrylies_.words = 0;
    wrylies_.marked = false;
  }
  speech_emitted_ = false;
}

}  // namespace tools::parser
