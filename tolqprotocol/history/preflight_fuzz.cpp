// Fuzz target: the snapshot JSON preflight. The first byte picks the mode
// (odd: delta, even: manifest) and the rest is the document. The preflight
// exists so that the decoder only ever sees documents of the expected
// shape, so whatever it admits must decode strictly into its record, with
// every list present and within the mode's entry limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tolqprotocol/history/json_preflight.h"
#include "tolqprotocol/history/snapshot_delta.h"
#include "tolqprotocol/history/snapshot_manifest.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool EntriesSound(const std::vector<tolq::StorySnapshotFile>& files) {
  for (const tolq::StorySnapshotFile& f : files) {
    if (!tolq::deltaPath(f.path) || f.size < 0 || f.digest.size() != 71) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool delta = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (tolq::preflightSnapshotJSON(text, delta)) return 0;
  if (delta) {
    tolq::StorySnapshotDelta d;
    Check(!jsonx::Unmarshal(text, &d));
    Check(d.upserts.has_value() && d.removes.has_value());
    Check(d.upserts->size() + d.removes->size() <= static_cast<size_t>(tolq::kPreflightDeltaEntries));
    Check(EntriesSound(*d.upserts));
    for (const std::string& r : *d.removes) Check(tolq::deltaPath(r));
  } else {
    tolq::StorySnapshotManifest m;
    Check(!jsonx::Unmarshal(text, &m));
    Check(m.files.has_value());
    Check(m.files->size() <= static_cast<size_t>(tolq::kPreflightManifestEntries));
    Check(EntriesSound(*m.files));
  }
  return 0;
}
