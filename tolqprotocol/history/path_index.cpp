#include "tolqprotocol/history/path_index.h"

#include <functional>

namespace tolq {

namespace {

uint64_t HashOf(std::string_view path) { return std::hash<std::string_view>()(path); }

// The slot's tag part: the hash's high half, which the position's mask
// leaves unused, so that most mismatches are told apart without reading
// the other path.
uint64_t TagOf(uint64_t hash) { return hash & 0xffffffff00000000ULL; }

// The list position a filled slot names.
size_t PositionOf(uint64_t slot) { return static_cast<size_t>((slot & 0xffffffffULL) - 1); }

}  // namespace

PathIndex::PathIndex(const std::vector<std::string_view>& paths) : paths_(paths) {
  // At most half full: a look-up rarely probes more than two slots.
  uint64_t size = 16;
  while (size < 2 * static_cast<uint64_t>(paths.size())) size *= 2;
  slots_.assign(size, 0);
  mask_ = size - 1;
  for (size_t i = 0; i < paths.size(); ++i) {
    const uint64_t hash = HashOf(paths[i]);
    for (uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
      const uint64_t slot = slots_[at];
      if (slot == 0) {
        slots_[at] = TagOf(hash) | (static_cast<uint64_t>(i) + 1);
        break;
      }
      // An equal path already indexed keeps its earlier position.
      if (TagOf(slot) == TagOf(hash) && paths_[PositionOf(slot)] == paths[i]) break;
    }
  }
}

int64_t PathIndex::find(std::string_view path) const {
  const uint64_t hash = HashOf(path);
  for (uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
    const uint64_t slot = slots_[at];
    if (slot == 0) return -1;
    if (TagOf(slot) != TagOf(hash)) continue;
    const size_t pos = PositionOf(slot);
    if (paths_[pos] == path) return static_cast<int64_t>(pos);
  }
}

}  // namespace tolq
