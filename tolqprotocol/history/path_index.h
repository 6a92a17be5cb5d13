// A look-up table from path to position over a list of distinct paths, for
// matching what a directory walk lists against a manifest's entries. A
// look-up hashes the path and compares it with the one or two paths its
// slots name, where a binary search over a large manifest touches ~log2(n)
// entries scattered through memory. The list is not copied: it must outlive
// the index and stay unchanged. Read-only once built, so safe from several
// threads. Holds up to 2^32 - 2 paths.
//
//   tolq::PathIndex index(paths);
//   int64_t at = index.find("story/scene/a/scene.json");   // -1 when absent
#ifndef TOLQPROTOCOL_HISTORY_PATH_INDEX_H_
#define TOLQPROTOCOL_HISTORY_PATH_INDEX_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolq {

class PathIndex {
 public:
  // Indexes paths; of equal paths, the first is found.
  explicit PathIndex(const std::vector<std::string_view>& paths);

  // The position of path in the list, or -1 when the list lacks it.
  int64_t find(std::string_view path) const;

 private:
  const std::vector<std::string_view>& paths_;
  // Each slot: the high 32 bits of the path's hash, then its position + 1 in
  // the low 32 bits; 0 is an empty slot.
  std::vector<uint64_t> slots_;
  uint64_t mask_ = 0;
};

}  // namespace tolq

#endif  // TOLQPROTOCOL_HISTORY_PATH_INDEX_H_
