#include "zarnu-tui/internal/look/wrap.h"

#include "zarnu-tui/internal/look/segment.h"
#include "zarnu-tui/internal/look/width.h"

namespace tui::look {
namespace {

// Wraps one line (no line feed in it) and appends the result to out. A word
// is a run of the line without spaces or tabs, so it is kept as a view.
class LineWrapper {
 public:
  LineWrapper(int width, std::vector<std::string>* out) : width_(width), out_(out) {}

  void Wrap(std::string_view line) {
    if (fits(line)) {
      out_->emplace_back(line);
      return;
    }
    line_view_ = line;
    Segment seg;
    for (size_t pos = 0; pos < line.size();) {
      size_t at = pos;
      pos = NextSegment(line, pos, &seg);
      if (seg.kind == SegmentKind::kTab) {
        endWord(at);
        spaces_ += kTabWidth;
      } else if (seg.kind == SegmentKind::kText && seg.width == static_cast<int>(seg.bytes.size())) {
        for (size_t i = at; i < pos; ++i) {  // a run of ASCII: spaces end words
          if (line[i] == ' ') {
            endWord(i);
            ++spaces_;
          } else {
            if (word_begin_ == kNone) word_begin_ = i;
            ++word_width_;
          }
        }
      } else {
        if (word_begin_ == kNone) word_begin_ = at;
        word_width_ += seg.width;
      }
    }
    endWord(line.size());
    if (line_width_ + spaces_ <= width_) line_.append(static_cast<size_t>(spaces_), ' ');
    out_->push_back(std::move(line_));
  }

 private:
  static constexpr size_t kNone = std::string_view::npos;

  // Whether line takes at most the width as it stands (tabs counted as the
  // four spaces they become, so a line with one is wrapped).
  bool fits(std::string_view line) const {
    int width = 0;
    Segment seg;
    for (size_t pos = 0; pos < line.size();) {
      pos = NextSegment(line, pos, &seg);
      if (seg.kind == SegmentKind::kTab) return false;
      width += seg.width;
      if (width > width_) return false;
    }
    return true;
  }

  // Places the word that ends before end, if one was being read.
  void endWord(size_t end) {
    if (word_begin_ == kNone) return;
    std::string_view word = line_view_.substr(word_begin_, end - word_begin_);
    if (line_width_ + spaces_ + word_width_ <= width_) {
      line_.append(static_cast<size_t>(spaces_), ' ');
      line_.append(word);
      line_width_ += spaces_ + word_width_;
    } else {
      if (has_word_) {
        out_->push_back(std::move(line_));
        line_.clear();
        line_width_ = 0;
      }
      if (word_width_ <= width_) {
        line_.assign(word);
        line_width_ = word_width_;
      } else {
        cutWord(word);
      }
    }
    has_word_ = true;
    word_begin_ = kNone;
    word_width_ = 0;
    spaces_ = 0;
  }

  // Puts a word wider than the line on lines of its own, cut by columns; the
  // last piece starts the current line.
  void cutWord(std::string_view word) {
    std::string piece;
    int piece_width = 0;
    Segment seg;
    for (size_t pos = 0; pos < word.size();) {
      pos = NextSegment(word, pos, &seg);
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
  std::string_view line_view_;  // the line being wrapped
  std::string line_;            // the output line being filled
  int line_width_ = 0;
  bool has_word_ = false;      // a word was placed since the output line began
  size_t word_begin_ = kNone;  // where the word being read starts
  int word_width_ = 0;
  int spaces_ = 0;  // the spaces before it
};

// Closes the SGR state each line leaves open and opens it again on the next.
void carryStyles(std::vector<std::string>& lines) {
  std::string active;  // the sequences in effect since the last reset
  Segment seg;
  for (std::string& line : lines) {
    if (active.empty() && line.find('\x1b') == std::string::npos) continue;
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
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    LineWrapper(width, &lines).Wrap(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  carryStyles(lines);
  return lines;
}

std::string WrapItems(std::string_view text, std::string_view separator, int width) {
  if (width <= 0 || separator.empty()) return std::string(text);
  std::vector<std::string> items;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    items.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + separator.size();
  }
  return JoinWrapped(items, separator, width);
}

std::string JoinWrapped(const std::vector<std::string>& items, std::string_view separator, int width) {
  const int sep_width = DisplayWidth(separator);
  std::string out;
  int line_width = -1;  // no item on the current line yet
  for (const std::string& item : items) {
    const int item_width = DisplayWidth(item);
    if (line_width < 0) {
      line_width = item_width;
    } else if (width <= 0 || line_width + sep_width + item_width <= width) {
      out += separator;
      line_width += sep_width + item_width;
    } else {
      out += '\n';
      line_width = item_width;
    }
    out += item;
  }
  return out;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines = splitAtLineFeeds(text);
  carryStyles(lines);
  return lines;
}

}  // namespace tui::look
