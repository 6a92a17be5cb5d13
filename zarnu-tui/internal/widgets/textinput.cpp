/*
 * Edits a line of text held as code points, with a cursor and a horizontal scroll offset counted
 * in the same units. Update turns keys and pastes into edits, then calls sync() to rebuild the
 * UTF-8 value and scroll, and Blink() to restart the blinking. View draws from that state and
 * changes nothing.
 */
#include "zarnu-tui/internal/widgets/textinput.h"

#include <utf8proc.h>

#include <atomic>

#include "base/utf8.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::widgets {
namespace {

std::atomic<int> g_next_id{1};

std::u32string decode(std::string_view s) {
  std::u32string out;
  char32_t r;
  for (size_t pos = 0; pos < s.size();) {
    pos += base::DecodeRune(s.substr(pos), &r);
    out.push_back(r);
  }
  return out;
}

bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7f && r <= 0x9f); }

// A control character counts as one column because shown() draws it as U+FFFD; the two must agree
// or the padding goes wrong.
int columns(char32_t r) {
  if (isControl(r)) return 1;
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
  return w < 0 ? 0 : w;
}

// The rune as it is drawn: a control character as U+FFFD.
std::string shown(char32_t r) {
  std::string out;
  base::AppendRune(out, isControl(r) ? U'\uFFFD' : r);
  return out;
}

}  // namespace

TextInput::TextInput() : id_(g_next_id.fetch_add(1)) {}

void TextInput::SetValue(std::string_view value) {
  runes_ = decode(value);
  cursor_ = runes_.size();
  sync();
}

loop::Cmd TextInput::Focus() {
  focused_ = true;
  return Blink();
}

void TextInput::Blur() { focused_ = false; }

// Shows the cursor at once and starts a new blink chain. The raised tag makes a pending message of
// the old chain stale, so the cursor stays solid while keys arrive faster than the interval.
loop::Cmd TextInput::Blink() {
  cursor_shown_ = true;
  ++tag_;
  return nextBlink();
}

loop::Cmd TextInput::nextBlink() const {
  int id = id_, tag = tag_;
  return loop::Tick(kBlinkInterval, [id, tag](std::chrono::system_clock::time_point) {
    return loop::Msg(BlinkMsg{id, tag});
  });
}

void TextInput::insert(std::u32string_view text) {
  runes_.insert(cursor_, text);
  cursor_ += text.size();
}

loop::Cmd TextInput::Update(const loop::Msg& msg) {
  if (const auto* blink = std::any_cast<BlinkMsg>(&msg)) {
    if (!focused_ || blink->id != id_ || blink->tag != tag_) return {};
    cursor_shown_ = !cursor_shown_;
    // Keeps the same tag, so this chain goes on until an edit, a move or a loss of focus ends it.
    return nextBlink();
  }
  if (!focused_) return {};
  if (const auto* paste = std::any_cast<term::PasteMsg>(&msg)) {
    insert(decode(paste->text));
    sync();
    return Blink();
  }
  const auto* key = std::any_cast<term::KeyMsg>(&msg);
  if (key == nullptr) return {};
  const std::string& k = key->String();
  if (k == "left") {
    if (cursor_ > 0) --cursor_;
  } else if (k == "right") {
    if (cursor_ < runes_.size()) ++cursor_;
  } else if (k == "home" || k == "ctrl+a") {
    cursor_ = 0;
  } else if (k == "end" || k == "ctrl+e") {
    cursor_ = runes_.size();
  } else if (k == "backspace") {
    // The cursor steps back first, so the erased rune is the one that was before it.
    if (cursor_ > 0) runes_.erase(--cursor_, 1);
  } else if (k == "delete") {
    if (cursor_ < runes_.size()) runes_.erase(cursor_, 1);
  } else if (k == "ctrl+u") {
    runes_.erase(0, cursor_);
    cursor_ = 0;
  } else if (k == "ctrl+k") {
    runes_.erase(cursor_);
  } else if (!key->runes.empty()) {
    insert(decode(key->runes));
  } else {
    return {};
  }
  sync();
  return Blink();
}

// Has to run after a change to the runes or the cursor. With width 5 and the cursor after
// "abcdef", the text and cursor cell need 7 columns, so the offset moves to 2 and "cdef" plus the
// cursor fit.
void TextInput::sync() {
  std::string v;
  for (char32_t r : runes_) base::AppendRune(v, r);
  value_ = std::move(v);
  if (cursor_ < offset_) offset_ = cursor_;
  if (width_ > 0) {
    // The cursor's own cell must fit too.
    auto used = [&] {
      int cols = 1;
      for (size_t i = offset_; i < cursor_; ++i) cols += columns(runes_[i]);
      return cols;
    };
    while (offset_ < cursor_ && used() > width_) ++offset_;
  }
}

std::string TextInput::View() const {
  constexpr look::Style kCursor = look::Style().Reverse(true);
  const look::Style placeholder_style = look::Style().Foreground(styles::ColorMuted);
  const bool draw_cursor = focused_ && cursor_shown_;
  std::string out = prompt_style_.Render(prompt_);
  int used = 0;
  if (runes_.empty() && !placeholder_.empty()) {
    std::u32string p = decode(placeholder_);
    std::string first = shown(p[0]);
    std::string rest;
    for (size_t i = 1; i < p.size(); ++i) rest += shown(p[i]);
    out += draw_cursor ? kCursor.Foreground(styles::ColorMuted).Render(first) : placeholder_style.Render(first);
    out += placeholder_style.Render(rest);
    for (char32_t r : p) used += columns(r);
  } else {
    std::string text;
    for (size_t i = offset_; i < runes_.size(); ++i) {
      int w = columns(runes_[i]);
      // A two-column rune that would cross the edge is left out whole, and the padding below fills
      // the spare column.
      if (width_ > 0 && used + w > width_) break;
      if (i == cursor_ && draw_cursor) {
        // Text gathered so far is written out here so that the cursor's cell gets its own style.
        out += text_style_.Render(text);
        text.clear();
        out += kCursor.Render(shown(runes_[i]));
      } else {
        text += shown(runes_[i]);
      }
      used += w;
    }
    out += text_style_.Render(text);
    if (cursor_ == runes_.size() && (width_ == 0 || used < width_)) {
      // The blank is added even while the cursor is hidden, so the line keeps its width as it
      // blinks.
      out += draw_cursor ? kCursor.Render(" ") : " ";
      used += 1;
    }
  }
  if (width_ > 0 && used < width_) out.append(static_cast<size_t>(width_ - used), ' ');
  return out;
}

}  // namespace tui::widgets
