// The names of operating-system clutter: files that desktop systems and
// file-sync tools drop into folders (Finder's .DS_Store and "._" resource
// forks, custom folder icons, iCloud placeholders). Walks over a package
// (the snapshot listing, export) skip a clutter file, and a clutter
// directory with everything under it. Stateless and safe from several
// threads.
//
//   if (tolq::isPackageClutter(entry.name)) continue;
#ifndef TOLQPROTOCOL_HISTORY_CLUTTER_H_
#define TOLQPROTOCOL_HISTORY_CLUTTER_H_

#include <string_view>

namespace tolq {

// Finder's folder view settings.
inline constexpr std::string_view kDSStoreName = ".DS_Store";
// A custom folder icon: "Icon" and a carriage return.
inline constexpr std::string_view kIconName = "Icon\r";
// The prefix of an AppleDouble resource-fork file.
inline constexpr std::string_view kAppleDoublePrefix = "._";
// The ending of an iCloud placeholder, which also begins with ".".
inline constexpr std::string_view kICloudSuffix = ".icloud";

// Whether name (a file or directory name, not a path) is clutter: exactly
// ".DS_Store" or "Icon\r", any name beginning "._", and any name longer
// than 8 bytes that begins with "." and ends with ".icloud" (so at least one
// byte stands between the two).
bool isPackageClutter(std::string_view name);

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_CLUTTER_H_
