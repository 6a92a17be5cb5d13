// Fuzz target: the import of an untrusted archive. The input is written as
// an archive file and imported beside a scratch folder. Whatever the bytes,
// import must return without crashing, and a refused archive must leave no
// destination and no temporary import folder behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/context.h"
#include "tolqprotocol/portability/package_archive.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& Scratch() {
  static const std::string* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "archive-fuzz-XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr);
    return new std::string(pattern);
  }();
  // The scratch folder goes when the run ends, so repeated runs leave
  // nothing behind in the temporary folder.
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
    });
    return true;
  }();
  (void)cleanup;
  return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = Scratch() + "/input.zip";
  const std::string dest = Scratch() + "/package";
  std::ofstream(archive, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  base::Error err = tolq::ImportPackage(base::Background(), archive, dest);
  if (err) Check(!std::filesystem::exists(dest));
  std::filesystem::remove_all(dest);
  for (const auto& e : std::filesystem::directory_iterator(Scratch())) {
    Check(!e.path().filename().string().starts_with(".tolq-import-"));
  }
  return 0;
}
