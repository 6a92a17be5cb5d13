#include "tolqprotocol/readmodel/read_model.h"

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/history/worker_pool.h"
#include "tolqprotocol/lock/storylock.h"
#include "tolqprotocol/readmodel/doc_source.h"
#include "tolqprotocol/readmodel/identities.h"
#include "tolqprotocol/readmodel/mentions.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/story/composition.h"
#include "tolqprotocol/story/event.h"
#include "tolqprotocol/story/info.h"
#include "tolqprotocol/story/scene_document.h"
#include "tolqprotocol/story/scene_reader.h"
#include "tolqprotocol/story/section_document.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"

namespace tolq {

std::string eventKind(std::string_view event_id) {
  std::string_view prefix = EventPrefixOf(event_id);
  if (prefix.empty()) return std::string();
  return std::string(prefix.substr(0, prefix.size() - 1));
}

std::string loadReason(const base::Error& err) {
  if (base::Is(err, ErrNotFound())) return "document not found";
  return err.message();
}

int64_t countWords(std::string_view text) {
  int64_t words = 0;
  bool in_word = false;
  size_t at = 0;
  while (at < text.size()) {
    char32_t rune = static_cast<unsigned char>(text[at]);
    if (rune < 0x80) {
      ++at;  // one byte, decoded as itself
    } else {
      // An ill-formed byte decodes as U+FFFD, which is no white space.
      at += base::DecodeRune(text.substr(at), &rune);
    }
    const bool space = base::IsWhiteSpace(rune);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

namespace {

// The story-transaction lock held for one read, or why it could not be.
struct readHold {
  std::string root;  // resolved; empty when resolution failed
  std::unique_ptr<StoryLock> lock;
  base::Error err;  // why there is no lock
};

// Takes the shared hold with recovery. Where the package's file system
// cannot carry the lock (no commit can run there) or the package cannot be
// resolved, the read goes on without it, as the documents stand; the
// committed read of the mentions then reports that as its own incomplete
// entry. Any other failure to lock or recover is the read's error: read
// without the hold, a half-published commit would be read as it lies.
base::Result<readHold> takeReadHold(const base::Context& ctx, const std::string& path) {
  readHold hold;
  base::Result<std::string> root = resolveStoryPackageRoot(path);
  if (!root.ok()) {
    hold.err = root.error();
    return hold;
  }
  hold.root = *root;
  base::Result<std::unique_ptr<StoryLock>> lock = acquireStoryReadLockRecovered(ctx, hold.root);
  if (!lock.ok()) {
    if (!base::Is(lock.error(), ErrStoryLockFilesystem())) return lock.error();
    hold.err = lock.error();
    return hold;
  }
  hold.lock = std::move(*lock);
  return hold;
}

base::Result<StoryIndex> loadIndex(const base::Context& ctx, const docSource& src) {
  base::Result<Handle<StoryIndex>> index = src.load<StoryIndex>(ctx, "");
  if (!index.ok()) return base::Errorf("tolq: the model read needs the index: %w", index.error());
  return std::move(*index->Value());
}

// One composition segment's part of the model, made on whichever thread
// reads it: the segment, its scene when it is an indexed scene, and the
// incomplete entries of its documents in the order they were found.
struct segmentPart {
  bool made = false;
  ModelSegment segment;
  std::optional<ModelScene> scene;
  std::vector<speakerLine> spoken;  // the scene's lines of the index's characters
  std::vector<IncompleteRead> incomplete;
};

// What a read keeps while it runs; nothing of it outlives the call.
//
// The documents of the segments and identities and the committed references
// are decoded on the worker pool, each segment into its own part and each
// other document into its own slot, and then assembled on the calling
// thread in composition, index and path order, so that the model is the one
// a read in order would make.
class modelReader {
 public:
  modelReader(const base::Context& ctx, const docSource& src, const committedCopy& copy, StoryIndex index,
              Composition composition)
      : ctx_(ctx),
        src_(src),
        copy_(copy),
        index_(std::move(index)),
        composition_(std::move(composition)),
        indexed_(index_.scenes.begin(), index_.scenes.end()),
        speakers_(index_.characters),
        identities_(index_),
        references_(copy_) {}

  Model Read() {
    model_.story_id = index_.story_id.empty() ? composition_.story_id : index_.story_id;
    if (base::Result<Handle<Info>> info = src_.load<Info>(ctx_, ""); info.ok()) model_.title = info->Value()->title;
    readSections();
    readAhead();
    assembleSegments();
    MentionsMap mentions = mentionsFrom(copy_, references_, model_);
    readIdentities(ctx_, src_, index_, mentions, identities_, speakers_, &model_);
    return std::move(model_);
  }

 private:
  void incomplete(std::string id, std::string reason) {
    model_.incomplete.push_back(IncompleteRead{std::move(id), std::move(reason)});
  }

  // Levels and titles of the sections the composition names; a section that
  // failed is tried again at each later segment that names it.
  void readSections() {
    for (const Segment& seg : composition_.segments) {
      if (seg.section_id.empty() || levels_.count(seg.section_id) != 0) continue;
      base::Result<Handle<SectionDocument>> section = src_.load<SectionDocument>(ctx_, seg.section_id);
      if (!section.ok()) {
        incomplete(seg.section_id, loadReason(section.error()));
        continue;
      }
      levels_[seg.section_id] = section->Value()->level;
      titles_[seg.section_id] = section->Value()->title;
    }
  }

  // Every segment's part, identity load and committed reference, on the
  // worker pool. The scenes' model indexes are counted first, as an
  // in-order read counts them. A worker stopped by the context leaves its
  // items to the assembly.
  void readAhead() {
    const size_t segments = composition_.segments.size();
    parts_.resize(segments);
    scene_index_.resize(segments);
    int64_t scenes = 0;
    for (size_t i = 0; i < segments; ++i) {
      const std::string& scene = composition_.segments[i].scene_id;
      scene_index_[i] = scenes;
      if (!scene.empty() && indexed_.count(scene) != 0) ++scenes;
    }
    const size_t loads = identities_.size();
    const int64_t items = static_cast<int64_t>(segments + loads + references_.size());
    (void)forEachConcurrently(ctx_, items, [&](int64_t item) {
      const size_t i = static_cast<size_t>(item);
      if (i < segments) {
        readSegment(i, &parts_[i]);
      } else if (i < segments + loads) {
        identities_.load(ctx_, src_, i - segments);
      } else {
        references_.decode(i - segments - loads);
      }
    });
  }

  // The parts in composition order; a part no worker made is made here.
  void assembleSegments() {
    std::set<std::string, std::less<>> sequenced;
    for (size_t i = 0; i < parts_.size(); ++i) {
      segmentPart& part = parts_[i];
      if (!part.made) readSegment(i, &part);
      const std::string& scene = composition_.segments[i].scene_id;
      if (!scene.empty()) sequenced.insert(scene);
      for (IncompleteRead& entry : part.incomplete) model_.incomplete.push_back(std::move(entry));
      if (part.scene) {
        speakers_.add(part.scene->id, part.spoken);
        model_.scenes.push_back(std::move(*part.scene));
      }
      model_.segments.push_back(std::move(part.segment));
    }
    parts_.clear();
    for (const std::string& id : index_.scenes) {
      if (sequenced.count(id) == 0) incomplete(id, "indexed but not sequenced by the composition");
    }
  }

  // The event placed as placed, or none (with its entry in part) when its
  // document cannot be loaded.
  std::optional<Event> loadEvent(const PlacedEvent& placed, segmentPart* part) const {
    base::Result<Handle<Event>> event = src_.load<Event>(ctx_, placed.id);
    if (!event.ok()) {
      part->incomplete.push_back(IncompleteRead{placed.id, loadReason(event.error())});
      return std::nullopt;
    }
    return std::move(*event->Value());
  }

  static ModelEvent modelEvent(const PlacedEvent& placed, const Event& e) {
    ModelEvent out;
    out.id = placed.id;
    out.kind = eventKind(placed.id);
    out.text = e.text;
    out.character_id = e.character_id;
    out.parenthetical = e.parenthetical;
    out.centered = e.centered;
    out.simultaneous = e.simultaneous;
    out.emphasis = e.emphasis;
    out.source_lines = e.source_lines;
    return out;
  }

  static ModelPlacedEvent placedEvent(const PlacedEvent& placed, ModelEvent event) {
    ModelPlacedEvent out;
    out.event = std::move(event);
    out.start_ms = placed.start_ms;
    out.duration_ms = placed.duration_ms;
    return out;
  }

  // Segment i into part; reads only what the segments share read-only, so
  // several segments may be read at once.
  void readSegment(size_t i, segmentPart* part) const {
    const Segment& seg = composition_.segments[i];
    ModelSegment& out = part->segment;
    out.position = static_cast<int64_t>(i);
    if (!seg.scene_id.empty()) {
      out.kind = "scene";
      out.scene_id = seg.scene_id;
      if (indexed_.count(seg.scene_id) != 0) {
        readScene(seg, scene_index_[i], part);
      } else {
        part->incomplete.push_back(IncompleteRead{seg.scene_id, "sequenced by the composition but not indexed"});
      }
    } else {
      out.kind = "section";
      out.section_id = seg.section_id;
      if (auto level = levels_.find(seg.section_id); level != levels_.end()) {
        out.level = level->second;
        out.label = titles_.find(seg.section_id)->second;
      }
      for (const PlacedEvent& placed : seg.events) {
        std::optional<Event> e = loadEvent(placed, part);
        if (e) out.events.push_back(placedEvent(placed, modelEvent(placed, *e)));
      }
    }
    part->made = true;
  }

  void readScene(const Segment& seg, int64_t index, segmentPart* part) const {
    ModelScene& scene = part->scene.emplace();
    ModelSegment* segment = &part->segment;
    scene.id = seg.scene_id;
    scene.index = index;
    scene.section_ids = composition_.SectionsContaining(seg.scene_id, levels_);
    base::Result<Handle<SceneDocument>> doc = src_.load<SceneDocument>(ctx_, seg.scene_id);
    if (doc.ok()) {
      SceneDocument& d = *doc->Value();
      scene.slugline = std::move(d.slugline);
      scene.type = std::move(d.type);
      scene.time_of_day = std::move(d.time_of_day);
      scene.scene_number = std::move(d.scene_number);
      scene.location_id = std::move(d.location_id);
    } else {
      part->incomplete.push_back(IncompleteRead{seg.scene_id, loadReason(doc.error())});
    }
    std::vector<Event> read;
    for (const PlacedEvent& placed : seg.events) {
      std::optional<Event> e = loadEvent(placed, part);
      if (!e) continue;
      ModelEvent event = modelEvent(placed, *e);
      scene.events.push_back(event);
      segment->events.push_back(placedEvent(placed, std::move(event)));
      if (!e->character_id.empty()) {
        scene.dialogue[e->character_id] += 1;
        scene.words[e->character_id] += countWords(e->text);
      }
      read.push_back(std::move(*e));
    }
    // The maps' keys are the speaking characters, already in byte order.
    for (const auto& [id, count] : scene.dialogue) scene.characters.push_back(id);
    scene.text = IdentityText(read);
    scene.word_count = countWords(scene.text);
    scene.page_count = static_cast<double>(scene.word_count) / 250.0;
    scene.duration_ms = scene.word_count * 60000 / 250;
    segment->label = scene.slugline;
    part->spoken = speakers_.linesOf(scene);
  }

  const base::Context& ctx_;
  const docSource& src_;
  const committedCopy& copy_;
  StoryIndex index_;
  Composition composition_;
  const std::set<std::string, std::less<>> indexed_;  // the index's scene ids
  SectionLevels levels_;                              // sections read, by id
  std::map<std::string, std::string, std::less<>> titles_;
  std::vector<int64_t> scene_index_;  // by segment: the model index its scene has if it is one
  std::vector<segmentPart> parts_;    // by segment, until assembled
  speakerTally speakers_;             // the index's characters over the scenes assembled
  identityLoads identities_;
  referenceDecodes references_;  // the committed copy's
  Model model_;
};

// A read under hold: the committed copy first, when the package has one, so
// that the documents are read from disk once and the mentions come from the
// same bytes.
struct heldRead {
  committedCopy copy;
  docSource src;
};

void readCommitted(const base::Context& ctx, const std::string& root, readHold& hold, heldRead* read) {
  read->copy = readCommittedCopy(ctx, root, hold.lock.get(), hold.root);
  read->src.root = root;
  if (read->copy.data) read->src.served = &read->copy.data->files;
}

base::Result<Model> readModelFrom(const base::Context& ctx, const heldRead& read, StoryIndex index,
                                  std::string_view composition_id) {
  base::Result<Handle<Composition>> composition = read.src.load<Composition>(ctx, composition_id);
  if (!composition.ok()) {
    return base::Errorf("tolq: the model read needs the composition: %w", composition.error());
  }
  Model model = modelReader(ctx, read.src, read.copy, std::move(index), std::move(*composition->Value())).Read();
  // Every load after the context ended failed for that reason alone, and
  // the committed read with them: what was read is no model of the package.
  if (base::Error err = ctx.Err()) return err;
  return model;
}

}  // namespace

base::Result<HeadedModel> ReadModelAtHead(const base::Context& ctx, const std::string& root) {
  base::Result<readHold> hold = takeReadHold(ctx, root);
  if (!hold.ok()) return hold.error();
  heldRead read;
  readCommitted(ctx, root, *hold, &read);
  base::Result<StoryIndex> index = loadIndex(ctx, read.src);
  if (!index.ok()) return index.error();
  if (index->compositions.empty()) {
    return base::Errorf("%w: the package holds no composition, so there is no order to read in", ErrNotConform());
  }
  if (index->compositions.size() > 1) {
    return base::Errorf("%w: the package holds %d compositions (%s); name one with ReadModelFor", ErrNotConform(),
                        index->compositions.size(), base::Join(index->compositions, ", "));
  }
  const std::string composition_id = index->compositions.front();
  base::Result<Model> model = readModelFrom(ctx, read, std::move(*index), composition_id);
  if (!model.ok()) return model.error();
  HeadedModel out;
  out.model = std::move(*model);
  if (read.copy.data) out.head = CommittedHead{read.copy.data->change.id, read.copy.data->change.snapshot.digest};
  return out;
}

base::Result<Model> ReadModel(const base::Context& ctx, const std::string& root) {
  base::Result<HeadedModel> read = ReadModelAtHead(ctx, root);
  if (!read.ok()) return read.error();
  return std::move(read->model);
}

base::Result<Model> ReadModelFor(const base::Context& ctx, const std::string& root, std::string_view composition_id) {
  base::Result<readHold> hold = takeReadHold(ctx, root);
  if (!hold.ok()) return hold.error();
  heldRead read;
  readCommitted(ctx, root, *hold, &read);
  base::Result<StoryIndex> index = loadIndex(ctx, read.src);
  if (!index.ok()) return index.error();
  return readModelFrom(ctx, read, std::move(*index), composition_id);
}

}  // namespace tolq
