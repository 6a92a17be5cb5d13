#include "zarnu-tools/code/src/bot/scenetext.h"

#include <optional>

#include "base/fileio.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/scene_document.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/common/ids.h"
#include "zarnu-tools/code/src/tolq/cast.h"
#include "zarnu-tools/code/src/tolq/package.h"
#include "zarnu-tools/code/src/tolq/scene_content.h"

namespace tools::bot {
namespace {

// The slugline of the scene document, or none when it cannot be read.
std::optional<std::string> slugline(const std::string& root, const std::string& scene_id) {
  base::Result<std::string> data = base::ReadFile(tolq::SceneDocumentPath(root, scene_id));
  if (!data.ok()) return std::nullopt;
  tolq::SceneDocument doc;
  if (jsonx::Unmarshal(*data, &doc, jsonx::Lenient())) return std::nullopt;
  return doc.slugline;
}

// The block of one event: its text without trailing line feeds, under the
// speaker's upper-cased name for dialogue; empty for a blank text.
std::string eventBlock(const tolq::Event& ev, const std::map<std::string, std::string>& names) {
  std::string_view text = ev.text;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (base::TrimWhiteSpace(text).empty()) return "";
  if (!ev.IsDialogue()) return std::string(text);
  auto it = names.find(ev.character_id);
  if (it == names.end() || it->second.empty()) return std::string(text);
  return tolqpkg::fullUpper(it->second) + "\n" + std::string(text);
}

base::Result<std::string> composeOne(const std::string& root, const std::string& composition_id,
                                     const tolq::Composition& comp, const std::map<std::string, std::string>& names,
                                     const std::string& scene_id) {
  base::Result<std::string> checked = common::ParseSceneID(scene_id);
  if (!checked.ok()) return checked.error();
  const tolq::Segment* segment = nullptr;
  for (const tolq::Segment& s : comp.segments) {
    if (s.scene_id == scene_id) {
      segment = &s;
      break;
    }
  }
  if (segment == nullptr) {
    return common::NewError(common::kValidationError,
                            base::Sprintf("composition %s does not sequence scene %s, so the scene has no content "
                                          "to compose",
                                          composition_id, scene_id));
  }
  std::vector<std::string> blocks;
  if (std::optional<std::string> line = slugline(root, scene_id); line && !line->empty()) blocks.push_back(*line);
  for (const tolq::PlacedEvent& placed : segment->events) {
    if (!tolq::ValidateEventID(placed.id)) return base::Errorf("invalid event ID format: %s", placed.id);
    base::Result<std::string> data = base::ReadFile(tolq::EventPath(root, placed.id));
    if (!data.ok()) {
      return common::WrapError(common::kFileNotFound, base::Sprintf("cannot read event %s", placed.id), data.error());
    }
    tolq::Event ev;
    if (base::Error err = jsonx::Unmarshal(*data, &ev, jsonx::Lenient())) {
      return common::WrapError(common::kJSONParseError, base::Sprintf("cannot parse event %s", placed.id), err);
    }
    std::string block = eventBlock(ev, names);
    if (!block.empty()) blocks.push_back(std::move(block));
  }
  return base::Join(blocks, "\n\n");
}

}  // namespace

base::Result<ComposedScenes> ComposeSceneTexts(const std::string& root, const std::vector<std::string>& scene_ids) {
  base::Result<std::string> composition_id = tolqpkg::SoleCompositionID(root);
  if (!composition_id.ok()) return composition_id.error();
  base::Result<tolq::Composition> comp = tolqpkg::LoadCompositionByID(root, *composition_id);
  if (!comp.ok()) return comp.error();
  std::map<std::string, std::string> names;
  if (base::Result<std::map<std::string, tolq::CharacterProfile>> docs = tolqpkg::LoadCharacterDocuments(root);
      docs.ok()) {
    for (const auto& [id, doc] : *docs) {
      if (!doc.name.empty()) names[id] = doc.name;
    }
  }
  ComposedScenes out;
  for (const std::string& id : scene_ids) {
    base::Result<std::string> text = composeOne(root, *composition_id, *comp, names, id);
    if (text.ok()) {
      out.texts[id] = std::move(*text);
    } else {
      out.failures[id] = text.error();
    }
  }
  return out;
}

}  // namespace tools::bot
