/*
 * Decides by exact name, prefix or suffix whether a directory entry is clutter.
 */
#include "tolqprotocol/history/clutter.h"

namespace tolq {

bool isPackageClutter(std::string_view name) {
  if (name == kDSStoreName || name == kIconName || name.starts_with(kAppleDoublePrefix)) return true;
  // The size test demands at least one character between the leading dot and the suffix.
  return name.size() > kICloudSuffix.size() + 1 && name.starts_with('.') && name.ends_with(kICloudSuffix);
}

}  // namespace tolq
