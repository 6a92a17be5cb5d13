// Fuzz target: any answer goes through the three review operations with a
// fixed context without failing, and every rewritten answer decodes again
// as a JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/bot/stage1/review.h"

namespace {

const tools::bot::stage1::SceneStage1Context& context() {
  // Built once and shared by all runs, so the outcome for an input does not depend on the inputs
  // before it.
  static const auto* c = [] {
    auto* out = new tools::bot::stage1::SceneStage1Context;
    auto model = std::make_shared<tolq::Model>();
    tolq::ModelScene scene;
    scene.id = "s1";
    model->scenes = {scene};
    for (const char* name : {"Ann", "Bob", "Bob"}) {
      tolq::ModelCharacter ch;
      // The running count keeps the ids apart: c_Ann0, c_Bob1 and c_Bob2. Ann is then a unique
      // name, while Bob is ambiguous.
      ch.id = std::string("c_") + name + std::to_string(model->characters.size());
      ch.name = name;
      ch.scene_ids = {"s1"};
      model->characters.push_back(ch);
    }
    auto snapshot = std::make_shared<tools::bot::stage1::SceneStage1Snapshot>();
    snapshot->model = model;
    snapshot->extraction = std::make_shared<tolq::Extraction>();
    out->snapshot = snapshot;
    tolq::ModelEvent line;
    line.id = "ev_1";
    line.kind = "dialogue";
    line.character_id = "c_Ann0";
    line.text = "Hello.";
    tolq::ModelEvent cut;
    cut.id = "ev_2";
    cut.kind = "transition";
    cut.text = "CUT TO:";
    out->scene_events = {{"ev_1", line}, {"ev_2", cut}};
    out->offered["appear_1"] = {"appear_1", "character appearance", {"c_Ann0"}};
    out->offered["rel_1"] = {"rel_1", "relation candidate", {}};
    // The labels reach both offered records, one target and both events, so an input can get past
    // the label check.
    out->labels = {{"P1", "appear_1"}, {"P2", "rel_1"}, {"T1", "c_Ann0"}, {"E1", "ev_1"}, {"E2", "ev_2"}};
    return out;
  }();
  return *c;
}

bool decodesAsObject(const std::string& bytes) {
  tolq::JsonValue v;
  // Unmarshal returns an error that tests true on failure, hence the negation.
  return !jsonx::Unmarshal(bytes, &v, jsonx::Lenient()) && v.kind == tolq::JsonValue::Kind::kObject;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const tools::bot::stage1::SceneStage1Context& c = context();
  (void)tools::bot::stage1::ReviewPendingSuggestions(c, text);
  base::Result<std::string> resolved = tools::bot::stage1::ResolveResponse(c, text);
  // An error is an acceptable result for arbitrary bytes; only a successful rewrite that does not
  // decode as an object aborts.
  if (resolved.ok() && !decodesAsObject(*resolved)) std::abort();
  // When resolving fails, the raw text is passed on instead, so name settling still runs on that
  // input.
  base::Result<tools::bot::stage1::CanonicalNames> names =
      tools::bot::stage1::CanonicalCharacterNames(c, resolved.ok() ? std::string_view(*resolved) : text);
  if (names.ok() && !decodesAsObject(names->answer)) std::abort();
  return 0;
}
