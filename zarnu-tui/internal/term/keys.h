// Keys and pastes as the terminal sends them, and the decoder that turns
// input bytes into them. A key's String() is the name screens match on:
// "up", "down", "left", "right", "home", "end", "pgup", "pgdown", "insert",
// "delete", "tab", "shift+tab", "enter", "backspace", "esc", " ", "ctrl+a"
// .. "ctrl+z", "alt+" and a key ("alt+x"), modified arrows ("ctrl+up",
// "shift+left"), and a printed character as itself ("q", "G", "é").
//
// A decoder is fed bytes in any pieces: a sequence split across reads
// decodes as if it came whole. A lone ESC stays pending until Flush (the
// caller flushes after a short quiet spell); unknown sequences, and strings
// the terminal sends on its own (OSC, DCS, APC answers), are dropped. A
// bracketed paste becomes one PasteMsg with the text as it stands. One
// decoder belongs to one reader; it is not shared between threads.
#ifndef ZARNU_TUI_INTERNAL_TERM_KEYS_H_
#define ZARNU_TUI_INTERNAL_TERM_KEYS_H_

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tui::term {

// One key press.
struct KeyMsg {
  std::string name;   // the key's name (see above)
  std::string runes;  // the printed text when the key types some (alt aside), else ""

  // The key's name.
  const std::string& String() const { return name; }
  bool operator==(const KeyMsg&) const = default;
};

// Text pasted while bracketed paste is on, as the terminal sent it.
struct PasteMsg {
  std::string text;
  bool operator==(const PasteMsg&) const = default;
};

using InputEvent = std::variant<KeyMsg, PasteMsg>;

// The key message of a name as String() spells it: Key("ctrl+c"),
// Key("é") (a printed key carries its runes), Key("alt+x").
KeyMsg Key(std::string_view name);

class KeyDecoder {
 public:
  // Decodes bytes and appends the events they complete to out.
  void Feed(std::string_view bytes, std::vector<InputEvent>* out);

  // Whether bytes wait for more input: a lone ESC or a partial sequence.
  bool Pending() const { return !pending_.empty() && !in_paste_; }

  // Ends the wait after a quiet spell: a lone ESC becomes "esc" and a partial
  // sequence is dropped. An open paste keeps waiting for its end.
  void Flush(std::vector<InputEvent>* out);

 private:
  // Decodes what pending_ holds, leaving an incomplete tail in it.
  void decode(std::vector<InputEvent>* out);

  std::string pending_;  // bytes not decoded yet
  bool in_paste_ = false;
  std::string paste_;  // the paste read so far
};

}  // namespace tui::term

#endif  // ZARNU_TUI_INTERNAL_TERM_KEYS_H_
