// The small state files of this package (markers, cursors) are rewritten in
// place, not through a temporary file: a torn write reads back as an
// unknown time or as no cursor, and both only mean that work is done once
// more.
#ifndef TOOLS_TRIGGERS_INPLACE_H_
#define TOOLS_TRIGGERS_INPLACE_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace tools::triggers {

// Creates or truncates path (mode 0644 when created) and writes bytes into
// it through the file seam.
base::Error writeInPlace(const std::string& path, std::string_view bytes);

}  // namespace tools::triggers

#endif  // TOOLS_TRIGGERS_INPLACE_H_
