/*
 * Gathers the committed visual asset documents into collections, one per subject. Both readers
 * take a single committed state, pass its files to appendDocument, which picks the record type
 * from the path alone, and sort what was gathered. The first document that fails to decode or
 * validate ends the whole read with its error, so a caller never receives a partly filled result.
 */
#include "tolqprotocol/media/visual_reads.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/committed_state.h"

namespace tolq {

const jsonx::RecordDesc& VisualDesignCollection::JsonFields() {
  using C = VisualDesignCollection;
  // Built on the first call and never freed, so the returned reference stays valid until the
  // process ends. C++ initializes a function's static once even when several threads make the
  // first call together.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("subject", &C::subject),
      jsonx::Field("references", &C::references),
      jsonx::Field("revisions", &C::revisions),
      jsonx::Field("selections", &C::selections),
  });
  return *d;
}

const jsonx::RecordDesc& VisualAssetInventory::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({jsonx::Field("subjects", &VisualAssetInventory::subjects)});
  return *d;
}

namespace {

// Adds one file to the list its path belongs to. A path that matches no branch, such as that of a
// PNG, succeeds and leaves the lists as they were.
base::Error appendDocument(VisualDesignCollection* c, std::string_view path, std::string_view bytes) {
  if (visualReferenceDocument(path)) {
    VisualReference ref;
    if (base::Error err = jsonx::Unmarshal(bytes, &ref)) return Nonconform("decode visual reference: %v", err);
    if (base::Error err = ref.Validate()) return err;
    c->references.push_back(std::move(ref));
  } else if (visualDesignRevisionDocument(path)) {
    VisualDesignRevision rev;
    if (base::Error err = jsonx::Unmarshal(bytes, &rev)) return Nonconform("decode design revision: %v", err);
    if (base::Error err = rev.Validate()) return err;
    c->revisions.push_back(std::move(rev));
  } else if (path.find("/designs/") != std::string_view::npos && path.ends_with("/selection.json")) {
    VisualDesignSelection sel;
    if (base::Error err = jsonx::Unmarshal(bytes, &sel)) return Nonconform("decode design selection: %v", err);
    if (base::Error err = sel.Validate()) return err;
    c->selections.push_back(std::move(sel));
  }
  return base::Error();
}

void sortCollection(VisualDesignCollection* c) {
  std::sort(c->references.begin(), c->references.end(),
            [](const VisualReference& a, const VisualReference& b) { return a.id < b.id; });
  std::sort(c->revisions.begin(), c->revisions.end(),
            [](const VisualDesignRevision& a, const VisualDesignRevision& b) { return a.id < b.id; });
  std::sort(c->selections.begin(), c->selections.end(),
            [](const VisualDesignSelection& a, const VisualDesignSelection& b) { return a.design_id < b.design_id; });
}

}  // namespace

base::Result<VisualDesignCollection> ReadVisualDesigns(const base::Context& ctx, const std::string& root,
                                                       std::string_view kind, std::string_view id) {
  VisualDesignCollection c;
  c.subject = VisualSubject{std::string(kind), std::string(id)};
  // Has to come before the paths below, which are built from kind and id.
  if (base::Error err = c.subject.Validate()) return err;
  base::Result<CommittedMediaState> state = readCommittedMediaState(ctx, root, nullptr);
  if (!state.ok()) return state.error();
  // Kind character with id c1 gives story/character/c1/character.json. Assets without this profile
  // count as not found.
  const std::string profile = "story/" + c.subject.kind + "/" + c.subject.id + "/" + c.subject.kind + ".json";
  if (!state->files.contains(profile)) return ErrNotFound();
  // The closing slash keeps out a subject whose id merely begins with this one.
  const std::string prefix = "assets/visual/" + c.subject.kind + "/" + c.subject.id + "/";
  for (const auto& [path, bytes] : state->files) {
    if (!path.starts_with(prefix)) continue;
    if (base::Error err = appendDocument(&c, path, bytes.str())) return err;
  }
  sortCollection(&c);
  return c;
}

base::Result<VisualAssetInventory> ReadVisualAssets(const base::Context& ctx, const std::string& root) {
  base::Result<CommittedMediaState> state = readCommittedMediaState(ctx, root, nullptr);
  if (!state.ok()) return state.error();
  // The ordered key yields the subjects by kind, then id, and the inventory keeps that order.
  std::map<std::pair<std::string, std::string>, VisualDesignCollection> subjects;
  auto visit = [&](const std::string& path, std::string_view bytes) -> base::Error {
    std::string kind, id;
    if (!visualSubjectOf(path, &kind, &id)) return base::Error();
    VisualDesignCollection& c = subjects[{kind, id}];
    c.subject = VisualSubject{kind, id};
    return appendDocument(&c, path, bytes);
  };
  for (const auto& [path, bytes] : state->files) {
    if (base::Error err = visit(path, bytes.str())) return err;
  }
  // Image files, carried by reference, still make their subject known.
  for (const auto& [path, file] : state->assets) {
    // Empty bytes do no harm for an image path: appendDocument decodes only .json paths, so the
    // call just creates the subject's entry.
    if (base::Error err = visit(path, "")) return err;
  }
  VisualAssetInventory inv;
  for (auto& [key, c] : subjects) {
    sortCollection(&c);
    inv.subjects.push_back(std::move(c));
  }
  return inv;
}

}  // namespace tolq
