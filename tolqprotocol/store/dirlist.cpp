/*
 * Forwards directory reads to the current file system, base::Fs(), so one installed for a test
 * serves these calls too, and adds the sorted form.
 */
#include "tolqprotocol/store/dirlist.h"

#include <algorithm>

namespace tolq {

base::Result<std::vector<DirEntry>> readDir(const std::string& dir) { return base::Fs().ReadDir(dir); }

base::Error readDirBatches(const std::string& dir, const std::function<bool(std::vector<DirEntry>)>& each) {
  return base::Fs().ReadDirBatches(dir, each);
}

base::Result<std::vector<DirEntry>> readDirSorted(const std::string& dir) {
  base::Result<std::vector<DirEntry>> entries = readDir(dir);
  if (!entries.ok()) return entries;
  // Byte order puts "B" before "a" and "a10" before "a2".
  std::sort(entries->begin(), entries->end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace tolq
