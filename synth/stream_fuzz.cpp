// Fuzz target: any streamed reply, fed whole or in two pieces, gives the
// same outcome, and every failure is an Error record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "synth/error.h"
#include "synth/local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  synth::ProgressFunc progress = [](const std::string&, int64_t done, int64_t total) {
    if (done < 0 || total < 0) std::abort();
  };
  base::Result<synth::Output> whole = synth::ReadStream(in, &progress);
  synth::StreamReader split(&progress);
  split.Feed(in.substr(0, size / 2));
  split.Feed(in.substr(size / 2));
  base::Result<synth::Output> pieces = split.Finish();
  if (whole.ok() != pieces.ok()) std::abort();
  if (whole.ok() && (whole->bytes != pieces->bytes || whole->media_type != pieces->media_type)) std::abort();
  if (!whole.ok() && synth::Find(whole.error()) == nullptr) std::abort();
  return 0;
}
