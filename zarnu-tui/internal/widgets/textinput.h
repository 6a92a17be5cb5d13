// TextInput is a single-line text field: a prompt, the value (or, while it is
// empty, a placeholder in ColorMuted) and a cursor drawn as one reversed cell
// that blinks every 530 ms while the field has the focus. Keys: "left",
// "right", "home"/"ctrl+a", "end"/"ctrl+e", "backspace", "delete", "ctrl+u"
// (delete before the cursor), "ctrl+k" (delete after it); a printed key is
// typed and a paste is inserted whole, as it stands. A field without the
// focus takes no key. A value owned by one screen and used on the loop's
// thread.
//
//   widgets::TextInput field;
//   field.SetPlaceholder("My Screenplay");
//   loop::Cmd blink = field.Focus();   // the blink; Init may return it
//   loop::Cmd cmd = field.Update(msg);
#ifndef ZARNU_TUI_INTERNAL_WIDGETS_TEXTINPUT_H_
#define ZARNU_TUI_INTERNAL_WIDGETS_TEXTINPUT_H_

#include <chrono>
#include <string>
#include <string_view>

#include "zarnu-tui/internal/look/style.h"
#include "zarnu-tui/internal/loop/cmd.h"

namespace tui::widgets {

// The cursor's blink of one text field.
struct BlinkMsg {
  int id = 0;
  int tag = 0;
};

// How long the cursor stays shown, and hidden.
inline constexpr std::chrono::milliseconds kBlinkInterval{530};

class TextInput {
 public:
  TextInput();

  void SetPrompt(std::string prompt) { prompt_ = std::move(prompt); }
  void SetPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
  // The columns the value may take on screen (0: as many as it needs); a
  // longer value scrolls so that the cursor stays in view.
  void SetWidth(int width) { width_ = width; }
  int width() const { return width_; }
  void SetPromptStyle(look::Style style) { prompt_style_ = style; }
  void SetTextStyle(look::Style style) { text_style_ = style; }

  // The value, as typed or pasted.
  const std::string& Value() const { return value_; }
  // Replaces the value and puts the cursor at its end.
  void SetValue(std::string_view value);
  // The cursor's position in code points.
  size_t Position() const { return cursor_; }

  // Gives the field the focus and returns the blink command.
  loop::Cmd Focus();
  // Takes the focus away; the cursor is no longer drawn.
  void Blur();
  bool Focused() const { return focused_; }

  // The blink command: the cursor shows and the blink chain restarts.
  loop::Cmd Blink();

  // Handles a key, a paste or its own blink; gives the next blink when the
  // cursor changed.
  loop::Cmd Update(const loop::Msg& msg);

  std::string View() const;

 private:
  void insert(std::u32string_view text);
  loop::Cmd nextBlink() const;  // the next blink of the current chain
  void sync();                  // value_ from runes_, and the view's scroll

  std::string prompt_ = "> ";
  std::string placeholder_;
  int width_ = 0;
  look::Style prompt_style_, text_style_;
  std::u32string runes_;
  std::string value_;
  size_t cursor_ = 0;  // in runes_
  size_t offset_ = 0;  // the first rune shown
  bool focused_ = false;
  bool cursor_shown_ = true;
  int id_;
  int tag_ = 0;
};

}  // namespace tui::widgets

#endif  // ZARNU_TUI_INTERNAL_WIDGETS_TEXTINPUT_H_
