/*
 * Maps design documents to JSON, checks each one on its own, and checks them against each other
 * across a whole draft. The Validate methods see a single document and touch no draft.
 * validateVisualDesigns calls them while it builds indexes of references, revisions and design
 * subjects, then uses those indexes to resolve parents and selections. Its passes depend on one
 * another: references come before revisions, and revisions before parents and selections. The
 * first failure ends the check and is returned.
 */
#include "tolqprotocol/media/visual_design.h"

#include <map>

#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/kindpaths.h"

namespace tolq {

const base::Error& ErrDesignNotReviewed() {
  static const base::Error e = base::Error::New("tolq: visual design revision is not reviewed");
  return e;
}

const jsonx::RecordDesc& VisualReferenceUse::JsonFields() {
  // Built once on first call and never deleted, so the returned reference stays valid through
  // program exit. The other JsonFields methods follow the same pattern.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("referenceId", &VisualReferenceUse::reference_id),
      jsonx::Field("role", &VisualReferenceUse::role),
  });
  return *d;
}

const jsonx::RecordDesc& VisualDesignPage::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("referenceId", &VisualDesignPage::reference_id),
      jsonx::Field("purpose", &VisualDesignPage::purpose),
  });
  return *d;
}

const jsonx::RecordDesc& VisualDesignRecipe::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("id", &VisualDesignRecipe::id),
      jsonx::Field("revision", &VisualDesignRecipe::revision),
      jsonx::Field("styleId", &VisualDesignRecipe::style_id),
      jsonx::Field("styleRevision", &VisualDesignRecipe::style_revision),
  });
  return *d;
}

const jsonx::RecordDesc& VisualDesignReview::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("state", &VisualDesignReview::state),
      jsonx::Field("notes", &VisualDesignReview::notes),
      jsonx::Field("reviewedAt", &VisualDesignReview::reviewed_at, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& DesignAsymmetry::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("side", &DesignAsymmetry::side),
      jsonx::Field("landmark", &DesignAsymmetry::landmark),
      jsonx::Field("detail", &DesignAsymmetry::detail),
      jsonx::Field("evidence", &DesignAsymmetry::evidence),
  });
  return *d;
}

const jsonx::RecordDesc& DesignUnknown::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("detail", &DesignUnknown::detail),
      jsonx::Field("treatment", &DesignUnknown::treatment),
  });
  return *d;
}

const jsonx::RecordDesc& CharacterDesignBrief::JsonFields() {
  using B = CharacterDesignBrief;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("identityLock", &B::identity_lock),
      jsonx::Field("wardrobeLock", &B::wardrobe_lock),
      jsonx::Field("asymmetry", &B::asymmetry),
      jsonx::Field("unknowns", &B::unknowns),
  });
  return *d;
}

const jsonx::RecordDesc& LocationDesignBrief::JsonFields() {
  using B = LocationDesignBrief;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("spatialDescription", &B::spatial_description),
      jsonx::Field("fixedFeatures", &B::fixed_features),
      jsonx::Field("dressing", &B::dressing),
      jsonx::Field("lighting", &B::lighting),
      jsonx::Field("unknowns", &B::unknowns),
  });
  return *d;
}

const jsonx::RecordDesc& ObjectDesignBrief::JsonFields() {
  using B = ObjectDesignBrief;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("form", &B::form),
      jsonx::Field("materials", &B::materials),
      jsonx::Field("distinguishingDetails", &B::distinguishing_details),
      jsonx::Field("state", &B::state),
      jsonx::Field("authoredScale", &B::authored_scale),
      jsonx::Field("unknowns", &B::unknowns),
  });
  return *d;
}

const jsonx::RecordDesc& VisualDesignBrief::JsonFields() {
  using B = VisualDesignBrief;
  // The three bodies are optional and omitted when absent, so a valid brief is written with its
  // kind and one body. Validate enforces that pairing.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("kind", &B::kind),
      jsonx::Field("character", &B::character, jsonx::kOmitEmpty),
      jsonx::Field("location", &B::location, jsonx::kOmitEmpty),
      jsonx::Field("object", &B::object, jsonx::kOmitEmpty),
  });
  return *d;
}

const jsonx::RecordDesc& VisualDesignRevision::JsonFields() {
  using R = VisualDesignRevision;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &R::schema_version),
      jsonx::Field("id", &R::id),
      jsonx::Field("designId", &R::design_id),
      jsonx::Field("parentRevisionId", &R::parent_revision_id, jsonx::kOmitEmpty),
      jsonx::Field("subject", &R::subject),
      jsonx::Field("name", &R::name),
      jsonx::Field("variant", &R::variant),
      jsonx::Field("createdAt", &R::created_at),
      jsonx::Field("brief", &R::brief),
      jsonx::Field("references", &R::references),
      jsonx::Field("pages", &R::pages),
      jsonx::Field("recipe", &R::recipe, jsonx::kOmitEmpty),
      jsonx::Field("review", &R::review),
  });
  return *d;
}

const jsonx::RecordDesc& VisualDesignSelection::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &VisualDesignSelection::schema_version),
      jsonx::Field("designId", &VisualDesignSelection::design_id),
      jsonx::Field("revisionId", &VisualDesignSelection::revision_id),
  });
  return *d;
}

namespace {

// An exact, case-sensitive match. An empty value matches none of the lists used here, so a field
// left blank is refused.
bool oneOf(std::string_view v, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (v == w) return true;
  }
  return false;
}

// Tells an absent list from an empty one: an empty array states that nothing is unknown and
// passes, while a missing array is refused.
base::Error validateUnknowns(const std::optional<std::vector<DesignUnknown>>& unknowns) {
  if (!unknowns) return Nonconform("design unknowns array missing");
  for (const DesignUnknown& u : *unknowns) {
    if (u.detail.empty() || !oneOf(u.treatment, {"omit", "unresolved", "proposed", "approvedInference"})) {
      return Nonconform("invalid design unknown");
    }
  }
  return base::Error();
}

}  // namespace

base::Error VisualDesignReview::Validate() const {
  // A time is compulsory for reviewed and optional for the other states, but whenever one is given
  // it must parse. So rejected with no time passes, and unreviewed with a malformed time fails.
  if (!oneOf(state, {"unreviewed", "rejected", "reviewed"}) || (state == "reviewed" && reviewed_at.empty()) ||
      (!reviewed_at.empty() && !visualUTCTime(reviewed_at))) {
    return Nonconform("invalid design review");
  }
  return base::Error();
}

base::Error VisualDesignBrief::Validate() const {
  // Each branch requires its own body and refuses the other two, so a character brief that also
  // carries a location fails. The body is tested before its list is read, and the list before it
  // is walked, because both are optionals.
  if (kind == "character") {
    if (!character || location || object || !character->asymmetry) return Nonconform("invalid character brief body");
    for (const DesignAsymmetry& a : *character->asymmetry) {
      if (!oneOf(a.side, {"left", "right", "unspecified"})) return Nonconform("invalid anatomical side");
    }
    return validateUnknowns(character->unknowns);
  }
  if (kind == "location") {
    if (!location || character || object || !location->fixed_features) {
      return Nonconform("invalid location brief body");
    }
    return validateUnknowns(location->unknowns);
  }
  if (kind == "object") {
    if (!object || character || location || !object->distinguishing_details) {
      return Nonconform("invalid object brief body");
    }
    return validateUnknowns(object->unknowns);
  }
  return Nonconform("unknown design brief kind");
}

base::Error VisualDesignRevision::Validate() const {
  // The presence test on references must stay ahead of the loop below, which dereferences it. An
  // empty references array is accepted, whereas a revision without pages is not.
  if (schema_version != kVisualDesignRevisionSchema || !ValidateEntityID(id, "design_revision_") ||
      !ValidateEntityID(design_id, "design_") || name.empty() || !references || pages.empty() ||
      !visualUTCTime(created_at)) {
    return Nonconform("incomplete visual design revision");
  }
  // A first revision has no parent. A named parent must be well formed and differ from the
  // revision itself; whether it exists is settled in validateVisualDesigns, which can see the
  // other documents.
  if (!parent_revision_id.empty() &&
      (!ValidateEntityID(parent_revision_id, "design_revision_") || parent_revision_id == id)) {
    return Nonconform("invalid parent design revision");
  }
  if (base::Error err = subject.Validate()) return err;
  // Ties the brief to the subject, so that a location subject cannot carry a valid character
  // brief.
  if (brief.kind != subject.kind) return Nonconform("design brief disagrees with subject");
  if (base::Error err = brief.Validate()) return err;
  for (size_t i = 0; i < references->size(); ++i) {
    const VisualReferenceUse& use = (*references)[i];
    bool repeated = false;
    for (size_t j = 0; j < i; ++j) {
      // The pair of reference and role must be unique, not the reference alone: one reference may
      // serve as both identity and wardrobe, but not twice as identity.
      repeated = repeated || ((*references)[j].reference_id == use.reference_id && (*references)[j].role == use.role);
    }
    if (!ValidateEntityID(use.reference_id, "visual_reference_") ||
        !oneOf(use.role, {"identity", "wardrobe", "detail", "style", "layout", "set", "prop"}) || repeated) {
      return Nonconform("invalid or repeated reference use");
    }
  }
  for (size_t i = 0; i < pages.size(); ++i) {
    bool repeated = false;
    // Pages are stricter than reference uses: the same reference on two pages is refused even when
    // the purposes differ.
    for (size_t j = 0; j < i; ++j) repeated = repeated || pages[j].reference_id == pages[i].reference_id;
    if (!ValidateEntityID(pages[i].reference_id, "visual_reference_") || pages[i].purpose.empty() || repeated) {
      return Nonconform("invalid or repeated design page");
    }
  }
  // The recipe as a whole may be absent, but a partial one is refused. Both revision numbers
  // default to 0, so leaving either unset fails here.
  if (recipe &&
      (recipe->id.empty() || recipe->style_id.empty() || recipe->revision <= 0 || recipe->style_revision <= 0)) {
    return Nonconform("incomplete design recipe");
  }
  return review.Validate();
}

base::Error VisualDesignSelection::Validate() const {
  if (schema_version != kVisualDesignSelectionSchema || !ValidateEntityID(design_id, "design_") ||
      !ValidateEntityID(revision_id, "design_revision_")) {
    return Nonconform("invalid design selection");
  }
  return base::Error();
}

// A loose filter on the shape of the path, not proof that it is right. validateVisualDesigns later
// compares the path with the one built from the document's own ids.
bool visualDesignRevisionDocument(std::string_view path) {
  return path.starts_with("assets/visual/") && path.find("/designs/") != std::string_view::npos &&
         path.find("/revisions/") != std::string_view::npos && path.ends_with(".json");
}

bool visualDesignSelectionDocument(std::string_view path) {
  return path.starts_with("assets/visual/") && path.find("/designs/") != std::string_view::npos &&
         path.ends_with("/selection.json");
}

namespace {

// Kind and id must both agree, so equal ids under different kinds are different subjects.
bool sameSubject(const VisualSubject& a, const VisualSubject& b) { return a.kind == b.kind && a.id == b.id; }

}  // namespace

base::Error validateVisualDesigns(const StoryDataDraft& draft) {
  // Indexed by id before any revision is looked at, since revisions name references by id and not
  // by path.
  std::map<std::string, VisualReference> references;
  for (const auto& [path, bytes] : draft.files) {
    if (!visualReferenceDocument(path)) continue;
    VisualReference ref;
    if (base::Error err = jsonx::Unmarshal(bytes.str(), &ref)) return Nonconform("decode visual reference: %v", err);
    // emplace leaves an existing entry alone and reports false, which is how two files claiming
    // one id are caught.
    if (!references.emplace(ref.id, ref).second) {
      return base::Errorf("%w: repeated visual reference identity", ErrAlreadyExists());
    }
  }
  std::map<std::string, VisualDesignRevision> revisions;
  std::map<std::string, VisualSubject> designs;
  for (const auto& [path, bytes] : draft.files) {
    if (!visualDesignRevisionDocument(path)) continue;
    VisualDesignRevision rev;
    if (base::Error err = jsonx::Unmarshal(bytes.str(), &rev)) return Nonconform("decode design revision: %v", err);
    // Must come before the rest of the pass: the expected path is built from the ids checked here,
    // and the loop over references below relies on the optional being set.
    if (base::Error err = rev.Validate()) return err;
    if (base::Error err = checkVisualDocumentPath(
            draft, path, visualDesignRevisionPath(draft.root, rev.subject.id + "/" + rev.design_id + "/" + rev.id))) {
      return err;
    }
    // Compares raw bytes, so even a change of spacing in a revision already in the base is
    // refused. A path absent from the base is new and passes. As the review is part of the
    // document, a new review state needs a new revision.
    if (auto it = draft.base.find(path); it != draft.base.end() && it->second.str() != bytes.str()) {
      return base::Errorf("%w: immutable design revision changed", ErrAlreadyExists());
    }
    if (base::Error err = checkVisualSubject(draft, rev.subject.kind, rev.subject.id)) return err;
    // The first revision met for a design fixes its subject. For later ones emplace inserts
    // nothing and bound points at that first subject, so a design first seen on one character
    // cannot continue on another.
    auto [bound, fresh] = designs.emplace(rev.design_id, rev.subject);
    if (!fresh && !sameSubject(bound->second, rev.subject)) {
      return base::Errorf("%w: design identity belongs to another subject", ErrAlreadyExists());
    }
    if (revisions.contains(rev.id)) return base::Errorf("%w: repeated design revision identity", ErrAlreadyExists());
    // Inputs need only exist and may belong to another subject. Pages, checked next, must show the
    // revision's own subject.
    for (const VisualReferenceUse& use : *rev.references) {
      if (!references.contains(use.reference_id)) {
        return base::Errorf("%w: design input reference missing", ErrNotFound());
      }
    }
    for (const VisualDesignPage& page : rev.pages) {
      auto ref = references.find(page.reference_id);
      if (ref == references.end()) return base::Errorf("%w: design page reference missing", ErrNotFound());
      if (!sameSubject(ref->second.subject, rev.subject)) return Nonconform("design page belongs to another subject");
      // One generated page is enough to make the recipe compulsory for the whole revision.
      if (ref->second.origin == "generated" && !rev.recipe) return Nonconform("generated design page requires recipe");
    }
    // The key is copied before the value is moved, because a pair initialises its first member
    // first. rev must not be read after this.
    revisions.emplace(rev.id, std::move(rev));
  }
  // Runs once every revision is indexed, so a child may be met before its parent in the draft.
  for (const auto& [id, rev] : revisions) {
    if (rev.parent_revision_id.empty()) continue;
    auto parent = revisions.find(rev.parent_revision_id);
    if (parent == revisions.end()) return base::Errorf("%w: parent design revision missing", ErrNotFound());
    const VisualDesignRevision& p = parent->second;
    if (p.design_id != rev.design_id || !sameSubject(p.subject, rev.subject)) {
      return Nonconform("parent belongs to another design");
    }
    const std::string rel = "assets/visual/" + p.subject.kind + "/" + p.subject.id + "/designs/" + p.design_id +
                            "/revisions/" + p.id + ".json";
    // Being in the draft is not enough: a parent staged together with its child passes the lookup
    // above and fails here. A line of revisions therefore grows by one generation per commit.
    if (!draft.base.contains(rel)) return Nonconform("parent design revision must already be committed");
  }
  for (const auto& [path, bytes] : draft.files) {
    if (!visualDesignSelectionDocument(path)) continue;
    VisualDesignSelection sel;
    if (base::Error err = jsonx::Unmarshal(bytes.str(), &sel)) return Nonconform("decode design selection: %v", err);
    if (base::Error err = sel.Validate()) return err;
    // Looked up by revision id alone, so the design id in the selection has to be compared
    // separately.
    auto rev = revisions.find(sel.revision_id);
    if (rev == revisions.end()) return base::Errorf("%w: selected design revision missing", ErrNotFound());
    if (rev->second.design_id != sel.design_id) return Nonconform("selected revision belongs to another design");
    // Both unreviewed and rejected revisions end here.
    if (rev->second.review.state != "reviewed") return ErrDesignNotReviewed();
    // The subject comes from the chosen revision because a selection does not store one, so this
    // check has to follow the lookup.
    if (base::Error err = checkVisualDocumentPath(
            draft, path, visualDesignSelectionPath(draft.root, rev->second.subject.id + "/" + sel.design_id))) {
      return err;
    }
  }
  // The loops above walk the documents the draft holds and would not notice one that was removed.
  // This last check covers revision paths; selections are not passed to it.
  return checkRetainedVisualDocuments(draft, visualDesignRevisionDocument);
}

}  // namespace tolq
