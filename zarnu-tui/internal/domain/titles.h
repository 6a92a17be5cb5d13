// The three small rules on project titles and scene durations that the
// import wizard and the scene lists share. Pure functions; safe from several
// threads.
#ifndef ZARNU_TUI_INTERNAL_DOMAIN_TITLES_H_
#define ZARNU_TUI_INTERNAL_DOMAIN_TITLES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tui::domain {

// No error for a usable title; "title cannot be empty" when it holds only
// Unicode White_Space, "title cannot exceed 255 characters" when the title
// as given is longer than 255 bytes.
base::Error ValidateTitle(std::string_view title);

// The file-name stem for a title: each of < > : " / \ | ? * becomes "_",
// every run of ASCII blanks (space, tab, line feed, carriage return, form
// feed) one "_", and "_" at both ends is trimmed; "project" when nothing is
// left.
std::string NormalizeProjectFilename(std::string_view title);

// A scene's duration for display: empty for 0 or less, "999ms" below a
// second, "59s" below a minute, "2m 5s" from there.
std::string FormatSceneDuration(int64_t ms);

}  // namespace tui::domain

#endif  // ZARNU_TUI_INTERNAL_DOMAIN_TITLES_H_
