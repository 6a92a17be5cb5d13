// Terminal styles: a colour of the 256-colour palette and a bold switch.
// Whether escape sequences are written at all is one process-wide switch,
// on by default only when standard output is a terminal, NO_COLOR is unset
// and TERM is not "dumb". Safe from several threads.
//
//   tools::ux::kSuccessStyle.Render("✓ saved");   // "\x1b[1;38;5;42m✓ saved\x1b[0m" on a terminal
#ifndef TOOLS_COMMON_UX_STYLE_H_
#define TOOLS_COMMON_UX_STYLE_H_

#include <string>
#include <string_view>

namespace tools::ux {

struct Style {
  int color = 0;  // index into the 256-colour palette
  bool bold = false;

  // text wrapped in this style's escape sequences when colour is on, else
  // text as it is.
  std::string Render(std::string_view text) const;
};

inline constexpr Style kSuccessStyle{42, true};
inline constexpr Style kWarningStyle{214, true};
inline constexpr Style kErrorStyle{196, true};
inline constexpr Style kMutedStyle{245, false};
inline constexpr Style kTitleStyle{63, true};
inline constexpr Style kLabelStyle{69, true};
inline constexpr Style kBarStyle{45, false};

// Whether Render writes escape sequences.
bool ColorEnabled();
// Turns escape sequences on or off for the whole process.
void SetColorEnabled(bool on);

}  // namespace tools::ux

#endif  // TOOLS_COMMON_UX_STYLE_H_
