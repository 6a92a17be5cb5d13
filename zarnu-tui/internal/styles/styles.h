// The terminal UI's palette and its eight shared text styles, so that every
// screen looks alike. They are constants: colours resolve against the
// output (background and colour depth) when text is rendered, and a screen
// that needs a width copies a style and sets it on the copy:
//
//   styles::HelpStyle.Width(pane + 2).Render(help);
//
// Safe from several threads.
#ifndef ZARNU_TUI_INTERNAL_STYLES_STYLES_H_
#define ZARNU_TUI_INTERNAL_STYLES_STYLES_H_

#include <string>
#include <string_view>

#include "zarnu-tui/internal/look/color.h"
#include "zarnu-tui/internal/look/style.h"
#include "zarnu-tui/internal/look/wrap.h"

namespace tui::styles {

// Titles, selection, spinners, accents.
inline constexpr look::Color ColorPrimary = look::Color::Adaptive("#5A4FCF", "#9B8FFF");
// Secondary text, help lines.
inline constexpr look::Color ColorMuted = look::Color::Adaptive("#6B7280", "#9CA3AF");
// Success and "complete" states.
inline constexpr look::Color ColorSuccess = look::Color::Adaptive("#16A34A", "#4ADE80");
// Errors and failed states.
inline constexpr look::Color ColorError = look::Color::Adaptive("#DC2626", "#F87171");
// Box borders.
inline constexpr look::Color ColorBorder = look::Color::Adaptive("#D1D5DB", "#374151");

// Screen titles: bold, primary, one blank line below.
inline constexpr look::Style TitleStyle = look::Style().Bold(true).Foreground(ColorPrimary).MarginBottom(1);
// Section headings, input prompts, detail titles.
inline constexpr look::Style SubtitleStyle = look::Style().Foreground(ColorMuted);
// The selected entry of a navigation list.
inline constexpr look::Style SelectedStyle = look::Style().Bold(true).Foreground(ColorPrimary);
// Secondary and explanatory text.
inline constexpr look::Style MutedStyle = look::Style().Foreground(ColorMuted);
// Error lines.
inline constexpr look::Style ErrorStyle = look::Style().Foreground(ColorError);
// Success lines.
inline constexpr look::Style SuccessStyle = look::Style().Foreground(ColorSuccess);
// Framed content panes: a rounded border in the border colour, one column of
// padding left and right.
inline constexpr look::Style BoxStyle =
    look::Style().Border(look::BorderKind::kRounded).BorderForeground(ColorBorder).Padding(0, 1);
// The key-help line under a screen: muted, one blank line above.
inline constexpr look::Style HelpStyle = look::Style().Foreground(ColorMuted).MarginTop(1);

// A help line of items joined by separator ("q quit  |  b back") in
// HelpStyle, width columns wide: too long for the width, it breaks between
// items, never inside one (look::WrapItems).
inline std::string RenderHelp(std::string_view text, int width, std::string_view separator = "  |  ") {
  return HelpStyle.Width(width).Render(look::WrapItems(text, separator, width));
}

}  // namespace tui::styles

#endif  // ZARNU_TUI_INTERNAL_STYLES_STYLES_H_
