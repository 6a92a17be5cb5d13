// What the story-data layer derived from a derived document (a scene's
// analysis title, an analysis as the endpoints send it), kept while the
// document holds the same bytes. Analysis documents are written outside
// story transactions, so no committed head covers them; a reader reads the
// file's bytes and reuses what it derived only when they are the bytes it
// derived it from, which saves the decoding, not the read. Bounded by
// kByteMemoLimit bytes of kept files and values; past it the memo starts
// again. Safe from several threads.
//
//   std::optional<std::string> title = memo.Find(file, bytes);
//   if (!title) { ... derive ...; memo.Keep(file, bytes, derived); }
#ifndef ZARNUD_INTERNAL_TOLQDATA_BYTEMEMO_H_
#define ZARNUD_INTERNAL_TOLQDATA_BYTEMEMO_H_

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

namespace zarnud::tolqdata {

inline constexpr size_t kByteMemoLimit = size_t{64} << 20;

class ByteMemo {
 public:
  // The value kept for file when it was derived from exactly bytes.
  std::optional<std::string> Find(const std::string& file, const std::string& bytes) const;
  // Keeps value as derived from bytes of file, replacing what file had.
  void Keep(const std::string& file, std::string bytes, std::string value);

  // derive's value for file: kept when file's bytes are those it was
  // derived from, else derived and kept when the bytes stood the same
  // before and after derive. A file that cannot be read is derived and
  // not kept; derive's error is returned as it is.
  base::Result<std::string> Through(const std::string& file, const std::function<base::Result<std::string>()>& derive);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::pair<std::string, std::string>> by_file_;  // file -> bytes, value
  size_t total_ = 0;
};

}  // namespace zarnud::tolqdata

#endif  // ZARNUD_INTERNAL_TOLQDATA_BYTEMEMO_H_
