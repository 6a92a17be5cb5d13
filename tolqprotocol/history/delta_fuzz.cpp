// Fuzz target: the delta record decoder and its application. The input is
// read as a stored record (preflight, strict decode, Validate) and applied
// to a fixed base manifest. A record that is accepted must re-encode to a
// record that decodes to itself, and a successful application must give a
// valid manifest from which computeSnapshotDelta finds a record that
// rebuilds that manifest again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "tolqprotocol/history/json_preflight.h"
#include "tolqprotocol/history/snapshot_delta.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const tolq::StorySnapshotManifest& Base() {
  static const auto* m = [] {
    auto* b = new tolq::StorySnapshotManifest;
    b->schema_version = std::string(tolq::kStorySnapshotSchema);
    b->files = std::vector<tolq::StorySnapshotFile>{
        {"assets/a.png", base::DigestText("a"), 1},       {"info.json", base::DigestText("i"), 2},
        {"story/scene/s.json", base::DigestText("s"), 3}, {"story/story.json", base::DigestText("t"), 4},
        {"text.fountain", base::DigestText("f"), 5},
    };
    return b;
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (tolq::preflightSnapshotJSON(text, /*delta=*/true)) return 0;
  tolq::StorySnapshotDelta d;
  Check(!jsonx::Unmarshal(text, &d));
  if (d.Validate()) return 0;

  auto stored = jsonx::Marshal(d);
  Check(stored.ok());
  Check(!tolq::preflightSnapshotJSON(*stored, true));
  tolq::StorySnapshotDelta again;
  Check(!jsonx::Unmarshal(*stored, &again));
  Check(again == d);

  base::Result<tolq::StorySnapshotManifest> rebuilt = tolq::applySnapshotDelta(Base(), d);
  if (!rebuilt.ok()) return 0;
  Check(!rebuilt->Validate());
  auto bytes = jsonx::Marshal(*rebuilt);
  Check(bytes.ok());
  Check(!tolq::preflightSnapshotJSON(*bytes, false));

  const std::string target = base::DigestText(*bytes);
  tolq::StorySnapshotDelta computed = tolq::computeSnapshotDelta(target, d.base, Base(), *rebuilt);
  if (target == d.base) return 0;
  Check(!computed.Validate());
  base::Result<tolq::StorySnapshotManifest> twice = tolq::applySnapshotDelta(Base(), computed);
  Check(twice.ok() && *twice == *rebuilt);
  return 0;
}
