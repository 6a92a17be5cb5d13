/*
 * Parses a query integer strictly and turns every failure into the caller's fallback.
 */
#include "zarnud/internal/api/query_int.h"

#include <charconv>
#include <string>
#include <string_view>

namespace zarnud::api {

int64_t intParam(const server::Request& r, const char* name, int64_t floor, int64_t fallback) {
  std::string v = r.Query(name);
  std::string_view s = v;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // "12x" stops before the end and an overflowing number sets ec, so both give fallback.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n < floor) return fallback;
  return n;
}

}  // namespace zarnud::api
