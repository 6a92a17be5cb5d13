/*
 * Builds a scene's prompt text and describes its place among the sections, both from a
 * composition's list of segments. The content path loads the composition, checks the scene id,
 * takes the matching segment and joins the slugline with one block per event. There a bad event
 * fails the call, while a missing scene document or cast only leaves out the slugline or the
 * speaker headings. The outline path collects the levels of the readable sections, then asks the
 * composition which of them enclose the scene and which scenes the innermost one holds.
 */
#include "zarnu-tools/code/src/tolq/scene_content.h"

#include <utf8proc.h>

#include <algorithm>
#include <map>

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
#include "tolqprotocol/story/section_document.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/common/ids.h"
#include "zarnu-tools/code/src/tolq/cast.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"
#include "zarnu-tools/code/src/tolq/package.h"

namespace tools::tolqpkg {

namespace {

// A character whose upper case can be several characters; only the first count entries of upper
// are read.
struct SpecialUpper {
  char32_t code;
  int count;
  char32_t upper[3];
};

// SpecialCasing's unconditional upper-case mappings, sorted by code.
constexpr SpecialUpper kSpecialUpper[] = {
#include "zarnu-tools/code/src/tolq/special_upper.inc"
};

void appendUpper(std::string& out, char32_t c) {
  const SpecialUpper* end = std::end(kSpecialUpper);
  // The binary search relies on ascending codes and stops at the first entry not below c, so the
  // equality test that follows tells a hit from the next larger code.
  const SpecialUpper* it =
      std::lower_bound(std::begin(kSpecialUpper), end, c, [](const SpecialUpper& s, char32_t v) { return s.code < v; });
  if (it != end && it->code == c) {
    for (int i = 0; i < it->count; ++i) base::AppendRune(out, it->upper[i]);
    return;
  }
  // This maps one character to exactly one, so mappings that grow, such as ß to SS, have to be
  // found in the table first.
  base::AppendRune(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
}

// The document T at file, or nothing when it cannot be read or decoded.
template <class T>
std::optional<T> readQuietly(const std::string& file) {
  base::Result<std::string> data = base::ReadFile(file);
  if (!data.ok()) return std::nullopt;
  T doc;
  // Unmarshal returns an error that tests true on failure, so a partly filled document is dropped
  // here.
  if (jsonx::Unmarshal(*data, &doc, jsonx::Lenient())) return std::nullopt;
  return doc;
}

// What live scopes of kept reads (keptreads.h) decoded of section
// documents, with the marks of their files: a run asks for a scene's
// outline once per scene, and each reads every section.
tolq::FileMemo<std::optional<tolq::SectionDocument>>& keptSections() {
  // Allocated once and never deleted, so the memo stays usable while static objects are being
  // destroyed at exit.
  static auto* k = new tolq::FileMemo<std::optional<tolq::SectionDocument>>(4096);
  return *k;
}

// The section document of a valid section id, or nothing when it cannot be
// read or decoded.
std::optional<tolq::SectionDocument> keptSection(const std::string& path, const std::string& section_id) {
  const std::string rel = tolq::SectionDocumentPath("", section_id);
  base::Result<std::shared_ptr<const std::optional<tolq::SectionDocument>>> doc =
      keptSharedFromFile<std::optional<tolq::SectionDocument>>(
          keptSections(), path, rel, [&]() -> base::Result<std::optional<tolq::SectionDocument>> {
            // An unreadable document is handed over as a successful result that holds nothing, not
            // as an error.
            return readQuietly<tolq::SectionDocument>(tolq::SectionDocumentPath(path, section_id));
          });
  if (!doc.ok()) return std::nullopt;
  // The first star opens the result and the second the shared pointer. The return copies the
  // document, so callers may move from theirs without emptying the shared one.
  return **doc;
}

// The block of one event: its text without trailing line feeds, under the
// speaker's upper-cased name for dialogue; empty for a blank text.
std::string eventBlock(const tolq::Event& ev, const std::map<std::string, std::string>& names) {
  std::string_view text = ev.text;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // The trimmed form serves only for the blank test; the block keeps its leading and inner white
  // space.
  if (base::TrimWhiteSpace(text).empty()) return "";
  if (!ev.IsDialogue()) return std::string(text);
  auto it = names.find(ev.character_id);
  // Dialogue of an unknown or nameless speaker is kept, just without a heading.
  if (it == names.end() || it->second.empty()) return std::string(text);
  return fullUpper(it->second) + "\n" + std::string(text);
}

}  // namespace

std::string fullUpper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t r;
    size_t n = base::DecodeRune(text.substr(i), &r);
    // U+FFFD with length 1 means the byte could not be decoded. A genuine U+FFFD in the text is
    // three bytes long and goes on to appendUpper.
    if (r == 0xFFFD && n == 1) {
      out.append(text.substr(i, 1));  // an ill-formed byte stays as it is
    } else if (r < 0x80) {
      // ASCII needs no table: 'a' is 97, and 97 - 32 gives 65, 'A'.
      out.push_back(r >= 'a' && r <= 'z' ? static_cast<char>(r - 32) : static_cast<char>(r));
    } else {
      appendUpper(out, r);
    }
    i += n;
  }
  return out;
}

std::string SceneOutlineContext::FormatForPrompt() const {
  if (sections.empty()) return "";
  std::vector<std::string> titles;
  for (const SectionRef& s : sections) titles.push_back(s.title);
  std::string path = base::Join(titles, " > ");
  if (total <= 0) return path;
  // %q quotes and escapes the innermost title, whereas the path above it shows the titles as they
  // are.
  return base::Sprintf("%s\n\nWithin %q, this is scene %d of %d.", path, sections.back().title, index, total);
}

std::map<std::string, std::string> speakerNames(const std::string& path) {
  std::map<std::string, std::string> names;
  // A failed load is swallowed: the map stays empty, and eventBlock then writes every dialogue
  // line without a heading.
  if (base::Result<std::map<std::string, tolq::CharacterProfile>> docs = LoadCharacterDocuments(path); docs.ok()) {
    for (const auto& [id, doc] : *docs) {
      if (!doc.name.empty()) names[id] = doc.name;
    }
  }
  return names;
}

// The result points into comp.segments, so comp must outlive it. When a scene is sequenced twice,
// the first segment wins.
base::Result<const tolq::Segment*> sceneSegment(const tolq::Composition& comp, const std::string& composition_id,
                                                const std::string& scene_id) {
  for (const tolq::Segment& s : comp.segments) {
    if (s.scene_id == scene_id) return &s;
  }
  return common::NewError(common::kValidationError,
                          base::Sprintf("composition %s does not sequence scene %s, so the scene has no content "
                                        "to compose",
                                        composition_id, scene_id));
}

base::Result<std::string> composeSegment(const std::string& path, const std::string& scene_id,
                                         const tolq::Segment& segment,
                                         const std::map<std::string, std::string>& names) {
  std::vector<std::string> blocks;
  if (std::optional<tolq::SceneDocument> scene =
          readQuietly<tolq::SceneDocument>(tolq::SceneDocumentPath(path, scene_id))) {
    if (!scene->slugline.empty()) blocks.push_back(scene->slugline);
  }
  for (const tolq::PlacedEvent& placed : segment.events) {
    // The check must come before EventPath, because the id becomes part of a file path.
    if (!tolq::ValidateEventID(placed.id)) return base::Errorf("invalid event ID format: %s", placed.id);
    base::Result<std::string> data = base::ReadFile(tolq::EventPath(path, placed.id));
    // Unlike the scene document, an event is required: the first one that cannot be read or parsed
    // ends the call and no partial text is returned.
    if (!data.ok()) {
      return common::WrapError(common::kFileNotFound, base::Sprintf("cannot read event %s", placed.id), data.error());
    }
    tolq::Event ev;
    if (base::Error err = jsonx::Unmarshal(*data, &ev, jsonx::Lenient())) {
      return common::WrapError(common::kJSONParseError, base::Sprintf("cannot parse event %s", placed.id), err);
    }
    std::string block = eventBlock(ev, names);
    // Pushing an empty block would make Join put two separators in a row.
    if (!block.empty()) blocks.push_back(std::move(block));
  }
  return base::Join(blocks, "\n\n");
}

base::Result<std::string> SceneContentFromDocuments(const std::string& path, const std::string& composition_id,
                                                    const std::string& scene_id) {
  // This shared pointer keeps the composition alive for as long as the segment pointer taken from
  // it is in use.
  base::Result<std::shared_ptr<const tolq::Composition>> comp = SharedCompositionByID(path, composition_id);
  if (!comp.ok()) return base::Errorf("SceneContentFromDocuments: %w", comp.error());
  // Only the verdict is used; the paths below are built from scene_id itself.
  base::Result<std::string> checked = common::ParseSceneID(scene_id);
  if (!checked.ok()) return base::Errorf("SceneContentFromDocuments: %w", checked.error());
  base::Result<const tolq::Segment*> segment = sceneSegment(**comp, composition_id, scene_id);
  // Returned without the function's prefix, so the message starts with "composition".
  if (!segment.ok()) return segment.error();
  base::Result<std::string> text = composeSegment(path, scene_id, **segment, speakerNames(path));
  if (!text.ok()) return base::Errorf("SceneContentFromDocuments: scene %s: %w", scene_id, text.error());
  return text;
}

base::Result<SceneOutlineContext> SceneOutline(const std::string& path, const std::string& composition_id,
                                               const std::string& scene_id) {
  base::Result<std::shared_ptr<const tolq::Composition>> shared = SharedCompositionByID(path, composition_id);
  if (!shared.ok()) return base::Errorf("SceneOutline: %w", shared.error());
  const tolq::Composition* comp = shared->get();
  std::map<std::string, tolq::SectionDocument> docs;
  tolq::SectionLevels levels;
  for (const tolq::Segment& s : comp->segments) {
    // A section id that is not one is never joined into a path.
    if (!s.IsSection() || !tolq::ValidateSectionID(s.section_id)) continue;
    if (std::optional<tolq::SectionDocument> doc = keptSection(path, s.section_id)) {
      // The level must be read before the document is moved away on the next line.
      levels[s.section_id] = doc->level;
      docs.emplace(s.section_id, std::move(*doc));
    }
  }
  SceneOutlineContext out;
  std::vector<std::string> containing = comp->SectionsContaining(scene_id, levels);
  if (containing.empty()) return out;
  for (const std::string& id : containing) {
    // at() throws for an unknown id. The ids come from a query given levels, and levels and docs
    // are filled with the same keys.
    const tolq::SectionDocument& doc = docs.at(id);
    out.sections.push_back({id, doc.level, doc.title});
  }
  std::vector<std::string> scenes = comp->ScenesUnder(containing.back(), levels);
  out.total = static_cast<int64_t>(scenes.size());
  auto it = std::find(scenes.begin(), scenes.end(), scene_id);
  // The offset is zero-based: a scene found at offset 1 has index 2, which leaves 0 free to mean
  // not found.
  out.index = it == scenes.end() ? 0 : static_cast<int64_t>(it - scenes.begin()) + 1;
  return out;
}

}  // namespace tools::tolqpkg
