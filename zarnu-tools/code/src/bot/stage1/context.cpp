/*
 * Renders one scene's stage-one text block from a package snapshot and fills the tables that lead
 * from its labels back to ids. The rendering depends on order: identities get T labels first, then
 * pending records P labels, then events E labels, and the block is put together from those labels
 * last. The read functions give an empty result for a package without a ledger, then try the data
 * kept for the current committed head, and otherwise read a new snapshot. Digests are hashes of
 * these same blocks, so with kept data they reuse the kept contexts, which a mutex guards.
 */
#include "zarnu-tools/code/src/bot/stage1/context.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/stage1/snapshotindex.h"
#include "zarnu-tools/code/src/tolq/keptreads.h"

namespace tools::bot::stage1 {
namespace {

// kind must equal the kind string of the identities, since it is the key into by_kind; title is
// only the heading printed in the block.
struct section {
  const char* kind;
  const char* title;
};
// The order here sets both the order of the headings and the T numbering: with 3 characters and 2
// places, the characters take T1 to T3 and the places T4 and T5.
constexpr section kStage1Sections[] = {{"character", "Characters"}, {"place", "Places"}, {"object", "Objects"}};

// The positions of v below c.
std::vector<int64_t> before(const std::vector<int64_t>& v, int64_t c) {
  // The order of v is kept, so the callers' use of front() as the first scene and back() as the
  // last holds only when v is ascending.
  std::vector<int64_t> out;
  for (int64_t p : v) {
    if (p < c) out.push_back(p);
  }
  return out;
}

std::string scenesText(size_t n) { return n == 1 ? "1 scene" : base::Sprintf("%d scenes", static_cast<int64_t>(n)); }

std::string entityKindText(const std::string& entity_kind) {
  // A kind other than these two, including an empty one, reads as a character appearance.
  if (entity_kind == "group") return "group appearance";
  if (entity_kind == "non_person") return "non-person appearance";
  return "character appearance";
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : sep) + parts[i];
  return out;
}

// The working state of one rendering.
struct stage1Render {
  const SceneStage1Snapshot* snap = nullptr;
  const snapshotIndex* index = nullptr;
  int64_t scene_position = 0;
  std::string scene_id;
  std::map<std::string, std::string> label_by_id;
  SceneStage1Context* out = nullptr;
  // The last number given out under each prefix, so T, P and E count separately and each starts at
  // 1.
  std::map<std::string, int64_t> label_counters;
  std::map<std::string, std::vector<Stage1Identity>> by_kind;

  // Gives id its label on first use and the same label ever after. The prefix counts only on that
  // first use: an id already labelled T2 stays T2 even when asked for under P. Each new label is
  // also written to the context's labels table, which is the way back from label to id.
  std::string label(const std::string& prefix, const std::string& id) {
    auto it = label_by_id.find(id);
    if (it != label_by_id.end()) return it->second;
    std::string l = base::Sprintf("%s%d", prefix, ++label_counters[prefix]);
    label_by_id[id] = l;
    out->labels[l] = id;
    return l;
  }

  // Looks up without giving out a label, so a record that was not offered prints with no prefix
  // instead of using up a number.
  std::string labelPrefix(const std::string& id) const {
    auto it = label_by_id.find(id);
    return it == label_by_id.end() ? "" : it->second + " ";
  }

  std::string displayName(const std::string& id) const {
    auto it = index->display_names.find(id);
    return it == index->display_names.end() || it->second.empty() ? kUnnamedIdentity : it->second;
  }

  std::string arrow(const std::string& id) const { return id.empty() ? "" : " -> " + displayName(id); }

  // Needs the identity to be labelled already, because at() throws on an unknown id. Stored scene
  // positions are 0-based and the text is 1-based, hence each + 1.
  std::string identityLine(const Stage1Identity& ident) {
    const std::string l = label_by_id.at(ident.id);
    const int64_t c = scene_position;
    std::vector<int64_t> pb = before(ident.present, c), nb = before(ident.named, c);
    if (!ident.In(c)) {
      // The later of the two kinds of mention wins; -1 stands for an empty list. With earlier
      // presence at 1 and 4 and a naming at 5, last is 5 and the line says "last scene 6".
      int64_t last = std::max(pb.empty() ? -1 : pb.back(), nb.empty() ? -1 : nb.back());
      return base::Sprintf("- %s %s (last scene %d)", l, ident.name, last + 1);
    }
    // Only scenes before this one are counted. Present at 0, 3 and 5 while rendering position 5
    // gives "present in 2 scenes (first 1, last 4)".
    std::vector<std::string> facts;
    if (!pb.empty()) {
      facts.push_back(
          base::Sprintf("present in %s (first %d, last %d)", scenesText(pb.size()), pb.front() + 1, pb.back() + 1));
    }
    if (!nb.empty() && !pb.empty()) {
      // "more" makes sense only after the presence fact, so an identity that was only ever named
      // gets the wording of the next branch.
      facts.push_back(
          base::Sprintf("named, not present, in %d more (last %d)", static_cast<int64_t>(nb.size()), nb.back() + 1));
    } else if (!nb.empty()) {
      facts.push_back(base::Sprintf("named, not present, in %s (last %d)", scenesText(nb.size()), nb.back() + 1));
    }
    std::string d = ident.PresentIn(c) ? "in this scene" : "named in this scene, not present";
    d += facts.empty() ? ", for the first time" : "; earlier " + join(facts, "; ");
    if (!ident.aliases.empty()) d += "; also called " + join(ident.aliases, ", ");
    return base::Sprintf("- %s %s: %s", l, ident.name, d);
  }

  // Records one pending record as offered and returns its line. The choices in offered are exact
  // ids without the excluded one, while the text names them as a label range. With places T4 to T6
  // and T5 excluded, the line ends "may bind to any place, T4 to T6, except T5" and the options
  // hold the ids of T4 and T6.
  std::string bindOffer(const std::string& id, const std::string& kind_text, const std::string& target_kind,
                        const std::string& phrase, const std::string& excluded) {
    static const std::vector<Stage1Identity> none;
    auto k = by_kind.find(target_kind);
    const std::vector<Stage1Identity>& all = k == by_kind.end() ? none : k->second;
    OfferedRecord rec{id, kind_text, {}};
    for (const Stage1Identity& t : all) {
      if (t.id != excluded) rec.options.push_back(t.id);
    }
    // Sorted by id for the offered table; the text below keeps to the order of all, which is the
    // label order.
    std::sort(rec.options.begin(), rec.options.end());
    std::string target = "no target to bind to";
    // Tested on the options and not on all: when the sole identity of the kind is the excluded
    // one, there is nothing left to bind to.
    if (!rec.options.empty()) {
      // The first-to-last range is valid because render labels the identities of one kind in one
      // run, so their numbers follow each other.
      target = base::Sprintf("may bind to any %s, %s", target_kind, label_by_id.at(all.front().id));
      if (all.size() >= 2) target += " to " + label_by_id.at(all.back().id);
      auto ex = excluded.empty() ? label_by_id.end() : label_by_id.find(excluded);
      if (ex != label_by_id.end()) target += ", except " + ex->second;
    }
    out->offered[id] = std::move(rec);
    return base::Sprintf("- %s %s %q; %s", label("P", id), kind_text, phrase, target);
  }

  std::string endpointOffers(const std::string& candidate_id) const {
    std::vector<std::string> parts;
    auto it = index->offers_by_candidate.find(candidate_id);
    if (it != index->offers_by_candidate.end()) {
      for (const tolq::RelationEndpointOffer* o : it->second) {
        parts.push_back(base::Sprintf("%s may be %s", o->side, displayName(o->link.id)));
      }
    }
    return parts.empty() ? "" : "; endpoint offers: " + join(parts, ", ");
  }

  // Walks the record kinds in a fixed order, which sets the P numbers. Records that are not
  // pending are skipped and so get neither a label nor an entry in offered. Must run after the
  // identities are labelled, since bindOffer looks up their labels, and before records(), which
  // prints the labels given here.
  std::vector<std::string> offers() {
    std::vector<std::string> lines;
    const snapshotIndex::sceneClaims& x = index->claimsOf(scene_id);
    for (const tolq::EntityAppearance* a : x.entities) {
      if (a->status != "pending") continue;
      lines.push_back(bindOffer(a->id, entityKindText(a->entity_kind), "character", a->source_phrase, ""));
    }
    for (const tolq::ObjectAppearance* a : x.objects) {
      if (a->status != "pending") continue;
      // The target already proposed for the record is passed as the excluded one, so it is not
      // among the options; places and references do the same.
      lines.push_back(bindOffer(a->id, "object appearance", "object", a->source_phrase, a->proposed_object_id));
    }
    for (const tolq::LocationAppearance* a : x.places) {
      if (a->status != "pending") continue;
      lines.push_back(bindOffer(a->id, "place appearance", "place", a->source_phrase, a->proposed_location_id));
    }
    for (const tolq::Reference* r : x.references) {
      if (r->status != "pending") continue;
      // A referent kind outside these three maps to an empty target kind, which has no section of
      // identities to draw options from.
      const char* target = r->referent_kind == "entity"     ? "character"
                           : r->referent_kind == "object"   ? "object"
                           : r->referent_kind == "location" ? "place"
                                                            : "";
      lines.push_back(bindOffer(r->id, "reference", target, r->source_phrase, r->proposed_id));
    }
    for (const tolq::RelationCandidate* c : x.relations) {
      if (c->status != "pending") continue;
      // A relation candidate is answerable but has no ids to bind to; its endpoint offers appear
      // only as text.
      out->offered[c->id] = OfferedRecord{c->id, "relation candidate", {}};
      lines.push_back(base::Sprintf("- %s %s %q %s %q%s", label("P", c->id), "relation candidate", c->from_phrase,
                                    c->label, c->to_phrase, endpointOffers(c->id)));
    }
    return lines;
  }

  std::string relationNote(const tolq::RelationCandidate& c) const {
    if (c.status == "pending") return " (candidate, not established)";
    if (c.status == "accepted") return base::Sprintf(" (%s -> %s)", displayName(c.from_id), displayName(c.to_id));
    return "";
  }

  // Lists the scene's records whatever their status. It is const and gives out no labels, so it
  // shows a P label only where offers() has already set one.
  std::string records() const {
    std::string s;
    const snapshotIndex::sceneClaims& x = index->claimsOf(scene_id);
    for (const tolq::EntityAppearance* a : x.entities) {
      s += base::Sprintf("- %s%s %q, line %d: %s%s\n", labelPrefix(a->id), entityKindText(a->entity_kind),
                         a->source_phrase, a->line_number, a->status, arrow(a->character_id));
    }
    for (const tolq::ObjectAppearance* a : x.objects) {
      s += base::Sprintf("- %sobject appearance %q, line %d: %s%s\n", labelPrefix(a->id), a->source_phrase,
                         a->line_number, a->status, arrow(a->object_id));
    }
    for (const tolq::LocationAppearance* a : x.places) {
      // The bound place comes from the snapshot's resolved_places by appearance id, unlike the
      // other kinds, whose bound id is on the record itself; without an entry no arrow is printed.
      auto it = snap->resolved_places.find(a->id);
      s += base::Sprintf("- %splace appearance %q, line %d: %s%s\n", labelPrefix(a->id), a->source_phrase,
                         a->line_number, a->status, arrow(it == snap->resolved_places.end() ? "" : it->second));
    }
    for (const tolq::Reference* r : x.references) {
      std::string spoken = r->speaker_character_id.empty() ? "" : ", spoken by " + displayName(r->speaker_character_id);
      s += base::Sprintf("- %s%s reference %q%s, line %d: %s%s\n", labelPrefix(r->id), r->referent_kind,
                         r->source_phrase, spoken, r->line_number, r->status, arrow(r->referent_id));
    }
    for (const tolq::RelationCandidate* c : x.relations) {
      s += base::Sprintf("- %srelation candidate %q %s %q: %s%s\n", labelPrefix(c->id), c->from_phrase, c->label,
                         c->to_phrase, c->status, relationNote(*c));
    }
    return s;
  }

  std::string render(const tolq::ModelScene& scene) {
    const int64_t n = scene_position + 1;
    for (Stage1Identity& ident : index->identitiesUpTo(scene_position)) by_kind[ident.kind].push_back(std::move(ident));
    for (const section& sec : kStage1Sections) {
      std::vector<Stage1Identity>& list = by_kind[sec.kind];
      // Brings the identities of this scene to the front before labels are given, keeping the
      // order within both groups. If A is absent and B and C are in the scene, the list A, B, C
      // becomes B, C, A with labels T1, T2, T3.
      std::stable_partition(list.begin(), list.end(), [&](const Stage1Identity& i) { return i.In(scene_position); });
      for (const Stage1Identity& i : list) label("T", i.id);
    }
    // The lines are made here but printed further down, because the records section printed before
    // them already needs the P labels.
    std::vector<std::string> offer_lines = offers();
    for (const tolq::ModelEvent& e : scene.events) label("E", e.id);

    std::string b = base::Sprintf(
        "Stage 1 story data for scenes 1 to %d. Each record carries its status: bound, pending, unresolved or "
        "refused.\n",
        n);
    for (const section& sec : kStage1Sections) {
      b += base::Sprintf("\n%s\n", sec.title);
      for (const Stage1Identity& i : by_kind[sec.kind]) b += identityLine(i) + "\n";
    }
    b += base::Sprintf("\nRecords of scene %d\n", n) + records();
    b += base::Sprintf("\nPending records of scene %d\n", n);
    for (const std::string& line : offer_lines) b += line + "\n";
    b += base::Sprintf("\nEvents of scene %d\n", n);
    for (const tolq::ModelEvent& e : scene.events) {
      std::string by = e.character_id.empty() ? "" : " by " + displayName(e.character_id);
      b += base::Sprintf("- %s %s%s: %q\n", label_by_id.at(e.id), e.kind, by, e.text);
    }
    return b;
  }
};

// Whether the package at root has no "story/ledger.json" (the final link not
// followed); any other outcome counts as having one.
bool noLedger(const std::string& root) {
  struct stat st;
  // lstat looks at the link itself, so a dangling link counts as a ledger. A failure such as
  // denied access also goes on to the snapshot read instead of passing for an empty package.
  return ::lstat((root + "/story/ledger.json").c_str(), &st) != 0 && errno == ENOENT;
}

// The context of scene_id rendered from snapshot through its index.
base::Result<std::shared_ptr<const SceneStage1Context>> sceneContextIndexed(
    const std::shared_ptr<const SceneStage1Snapshot>& snapshot, const snapshotIndex& index,
    const std::string& scene_id) {
  const std::vector<tolq::ModelScene>& scenes = snapshot->model->scenes;
  auto it = std::find_if(scenes.begin(), scenes.end(), [&](const tolq::ModelScene& s) { return s.id == scene_id; });
  if (it == scenes.end())
    return base::Error::New(base::Sprintf("scene %s is not in the package's story order", scene_id));
  auto c = std::make_shared<SceneStage1Context>();
  c->scene_id = scene_id;
  c->scene_index = it - scenes.begin();
  c->change_id = snapshot->change_id;
  c->snapshot = snapshot;
  // The renderer holds bare pointers to the snapshot, the index and the new context, so it must
  // not outlive this call.
  stage1Render r;
  r.snap = snapshot.get();
  r.index = &index;
  r.scene_position = c->scene_index;
  r.scene_id = scene_id;
  r.out = c.get();
  for (const tolq::ModelEvent& e : it->events) c->scene_events[e.id] = e;
  // Rendering also fills the context's labels and offered tables through r.out.
  c->block = r.render(*it);
  // From here on the context is const, which lets one copy be handed to several callers.
  return std::shared_ptr<const SceneStage1Context>(std::move(c));
}

}  // namespace

base::Result<std::shared_ptr<const SceneStage1Context>> SceneContext(
    const std::shared_ptr<const SceneStage1Snapshot>& snapshot, const std::string& scene_id) {
  return sceneContextIndexed(snapshot, snapshot->Index(), scene_id);
}

namespace {

// What a live scope of kept reads (keptreads.h) keeps of one package's
// stage-one data: the snapshot at one ledger change, the contexts rendered
// from it and every scene's digest once computed.
struct keptStage1 {
  // Set before the entry is put in the table and not changed afterwards, so it is read without the
  // mutex.
  std::shared_ptr<const SceneStage1Snapshot> snapshot;
  std::mutex mu;  // guards the two below
  std::map<std::string, std::shared_ptr<const SceneStage1Context>> contexts;
  // Unset means not computed yet, which differs from a computed map that is empty because the
  // story has no scenes.
  std::optional<std::map<std::string, std::string>> digests;
};

// The stage-one data kept, for as many packages at once.
tolqpkg::KeptTable<std::shared_ptr<keptStage1>>& keptPackages() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed
  // at exit.
  static auto* k = new tolqpkg::KeptTable<std::shared_ptr<keptStage1>>(4);
  return *k;
}

// The kept stage-one data of root at its current head, read now when none
// is kept for that head; null when root's reads are not kept, or are not
// read with the package's own readers (tests inject others), or the
// package has no committed head. The snapshot's error when it is read.
base::Result<std::shared_ptr<keptStage1>> keptAtHead(const stage1Reads& reads, const base::Context& ctx,
                                                     const std::string& root) {
  const uint64_t scope = tolqpkg::keptScope(root);
  // Readers are compared by address: only the very object returned by defaultStage1Reads() may use
  // kept data, so a copy of it would not.
  if (scope == 0 || &reads != &defaultStage1Reads()) return std::shared_ptr<keptStage1>();
  std::optional<tolq::CommittedHead> head = tolqpkg::keptHead(ctx, root);
  if (!head) return std::shared_ptr<keptStage1>();
  // An entry counts only if its snapshot has the head's change id, so a new commit makes the old
  // snapshot, contexts and digests miss together.
  std::optional<std::shared_ptr<keptStage1>> found = keptPackages().Find(
      root, scope, [&](const std::shared_ptr<keptStage1>& k) { return k->snapshot->change_id == head->change_id; });
  if (found) return *found;
  base::Result<std::shared_ptr<const SceneStage1Snapshot>> snap = reads.snapshot(ctx, root);
  // A failed read is not kept, so the next call tries again.
  if (!snap.ok()) return snap.error();
  auto kept = std::make_shared<keptStage1>();
  kept->snapshot = std::move(*snap);
  keptPackages().Keep(root, scope, kept);
  return kept;
}

// The kept context of scene_id, rendered once.
base::Result<std::shared_ptr<const SceneStage1Context>> keptContext(keptStage1& kept, const std::string& scene_id) {
  {
    std::lock_guard<std::mutex> hold(kept.mu);
    auto it = kept.contexts.find(scene_id);
    if (it != kept.contexts.end()) return it->second;
  }
  // Rendered without holding the mutex, so other scenes are not held up. Two threads may render
  // the same scene at once; both get the same block, and the later one's context stays in the map.
  base::Result<std::shared_ptr<const SceneStage1Context>> c =
      sceneContextIndexed(kept.snapshot, kept.snapshot->Index(), scene_id);
  if (!c.ok()) return c.error();
  std::lock_guard<std::mutex> hold(kept.mu);
  kept.contexts[scene_id] = *c;
  return c;
}

}  // namespace

base::Result<std::shared_ptr<const SceneStage1Context>> readSceneStage1ContextWith(const stage1Reads& reads,
                                                                                   const base::Context& ctx,
                                                                                   const std::string& root,
                                                                                   const std::string& scene_id) {
  // Comes before any snapshot read, so a package without stage-one data gives null and not an
  // error.
  if (noLedger(root)) return std::shared_ptr<const SceneStage1Context>();
  base::Result<std::shared_ptr<keptStage1>> kept = keptAtHead(reads, ctx, root);
  if (!kept.ok()) return kept.error();
  // A null pointer in a good result means that nothing can be kept for this root, and the call
  // goes on to read a snapshot of its own.
  if (*kept) return keptContext(**kept, scene_id);
  base::Result<std::shared_ptr<const SceneStage1Snapshot>> snap = reads.snapshot(ctx, root);
  if (!snap.ok()) return snap.error();
  return SceneContext(*snap, scene_id);
}

base::Result<std::map<std::string, std::string>> sceneStage1DigestsWith(const stage1Reads& reads,
                                                                        const base::Context& ctx,
                                                                        const std::string& root) {
  std::map<std::string, std::string> digests;
  if (noLedger(root)) return digests;
  base::Result<std::shared_ptr<keptStage1>> kept = keptAtHead(reads, ctx, root);
  if (!kept.ok()) return kept.error();
  if (*kept) {
    {
      // The lock ends with this block. keptContext below takes the same mutex, which is not
      // recursive, so holding it across the loop would deadlock.
      std::lock_guard<std::mutex> hold((*kept)->mu);
      if ((*kept)->digests) return *(*kept)->digests;
    }
    for (const tolq::ModelScene& s : (*kept)->snapshot->model->scenes) {
      // Going through keptContext leaves every scene's context kept, so a later request for one of
      // them at this head needs no rendering.
      base::Result<std::shared_ptr<const SceneStage1Context>> c = keptContext(**kept, s.id);
      if (!c.ok()) return c.error();
      digests[s.id] = HashText((*c)->block);
    }
    // Stored only once every scene has succeeded; an error above returns early and leaves digests
    // unset, never partly filled.
    std::lock_guard<std::mutex> hold((*kept)->mu);
    (*kept)->digests = digests;
    return digests;
  }
  base::Result<std::shared_ptr<const SceneStage1Snapshot>> snap = reads.snapshot(ctx, root);
  if (!snap.ok()) return snap.error();
  // One index serves every scene's block.
  const snapshotIndex& index = (*snap)->Index();
  for (const tolq::ModelScene& s : (*snap)->model->scenes) {
    base::Result<std::shared_ptr<const SceneStage1Context>> c = sceneContextIndexed(*snap, index, s.id);
    if (!c.ok()) return c.error();
    digests[s.id] = HashText((*c)->block);
  }
  return digests;
}

base::Result<std::shared_ptr<const SceneStage1Context>> ReadSceneStage1Context(const base::Context& ctx,
                                                                               const std::string& root,
                                                                               const std::string& scene_id) {
  // Passes the default readers by reference, which is what makes this call eligible for kept data
  // in keptAtHead.
  return readSceneStage1ContextWith(defaultStage1Reads(), ctx, root, scene_id);
}

base::Result<std::map<std::string, std::string>> SceneStage1Digests(const base::Context& ctx, const std::string& root) {
  return sceneStage1DigestsWith(defaultStage1Reads(), ctx, root);
}

}  // namespace tools::bot::stage1
