/*
 * Builds the in-memory graph of a package and, as a separate step, adds its stored scene analyses
 * as nodes. The two entry points treat failure differently: opening returns the error and no
 * store, while loading analyses skips what it cannot use and returns how many nodes it added. For
 * each analysis key the document is read, parsed into raw JSON members, reduced to a payload and
 * stored under a new id. Members stay raw so that some can be copied without knowing their type.
 */
#include "zarnu-tools/code/src/graph/open.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/ulid.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/graph/ingest.h"
#include "zarnu-tools/code/src/graph/storage/memory.h"
#include "zarnu-tools/code/src/tolq/analysis.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::graph {

namespace {

using Object = std::map<std::string, jsonx::RawValue>;

// The member's string value when it is a JSON string.
std::optional<std::string> stringMember(const Object& doc, const std::string& key) {
  auto found = doc.find(key);
  // The first byte tells the type before decoding, so null, a number or an object counts as no
  // string.
  if (found == doc.end() || found->second.text.empty() || found->second.text.front() != '"') return std::nullopt;
  std::string value;
  if (jsonx::Unmarshal(found->second.text, &value)) return std::nullopt;
  return value;
}

// The scene an analysis document describes: its "scene_id" when that is a
// non-empty string, else its key when that is a scene id.
std::optional<std::string> analysisSceneID(const Object& doc, const std::string& key) {
  // The document's own id is taken as it stands; only the key is checked for the form of a scene
  // id.
  std::optional<std::string> id = stringMember(doc, "scene_id");
  if (id && !id->empty()) return id;
  if (tolq::ValidateEntityID(key, "scene_")) return key;
  return std::nullopt;
}

// A JSON number truncated toward zero; 0 for anything else, a number beyond
// the 64-bit range included.
int64_t truncatedNumber(const jsonx::RawValue& value) {
  jsonx::Number n;
  if (jsonx::Unmarshal(value.text, &n)) return 0;
  // Tried first because a double cannot hold every integer above 2^53. Only numbers such as 7.9 or
  // 1e3 may need the second way; 7.9 gives 7 and -7.9 gives -7.
  if (base::Result<int64_t> exact = n.Int64(); exact.ok()) return *exact;
  base::Result<double> f = n.Float64();
  if (!f.ok()) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // Converting an out-of-range double to an integer is undefined. -2^63 fits and 2^63 does not,
  // hence the uneven bounds, and the negated form also turns away NaN.
  if (!(*f >= -kLimit && *f < kLimit)) return 0;
  return static_cast<int64_t>(*f);
}

// The non-empty strings of the array member key of object, in order.
std::vector<std::string> nonEmptyStrings(const Object& object, const std::string& key) {
  std::vector<std::string> out;
  auto found = object.find(key);
  if (found == object.end()) return out;
  std::vector<jsonx::RawValue> items;
  if (jsonx::Unmarshal(found->second.text, &items)) return out;
  for (const jsonx::RawValue& item : items) {
    std::string s;
    // Unusable items are passed over one by one, so ["a", 3, "", "b"] gives "a" and "b".
    if (item.text.empty() || item.text.front() != '"' || jsonx::Unmarshal(item.text, &s) || s.empty()) continue;
    out.push_back(std::move(s));
  }
  return out;
}

// Adds "themes" and "plot_points" from the document's "narrative" object.
void extractNarrative(const Object& doc, Object& payload) {
  auto found = doc.find("narrative");
  if (found == doc.end()) return;
  Object narrative;
  if (found->second.text.empty() || found->second.text.front() != '{') return;
  if (jsonx::Unmarshal(found->second.text, &narrative)) return;
  std::vector<std::string> themes = nonEmptyStrings(narrative, "themes");
  // The member is created only when there is something to put in it, so readers see no empty
  // array.
  if (!themes.empty()) payload["themes"].text = *jsonx::Marshal(themes);
  // Read as "plot_beats" but stored as "plot_points".
  std::vector<std::string> plot = nonEmptyStrings(narrative, "plot_beats");
  if (!plot.empty()) payload["plot_points"].text = *jsonx::Marshal(plot);
}

// The payload of one analysis document, or nothing when it is skipped.
std::optional<std::string> analysisPayload(const std::string& bytes, const std::string& key,
                                           const std::map<std::string, int64_t>& scene_index) {
  Object doc;
  // The first byte must be the brace, so an array, or text with leading white space, is skipped.
  if (bytes.empty() || bytes.front() != '{' || jsonx::Unmarshal(bytes, &doc)) return std::nullopt;
  std::optional<std::string> scene_id = analysisSceneID(doc, key);
  if (!scene_id) return std::nullopt;

  Object payload;
  payload["scene_id"].text = *jsonx::Marshal(*scene_id);
  int64_t index = 0;
  // The model's index wins over the document's, which is used only for a scene the model does not
  // list; with neither, the index is 0.
  if (auto known = scene_index.find(*scene_id); known != scene_index.end()) {
    index = known->second;
  } else if (auto member = doc.find("scene_index"); member != doc.end()) {
    index = truncatedNumber(member->second);
  }
  payload["scene_index"].text = std::to_string(index);
  // These three are always present, as null when the document lacks them, and are copied raw
  // whatever their type. The title below is instead left out when absent or empty.
  for (const char* copied : {"summary", "pacing", "mood"}) {
    auto member = doc.find(copied);
    payload[copied].text = member == doc.end() ? "null" : member->second.text;
  }
  if (std::optional<std::string> title = stringMember(doc, "title"); title && !title->empty()) {
    payload["title"].text = *jsonx::Marshal(*title);
  }
  extractNarrative(doc, payload);
  base::Result<std::string> encoded = jsonx::Marshal(payload);
  if (!encoded.ok()) return std::nullopt;
  return std::move(*encoded);
}

// Returns true only when a node was created; every failure on the way, an absent document
// included, gives false and leaves the store without a node for this key.
bool loadSceneAnalysis(const base::Context& ctx, storage::Storage& store, const std::string& path,
                       const std::string& story_id, const std::string& key,
                       const std::map<std::string, int64_t>& scene_index) {
  base::Result<std::optional<std::string>> bytes = tolqpkg::ReadAnalysis(ctx, path, "scene", key);
  if (!bytes.ok() || !*bytes) return false;
  std::optional<std::string> payload = analysisPayload(**bytes, key, scene_index);
  if (!payload) return false;
  // The id is new on each call and not derived from the scene, so loading the same analyses twice
  // adds a second set of nodes.
  base::Result<std::string> id = base::GenerateEntityID("sa");
  if (!id.ok()) return false;
  storage::Node n;
  n.id = std::move(*id);
  n.type = std::string(storage::kNodeSceneAnalysis);
  n.story_id = story_id;
  n.data.text = std::move(*payload);
  return !store.CreateNode(ctx, n);
}

}  // namespace

// The store is handed out only after the whole ingest has succeeded; on failure it is destroyed
// here.
base::Result<std::unique_ptr<storage::Storage>> OpenMemoryStorage(const base::Context& ctx, const std::string& path) {
  auto store = std::make_unique<storage::MemoryStorage>();
  if (base::Error err = NewIngester(*store).IngestAllByPath(ctx, path)) {
    return base::Errorf("OpenMemoryStorage: ingest: %w", err);
  }
  return std::unique_ptr<storage::Storage>(std::move(store));
}

int64_t LoadAnalysisResults(const base::Context& ctx, storage::Storage& store, const std::string& path,
                            const std::string& story_id) {
  base::Result<std::vector<std::string>> keys = tolqpkg::ListAnalyses(ctx, path, "scene");
  if (!keys.ok()) return 0;
  std::map<std::string, int64_t> scene_index;
  // A model that cannot be read does not stop the load: the map stays empty and each document's
  // own "scene_index" is used.
  if (base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(path); model.ok()) {
    for (const tolq::ModelScene& s : model->scenes) scene_index[s.id] = s.index;
  }
  int64_t loaded = 0;
  for (const std::string& key : *keys) {
    if (loadSceneAnalysis(ctx, store, path, story_id, key, scene_index)) ++loaded;
  }
  return loaded;
}

}  // namespace tools::graph
