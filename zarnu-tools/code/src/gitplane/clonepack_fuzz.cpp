// Fuzz target: any bytes as a received pack (its trailing checksum added,
// so that the entries are read); what indexes must read back through the
// package's pack reader, each object's content hashing to the name the
// index gives it.
#include <git2.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "zarnu-tools/code/src/gitplane/clonepack.h"
#include "zarnu-tools/code/src/gitplane/packfile.h"

namespace {

using namespace tools::gitplane;

std::string sha1(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha1(), nullptr) != 1) std::abort();
  return std::string(reinterpret_cast<const char*>(digest), len);
}

// A folder of this process's own, made once and removed at exit.
const std::string& workDir() {
  static const std::string* dir = [] {
    auto* d = new std::string(std::filesystem::temp_directory_path().string() + "/clonepack-fuzz-" +
                              std::to_string(::getpid()));
    std::filesystem::create_directories(*d + "/pack");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(workDir(), ec);
    });
    return d;
  }();
  return *dir;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string pack(reinterpret_cast<const char*>(data), size);
  pack += sha1(pack);
  std::string idx;
  std::string checksum;
  git_indexer_progress stats{};
  if (IndexPack(pack, &stats, nullptr, nullptr, &idx, &checksum)) return 0;
  if (stats.indexed_objects != stats.total_objects || stats.indexed_deltas != stats.total_deltas) std::abort();
  writeFile(workDir() + "/pack/pack-f.pack", pack);
  writeFile(workDir() + "/pack/pack-f.idx", idx);
  base::Result<std::unique_ptr<PackStore>> store = PackStore::Open(workDir());
  if (!store.ok()) std::abort();
  const size_t count = (idx.size() - 8 - 1024 - 40) / 28;
  for (size_t i = 0; i < count; ++i) {
    git_oid id;
    std::memcpy(id.id, idx.data() + 8 + 1024 + 20 * i, 20);
    std::optional<PackStore::Location> at = (*store)->Find(id);
    if (!at) std::abort();
    base::Result<PackStore::Object> object = (*store)->Read(*at);
    if (!object.ok()) std::abort();
    std::string whole = std::string(PackTypeName(object->type)) + " " + std::to_string(object->data.size());
    whole.push_back('\0');
    whole += object->data;
    if (sha1(whole) != std::string(reinterpret_cast<const char*>(id.id), 20)) std::abort();
  }
  return 0;
}
