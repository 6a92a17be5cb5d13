// Fuzz target: any bytes as a remote's ref advertisement and as its push
// report, with and without side bands; an error line holds no control
// byte of the remote's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zarnu-tools/code/src/gitplane/receive_pack.h"

namespace {

void checkPlain(const std::string& message) {
  for (char c : message) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tools::gitplane;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  base::Result<ReceivePackAdvertisement> ad = ParseReceivePackAdvertisement(in);
  if (ad.ok()) {
    for (const auto& [name, id] : ad->refs) {
      if (name.empty()) std::abort();
    }
    RequestedCapabilities(ad->capabilities);
  }
  for (bool sideband : {false, true}) {
    checkPlain(CheckReceivePackReport(in, sideband, true, {"refs/heads/main"}).message());
  }
  return 0;
}
