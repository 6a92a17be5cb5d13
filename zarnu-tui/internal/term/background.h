// The terminal's background colour, asked for once at start (OSC 11): a
// terminal that answers tells whether text is drawn on a dark or a light
// background; one that stays silent is taken to be dark. Safe from several
// threads (each call owns the bytes it reads).
#ifndef ZARNU_TUI_INTERNAL_TERM_BACKGROUND_H_
#define ZARNU_TUI_INTERNAL_TERM_BACKGROUND_H_

#include <chrono>
#include <string>
#include <string_view>

namespace tui::term {

struct Background {
  bool answered = false;  // the terminal told its colour
  bool dark = true;
};

// Writes the query to out_fd and reads in_fd until the answer or until
// timeout passes. Bytes read that are not the answer (keys typed meanwhile)
// are appended to *other_input, in order, for the key decoder.
Background QueryBackground(int in_fd, int out_fd, std::chrono::milliseconds timeout, std::string* other_input);

// Whether the colour of an answer's "rgb:RRRR/GGGG/BBBB" (one to four hex
// digits per component) is dark: relative luminance below one half. False
// in *ok for a colour it cannot read.
bool IsDarkColor(std::string_view spec, bool* ok);

}  // namespace tui::term

#endif  // ZARNU_TUI_INTERNAL_TERM_BACKGROUND_H_
