// LastLine: the one-line summary of a failed command's output. Stateless.
#ifndef ZARNUD_INTERNAL_CMDOUT_CMDOUT_H_
#define ZARNUD_INTERNAL_CMDOUT_CMDOUT_H_

#include <string>
#include <string_view>

namespace zarnud::cmdout {

// The last line of output that is not blank, trimmed; fallback when none.
std::string LastLine(std::string_view output, std::string_view fallback);

// s without white space at either end.
std::string Trim(std::string_view s);

}  // namespace zarnud::cmdout

#endif  // ZARNUD_INTERNAL_CMDOUT_CMDOUT_H_
