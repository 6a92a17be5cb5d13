// The package side of a scene read: the provenance a line's voice take
// carries in its media entry, the check that a take found in the package
// is exactly the one a workflow saved, the joining of the saved line takes
// into the scene take, and the strict JSON decoding the checks and the
// scene-read bodies share. No step changes the journal. Safe from any
// thread; the package's commits order the writes.
#ifndef ZARNUD_INTERNAL_SYNTHD_SCENE_ASSEMBLY_H_
#define ZARNUD_INTERNAL_SYNTHD_SCENE_ASSEMBLY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "synth/record.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnud/internal/sceneread/errors.h"
#include "zarnud/internal/sceneread/records.h"

namespace zarnud::synthd {

// The "sceneRead" member of a line take's media context.
struct SceneReadProvenance {
  int64_t version = 0;
  std::string workflow_id;
  std::string generation_id;
  std::string task_digest;
  std::string engine_request_digest;
  std::string take_id;
  std::string media_id;
  std::string direction;          // left out when empty
  std::string direction_applied;  // "instruct", "not_applied", "metadata"; left out when empty
  static const jsonx::RecordDesc& JsonFields();
};

// Whether every key of a is a key of b, objects compared key by key at
// every depth.
bool KnownSceneFields(const tolq::JsonValue& a, const tolq::JsonValue& b);

// Decodes bytes into *out with exact names, refusing repeated keys, invalid
// UTF-8 and keys *out does not keep: ErrInvalidInput.
template <class T>
base::Error StrictSceneJSON(std::string_view bytes, T* out) {
  T value;
  if (jsonx::Unmarshal(bytes, &value)) return sceneread::ErrInvalidInput();
  base::Result<std::string> again = jsonx::Marshal(value);
  if (!again.ok()) return sceneread::ErrInvalidInput();
  tolq::JsonValue a, b;
  if (a.UnmarshalJSON(bytes, jsonx::Strict()) || b.UnmarshalJSON(*again, jsonx::Strict()) || !KnownSceneFields(a, b)) {
    return sceneread::ErrInvalidInput();
  }
  *out = std::move(value);
  return {};
}

// The provenance of line index's take rendered by g.
SceneReadProvenance SceneLineProvenance(size_t index, const sceneread::ExecutionView& view, const synth::Generation& g);

// ErrConflict unless the line's media entry carries this workflow's
// provenance of the line; ErrStorage when the registry cannot be read.
base::Error VerifySceneProvenance(const base::Context& ctx, size_t index, const sceneread::ExecutionView& view);

// The hex digest of line index's take when the package holds it and it is
// the workflow's: nothing when absent, ErrConflict for another take,
// ErrStorage for unreadable or mismatching audio.
base::Result<std::optional<std::string>> SavedSceneLine(const base::Context& ctx, size_t index,
                                                        const sceneread::ExecutionView& view);

// Joins the saved line takes into the scene take and records it, or
// verifies the one an earlier assembly recorded.
base::Error AssembleSceneTake(const base::Context& ctx, const sceneread::ExecutionView& view);

// RFC 3339 in UTC to the whole second.
std::string SceneTime(const synth::Instant& at);

}  // namespace zarnud::synthd

#endif  // ZARNUD_INTERNAL_SYNTHD_SCENE_ASSEMBLY_H_
