#include "zarnu-tools/code/src/parser/composition.h"

#include <unordered_set>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "zarnu-tools/code/src/parser/unicode.h"

namespace tools::parser {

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

// The composer of one scene.
class Composer {
 public:
  void Add(const SceneElement& e) {
    switch (e.type) {
      case ElementType::kSceneHeading:
        return;
      case ElementType::kCharacter:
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
        spoken_lines_.insert(e.line_num);
        simultaneous_ = simultaneous_ || e.simultaneous;
        return;
      case ElementType::kParenthetical:
        FlushAction();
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
        speaker_.clear();
        SourceLines lines;
        lines.first = lines.last = e.line_num;
        StoryElement el;
        el.text = e.text;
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
    el.text = base::Join(action_, "\n");
    Emit(kComposedAction, std::move(el), action_range_, "");
    action_.clear();
    action_range_ = SourceLines();
  }

  void FlushSpoken() {
    if (spoken_.empty()) return;
    std::vector<std::string> parens;
    if (!extension_.empty()) parens.push_back(extension_);
    parens.insert(parens.end(), wrylies_.begin(), wrylies_.end());
    StoryElement el;
    el.text = base::Join(spoken_, "\n");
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
        StoryElement el;
        el.text = base::Join(wrylies_, "\n");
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

  void Emit(std::string_view kind, StoryElement el, const SourceLines& lines, const std::string& speaker) {
    LiftedText lifted = LiftEmphasis(el.text);
    el.text = std::move(lifted.text);
    el.emphasis = std::move(lifted.spans);
    el.order = order_++;
    out_.push_back({std::string(kind), std::move(el), speaker, lines});
  }

  std::vector<ComposedElement> out_;
  std::vector<std::string> action_;
  int64_t action_last_line_ = 0;
  SourceLines action_range_;
  std::vector<std::string> spoken_;
  std::vector<std::string> wrylies_;
  std::vector<int64_t> wryly_lines_;
  std::string speaker_;
  std::string extension_;
  bool simultaneous_ = false;
  int64_t cue_line_ = 0;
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

namespace {

// The words of the texts the composer would write, found without writing
// them: it groups the elements exactly as Composer does, and only a group
// with an emphasis marker is joined and lifted (lifting pairs markers
// across the lines of a group and may drop a word made only of markers);
// without markers the words of a group are the sum of its lines' words,
// since the line feed that joins them separates words too.
class WordCounter {
 public:
  void Add(const SceneElement& e) {
    switch (e.type) {
      case ElementType::kSceneHeading:
        return;
      case ElementType::kCharacter:
        FlushAction();
        FlushDialogue();
        return;
      case ElementType::kDialogue:
        FlushAction();
        spoken_.Add(e.text);
        return;
      case ElementType::kParenthetical:
        FlushAction();
        FlushSpoken();
        wrylies_.Add(e.text);
        return;
      case ElementType::kTransition:
      case ElementType::kCentered:
      case ElementType::kLyric:
        FlushAction();
        FlushDialogue();
        single_.Add(e.text);
        words_ += single_.Take();
        return;
      default:
        FlushDialogue();
        if (!action_.Empty() && e.line_num - action_last_line_ > 1) FlushAction();
        action_.Add(e.text);
        action_last_line_ = e.line_num;
        return;
    }
  }

  int64_t Finish() {
    FlushAction();
    FlushDialogue();
    return words_;
  }

 private:
  // The lines of one composed text.
  class Group {
   public:
    bool Empty() const { return parts_.empty(); }

    void Add(std::string_view text) {
      parts_.push_back(text);
      marked_ = marked_ || HasEmphasisMarker(text);
    }

    // The words of the group's composed text; the group is left empty.
    int64_t Take() {
      size_t n = 0;
      if (marked_) {
        std::string joined;
        for (size_t i = 0; i < parts_.size(); ++i) {
          if (i > 0) joined.push_back('\n');
          joined.append(parts_[i]);
        }
        n = CountWords(LiftEmphasis(joined).text);
      } else {
        for (std::string_view p : parts_) n += CountWords(p);
      }
      parts_.clear();
      marked_ = false;
      return static_cast<int64_t>(n);
    }

    // Empties the group without counting it.
    void Drop() {
      parts_.clear();
      marked_ = false;
    }

   private:
    std::vector<std::string_view> parts_;
    bool marked_ = false;
  };

  void FlushAction() {
    if (!action_.Empty()) words_ += action_.Take();
  }

  // Speech ends: its parentheticals so far belong to it, not to its text.
  void FlushSpoken() {
    if (spoken_.Empty()) return;
    words_ += spoken_.Take();
    wrylies_.Drop();
    speech_emitted_ = true;
  }

  // The cue's speech ends; parentheticals without any speech are its text.
  void FlushDialogue() {
    FlushSpoken();
    if (speech_emitted_) {
      wrylies_.Drop();
    } else if (!wrylies_.Empty()) {
      words_ += wrylies_.Take();
    }
    speech_emitted_ = false;
  }

  int64_t words_ = 0;
  Group action_;
  int64_t action_last_line_ = 0;
  Group spoken_;
  Group wrylies_;
  Group single_;
  bool speech_emitted_ = false;
};

}  // namespace

int64_t SceneContentWordCount(const std::vector<SceneElement>& elements) {
  WordCounter counter;
  for (const SceneElement& e : elements) counter.Add(e);
  return counter.Finish();
}

}  // namespace tools::parser
