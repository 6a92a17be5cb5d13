// Colours of styled terminal text and the output they are drawn for. A Color
// is a plain value: none (the terminal's own colour), one of the sixteen
// ANSI colours by number, or an adaptive pair of RGB colours of which the
// first is drawn on a light background and the second on a dark one. Which
// escape parameters a colour becomes is decided when text is rendered, from
// the process-wide Output: the background (dark or light) and the colour
// depth of the terminal, set once before the first frame (tests set both).
//
//   constexpr look::Color kPrimary = look::Color::Adaptive("#5A4FCF", "#9B8FFF");
//   kPrimary.Sgr(look::kForeground, {look::Profile::kTrueColor, true});  // "38;2;155;143;255"
//
// Everything here is safe from several threads.
#ifndef ZARNU_TUI_INTERNAL_LOOK_COLOR_H_
#define ZARNU_TUI_INTERNAL_LOOK_COLOR_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tui::look {

// How many colours the terminal draws.
enum class Profile : uint8_t {
  kNone,       // no colour at all
  kANSI,       // the sixteen ANSI colours
  kANSI256,    // the xterm 256-colour palette
  kTrueColor,  // 24-bit RGB
};

// What text is rendered for.
struct Output {
  Profile profile = Profile::kTrueColor;
  bool dark = true;  // the terminal's background is dark
};

// Sets the output every later render uses.
void SetOutput(Output out);
// The output set last (24-bit on dark before any SetOutput).
Output CurrentOutput();

// The profile that TERM and COLORTERM name: COLORTERM "truecolor" or "24bit"
// gives 24-bit, a TERM containing "256color" 256 colours, TERM "dumb" none,
// anything else the sixteen colours.
Profile ProfileFromEnv(std::string_view term, std::string_view colorterm);

// Which side of a cell a colour paints.
enum Layer : uint8_t { kForeground, kBackground };

class Color {
 public:
  // None: the terminal's own colour.
  constexpr Color() = default;

  // ANSI colour n (0 to 15; other values give none).
  static constexpr Color Ansi(int n) {
    Color c;
    if (n >= 0 && n <= 15) {
      c.kind_ = Kind::kAnsi;
      c.ansi_ = static_cast<uint8_t>(n);
    }
    return c;
  }

  // The pair of "#RRGGBB" colours for a light and a dark background.
  static constexpr Color Adaptive(std::string_view light_hex, std::string_view dark_hex) {
    Color c;
    c.kind_ = Kind::kAdaptive;
    c.light_ = parseHex(light_hex);
    c.dark_ = parseHex(dark_hex);
    return c;
  }

  // Whether this is no colour.
  constexpr bool none() const { return kind_ == Kind::kNone; }

  // The SGR parameters that draw this colour on layer for out: "38;2;r;g;b",
  // "38;5;n", "94", "30" and so on; empty for none or the profile kNone.
  std::string Sgr(Layer layer, Output out) const;

  constexpr bool operator==(const Color&) const = default;

 private:
  enum class Kind : uint8_t { kNone, kAnsi, kAdaptive };

  // 0xRRGGBB of "#RRGGBB" (the "#" optional); a bad digit counts as 0.
  static constexpr uint32_t parseHex(std::string_view hex) {
    if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
    uint32_t v = 0;
    for (char ch : hex) {
      uint32_t d = 0;
      if (ch >= '0' && ch <= '9') d = static_cast<uint32_t>(ch - '0');
      if (ch >= 'a' && ch <= 'f') d = static_cast<uint32_t>(ch - 'a' + 10);
      if (ch >= 'A' && ch <= 'F') d = static_cast<uint32_t>(ch - 'A' + 10);
      v = (v << 4) | d;
    }
    return v & 0xFFFFFF;
  }

  Kind kind_ = Kind::kNone;
  uint8_t ansi_ = 0;
  uint32_t light_ = 0;  // 0xRRGGBB
  uint32_t dark_ = 0;
};

}  // namespace tui::look

#endif  // ZARNU_TUI_INTERNAL_LOOK_COLOR_H_
