// Visual design revisions and selections. A design of one subject grows as
// a line of immutable revisions (assets/visual/<kind>/<subject>/designs/
// <design>/revisions/<revision>.json), each a brief, the references it draws
// on, its pages, an optional recipe and a review; a selection
// (.../designs/<design>/selection.json) names the design's chosen reviewed
// revision. Every commit checks them all (validateVisualDesigns). Stateless
// and safe from several threads.
//
//   if (base::Error err = revision.Validate()) return err;
#ifndef TOLQPROTOCOL_MEDIA_VISUAL_DESIGN_H_
#define TOLQPROTOCOL_MEDIA_VISUAL_DESIGN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/draft/draft.h"
#include "tolqprotocol/media/visual_reference.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// "tolq: visual design revision is not reviewed": a selection of a revision
// whose review is not "reviewed" (returned bare).
const base::Error& ErrDesignNotReviewed();

inline constexpr std::string_view kVisualDesignRevisionSchema = "tolq.visual-design-revision.v1";
inline constexpr std::string_view kVisualDesignSelectionSchema = "tolq.visual-design-selection.v1";

struct VisualReferenceUse {
  std::string reference_id;  // "referenceId"
  std::string role;          // "role": identity, wardrobe, detail, style, layout, set or prop
  static const jsonx::RecordDesc& JsonFields();
};

struct VisualDesignPage {
  std::string reference_id;  // "referenceId": a reference of the revision's subject
  std::string purpose;       // "purpose"
  static const jsonx::RecordDesc& JsonFields();
};

struct VisualDesignRecipe {
  std::string id;              // "id"
  int64_t revision = 0;        // "revision": above 0
  std::string style_id;        // "styleId"
  int64_t style_revision = 0;  // "styleRevision": above 0
  static const jsonx::RecordDesc& JsonFields();
};

struct VisualDesignReview {
  std::string state;        // "state": "unreviewed", "rejected" or "reviewed"
  std::string notes;        // "notes"
  std::string reviewed_at;  // "reviewedAt", omitted when empty; needed when reviewed
  static const jsonx::RecordDesc& JsonFields();
  // "%w: invalid design review".
  base::Error Validate() const;
};

struct DesignAsymmetry {
  std::string side;  // "side": "left", "right" or "unspecified"
  std::string landmark, detail, evidence;
  static const jsonx::RecordDesc& JsonFields();
};

struct DesignUnknown {
  std::string detail;     // "detail"
  std::string treatment;  // "treatment": omit, unresolved, proposed or approvedInference
  static const jsonx::RecordDesc& JsonFields();
};

struct CharacterDesignBrief {
  std::string identity_lock, wardrobe_lock;
  std::optional<std::vector<DesignAsymmetry>> asymmetry;  // must be present
  std::optional<std::vector<DesignUnknown>> unknowns;     // must be present
  static const jsonx::RecordDesc& JsonFields();
};

struct LocationDesignBrief {
  std::string spatial_description;
  std::optional<std::vector<std::string>> fixed_features;  // must be present
  std::string dressing, lighting;
  std::optional<std::vector<DesignUnknown>> unknowns;  // must be present
  static const jsonx::RecordDesc& JsonFields();
};

struct ObjectDesignBrief {
  std::string form, materials;
  std::optional<std::vector<std::string>> distinguishing_details;  // must be present
  std::string state, authored_scale;
  std::optional<std::vector<DesignUnknown>> unknowns;  // must be present
  static const jsonx::RecordDesc& JsonFields();
};

struct VisualDesignBrief {
  std::string kind;                               // "kind": the subject kind
  std::optional<CharacterDesignBrief> character;  // "character", omitted when absent
  std::optional<LocationDesignBrief> location;    // "location", omitted when absent
  std::optional<ObjectDesignBrief> object;        // "object", omitted when absent
  static const jsonx::RecordDesc& JsonFields();
  // Exactly the body of the kind, with its required lists and unknowns.
  base::Error Validate() const;
};

struct VisualDesignRevision {
  std::string schema_version;                                 // "schemaVersion"
  std::string id;                                             // "id": "design_revision_" and a ULID
  std::string design_id;                                      // "designId": "design_" and a ULID
  std::string parent_revision_id;                             // "parentRevisionId", omitted when empty
  VisualSubject subject;                                      // "subject"
  std::string name;                                           // "name"
  std::string variant;                                        // "variant"
  std::string created_at;                                     // "createdAt": UTC RFC 3339
  VisualDesignBrief brief;                                    // "brief"
  std::optional<std::vector<VisualReferenceUse>> references;  // "references": must be present
  std::vector<VisualDesignPage> pages;                        // "pages": at least one
  std::optional<VisualDesignRecipe> recipe;                   // "recipe", omitted when absent
  VisualDesignReview review;                                  // "review"

  static const jsonx::RecordDesc& JsonFields();
  // The first failing rule, wrapping ErrNotConform().
  base::Error Validate() const;
};

struct VisualDesignSelection {
  std::string schema_version;  // "schemaVersion"
  std::string design_id;       // "designId"
  std::string revision_id;     // "revisionId"

  static const jsonx::RecordDesc& JsonFields();
  // "%w: invalid design selection".
  base::Error Validate() const;
};

// Begins "assets/visual/", contains "/designs/" and "/revisions/", ends
// ".json".
bool visualDesignRevisionDocument(std::string_view path);
// Begins "assets/visual/", contains "/designs/", ends "/selection.json".
bool visualDesignSelectionDocument(std::string_view path);

// The commit check of the draft's designs: the reference index, the
// revision index with inputs and pages, parents, selections, and the
// retention of committed revisions. No image bytes are read.
base::Error validateVisualDesigns(const StoryDataDraft& draft);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_VISUAL_DESIGN_H_
