// PATH augmentation at start: the user's and the package managers' program
// folders go in front of the daemon's own PATH, so every child started later
// finds tools there. Called once, before any other thread exists.
#ifndef ZARNUD_CMD_ZARNUD_AUGMENT_PATH_H_
#define ZARNUD_CMD_ZARNUD_AUGMENT_PATH_H_

#include <string>

namespace zarnud::cmd {

// The new PATH: the existing folders among ~/.zarnu/bin, /usr/local/bin,
// /opt/homebrew/bin, ~/.local/bin, ~/go/bin and ~/.cargo/bin (home may be
// empty: then only the absolute ones), then the entries of path that are not
// empty, not repeated and not already in front.
std::string AugmentedPath(const std::string& home, const std::string& path);

// Sets the process's PATH to AugmentedPath of the home folder and PATH.
void AugmentPath();

}  // namespace zarnud::cmd

#endif  // ZARNUD_CMD_ZARNUD_AUGMENT_PATH_H_
