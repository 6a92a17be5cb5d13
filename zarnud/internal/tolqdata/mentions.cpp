/*
 * Builds one character's mentions and dialogue from a story package and describes how the results
 * are written as JSON. The mentions path checks the id, loads the references bound to it, then the
 * story index, and hands both to groupMentions, which does no reading of its own. The dialogue
 * path instead scans the shared model for events bearing the character's id. Apart from the field
 * tables, built on first use, nothing is kept between calls.
 */
#include "zarnud/internal/tolqdata/mentions.h"

#include <algorithm>
#include <unordered_map>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/relation/pending_extraction.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnud/internal/tolqdata/access.h"

namespace zarnud::tolqdata {

using jsonx::Field;

const jsonx::RecordDesc& MentionOccurrence::JsonFields() {
  // Built once, on the first call, and never deleted, so the returned reference stays valid even
  // while other statics are destroyed at exit.
  static const auto* d = new jsonx::RecordDesc({
      Field("referenceId", &MentionOccurrence::reference_id),
      Field("sceneId", &MentionOccurrence::scene_id),
      Field("lineNumber", &MentionOccurrence::line_number),
      Field("lineText", &MentionOccurrence::line_text),
  });
  return *d;
}

const jsonx::RecordDesc& Mention::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("wording", &Mention::wording),
      Field("count", &Mention::count),
      Field("sceneIds", &Mention::scene_ids),
      Field("occurrences", &Mention::occurrences),
  });
  return *d;
}

const jsonx::RecordDesc& DialogueLine::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("element_id", &DialogueLine::element_id),
      Field("scene_id", &DialogueLine::scene_id),
      Field("scene_slugline", &DialogueLine::scene_slugline),
      Field("character_id", &DialogueLine::character_id),
      Field("text", &DialogueLine::text),
      Field("parenthetical", &DialogueLine::parenthetical),
      Field("emphasis", &DialogueLine::emphasis),
  });
  return *d;
}

base::Result<std::vector<Mention>> CharacterMentions(const base::Context& ctx, const std::string& root,
                                                     const std::string& character_id) {
  if (!tolq::ValidateEntityID(character_id, "character_")) {
    return base::Errorf("%w: %q is not a character id", tolq::ErrInvalidEntityID(), character_id);
  }
  // Read before the index on purpose: a character without references gets its empty list even
  // where the index cannot be loaded.
  base::Result<std::vector<tolq::Reference>> refs = tolq::ReadBoundReferences(ctx, root, character_id);
  if (!refs.ok()) return base::Errorf("read bound references: %w", refs.error());
  if (refs->empty()) return std::vector<Mention>{};
  base::Result<tolq::Handle<tolq::StoryIndex>> index = tolq::Load<tolq::StoryIndex>(ctx, root, "");
  if (!index.ok()) return base::Errorf("read story index: %w", index.error());
  return groupMentions(*refs, index->Value()->scenes);
}

std::vector<Mention> groupMentions(const std::vector<tolq::Reference>& references,
                                   const std::vector<std::string>& scene_order) {
  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; i < scene_order.size(); ++i) position[scene_order[i]] = i;  // a repeat keeps its last place
  const size_t unlisted = position.size();
  auto place = [&](const tolq::Reference& r) {
    auto it = position.find(r.scene_id);
    return it == position.end() ? unlisted : it->second;
  };
  // Pointers into the caller's vector are sorted, which spares copying the references' strings;
  // they are used only within this call.
  std::vector<const tolq::Reference*> sorted;
  sorted.reserve(references.size());
  for (const tolq::Reference& r : references) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(), [&](const tolq::Reference* a, const tolq::Reference* b) {
    size_t pa = place(*a), pb = place(*b);
    if (pa != pb) return pa < pb;
    if (a->line_number != b->line_number) return a->line_number < b->line_number;
    return a->start_byte < b->start_byte;
  });

  std::vector<Mention> mentions;
  std::unordered_map<std::string, size_t> by_wording;
  for (const tolq::Reference* r : sorted) {
    // The index offered is the one a new mention would take. For "she", "her", "she" the first two
    // get 0 and 1; the third emplace adds nothing and yields 0 again.
    auto [it, added] = by_wording.emplace(r->name, mentions.size());
    if (added) mentions.push_back(Mention{r->name, 0, {}, {}});
    // Bound after the push_back, which may move the vector's elements and would leave an earlier
    // reference dangling.
    Mention& m = mentions[it->second];
    ++m.count;
    // A linear search instead of a set, because the list must keep the order of first use.
    if (std::find(m.scene_ids.begin(), m.scene_ids.end(), r->scene_id) == m.scene_ids.end()) {
      m.scene_ids.push_back(r->scene_id);
    }
    m.occurrences.push_back(MentionOccurrence{r->id, r->scene_id, r->line_number, r->line_text});
  }
  // Must follow the grouping loop: reordering makes the indices in by_wording stale. Wordings are
  // unique here, so count and wording together settle the order completely.
  std::stable_sort(mentions.begin(), mentions.end(), [](const Mention& a, const Mention& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.wording < b.wording;
  });
  return mentions;
}

base::Result<std::vector<DialogueLine>> CharacterDialogue(const base::Context& ctx, const std::string& root,
                                                          const std::string& character_id) {
  base::Result<std::shared_ptr<const tolq::Model>> read = model(ctx, root);
  if (!read.ok()) return read.error();
  // Borrowed from the shared pointer in read, which keeps the model alive until the function
  // returns.
  const tolq::Model* m = read->get();
  // Looked up separately so that a character of the model without any event gives an empty list,
  // while an id the model lacks gives an error.
  bool known = std::any_of(m->characters.begin(), m->characters.end(),
                           [&](const tolq::ModelCharacter& c) { return c.id == character_id; });
  if (!known) return base::Errorf("character %s: %w", character_id, ErrCharacterNotFound());
  std::vector<DialogueLine> lines;
  for (const tolq::ModelScene& s : m->scenes) {
    for (const tolq::ModelEvent& e : s.events) {
      if (e.character_id != character_id) continue;
      lines.push_back(DialogueLine{e.id, s.id, s.slugline, e.character_id, e.text, e.parenthetical, e.emphasis});
    }
  }
  return lines;
}

}  // namespace zarnud::tolqdata
