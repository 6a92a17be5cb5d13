#include "zarnu-tui/internal/look/wrap.h"

#include "zarnu-tui/internal/look/segment.h"

namespace tui::look {
namespace {

// Wraps one line (no line feed in it) and appends the result to out.
class LineWrapper {
 public:
  LineWrapper(int width, std::vector<std::string>* out) : width_(width), out_(out) {}

  void Wrap(std::string_view line) {
    Segment seg;
    for (size_t pos = 0; pos < line.size();) {
      pos = NextSegment(line, pos, &seg);
      if (seg.kind == SegmentKind::kTab) {
        endWord();
        spaces_.append(static_cast<size_t>(kTabWidth), ' ');
        spaces_width_ += kTabWidth;
      } else if (seg.kind == SegmentKind::kText && seg.width == static_cast<int>(seg.bytes.size())) {
        for (char ch : seg.bytes) {  // a run of ASCII: spaces end words
          if (ch == ' ') {
            endWord();
            spaces_.push_back(' ');
            ++spaces_width_;
          } else {
            word_.push_back(ch);
            ++word_width_;
          }
        }
      } else {
        word_.append(seg.bytes);
        word_width_ += seg.width;
      }
    }
    endWord();
    if (line_width_ + spaces_width_ <= width_) line_ += spaces_;
    out_->push_back(std::move(line_));
  }

 private:
  void endWord() {
    if (word_.empty()) return;
    if (line_width_ + spaces_width_ + word_width_ <= width_) {
      line_ += spaces_;
      line_ += word_;
      line_width_ += spaces_width_ + word_width_;
    } else {
      if (has_word_) {
        out_->push_back(std::move(line_));
        line_.clear();
        line_width_ = 0;
      }
      if (word_width_ <= width_) {
        line_ = word_;
        line_width_ = word_width_;
      } else {
        cutWord();
      }
    }
    has_word_ = true;
    word_.clear();
    word_width_ = 0;
    spaces_.clear();
    spaces_width_ = 0;
  }

  // Puts a word wider than the line on lines of its own, cut by columns; the
  // last piece starts the current line.
  void cutWord() {
    std::string piece;
    int piece_width = 0;
    Segment seg;
    for (size_t pos = 0; pos < word_.size();) {
      pos = NextSegment(word_, pos, &seg);
      bool ascii = seg.kind == SegmentKind::kText && seg.width == static_cast<int>(seg.bytes.size());
      for (size_t i = 0; i < (ascii ? seg.bytes.size() : 1); ++i) {
        std::string_view part = ascii ? seg.bytes.substr(i, 1) : seg.bytes;
        int w = ascii ? 1 : seg.width;
        if (piece_width + w > width_ && piece_width > 0) {
          out_->push_back(std::move(piece));
          piece.clear();
          piece_width = 0;
        }
        piece.append(part);
        piece_width += w;
      }
    }
    line_ = std::move(piece);
    line_width_ = piece_width;
  }

  const int width_;
  std::vector<std::string>* out_;
  std::string line_;  // the line being filled
  int line_width_ = 0;
  bool has_word_ = false;  // a word was placed since the line began
  std::string word_;       // the word being read
  int word_width_ = 0;
  std::string spaces_;  // the spaces before it
  int spaces_width_ = 0;
};

// Closes the SGR state each line leaves open and opens it again on the next.
void carryStyles(std::vector<std::string>& lines) {
  std::string active;  // the sequences in effect since the last reset
  Segment seg;
  for (std::string& line : lines) {
    std::string opening = active;
    for (size_t pos = 0; pos < line.size();) {
      pos = NextSegment(line, pos, &seg);
      if (seg.kind != SegmentKind::kSgr) continue;
      if (IsResetSgr(seg.bytes)) {
        active.clear();
      } else {
        active.append(seg.bytes);
      }
    }
    if (!opening.empty()) line.insert(0, opening);
    if (!active.empty()) line.append("\x1b[0m");
  }
}

std::vector<std::string> splitAtLineFeeds(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> WrapLines(std::string_view text, int width) {
  if (width <= 0) return SplitLines(text);
  std::vector<std::string> lines;
  for (const std::string& line : splitAtLineFeeds(text)) LineWrapper(width, &lines).Wrap(line);
  carryStyles(lines);
  return lines;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines = splitAtLineFeeds(text);
  carryStyles(lines);
  return lines;
}

}  // namespace tui::look
