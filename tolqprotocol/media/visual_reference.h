// Visual references: the record of one image of a character, location or
// object (assets/visual/<kind>/<subject>/references/<id>.json) with the
// image's path, type, pixel size, byte size and digest. References enter a
// package only through a story-data draft and never change once committed;
// every commit checks the draft's references (validateVisualReferences).
// The path predicates and draft checks here are shared with the design
// revisions (visual_design.h). Stateless and safe from several threads.
//
//   if (base::Error err = tolq::ValidateVisualReferenceImage(png, ref)) return err;
//   base::Result<std::string> img = tolq::ReadVisualReferenceImageByID(ctx, root, ref.id);
#ifndef TOLQPROTOCOL_MEDIA_VISUAL_REFERENCE_H_
#define TOLQPROTOCOL_MEDIA_VISUAL_REFERENCE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/draft/draft.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The most pixels (width × height) and bytes a reference image may have.
inline constexpr int64_t kMaxVisualPixels = 16777216;
inline constexpr int64_t kMaxVisualImageBytes = 20971520;

// Whom a visual asset depicts.
struct VisualSubject {
  std::string kind;  // "kind": "character", "location" or "object"
  std::string id;    // "id": kind + "_" and a ULID

  static const jsonx::RecordDesc& JsonFields();
  // "%w: unknown visual subject kind %q", "%w: visual subject id disagrees
  // with kind" (ErrNotConform()).
  base::Error Validate() const;
};

struct VisualImage {
  std::string path;        // "path": package relative
  std::string sha256;      // "sha256": 64 lower-case hex digits, no prefix
  std::string mime_type;   // "mimeType": "image/png" or "image/jpeg"
  int64_t width = 0;       // "width"
  int64_t height = 0;      // "height"
  int64_t size_bytes = 0;  // "sizeBytes"

  static const jsonx::RecordDesc& JsonFields();
};

struct VisualGenerationProvenance {
  std::string generation_id;                              // "generationId"
  std::string provider_id;                                // "providerId"
  std::string model_id;                                   // "modelId"
  std::string model_revision;                             // "modelRevision", omitted when empty
  std::string profile_id;                                 // "profileId", omitted when empty
  std::string profile_revision;                           // "profileRevision", omitted when empty
  std::string prompt_digest;                              // "promptDigest"
  std::optional<std::vector<std::string>> input_digests;  // "inputDigests": present, maybe empty
  std::string style_id;                                   // "styleId", omitted when empty
  int64_t style_revision = 0;                             // "styleRevision", omitted when 0
  std::string template_id;                                // "templateId", omitted when empty
  int64_t template_revision = 0;                          // "templateRevision", omitted when 0

  static const jsonx::RecordDesc& JsonFields();
  base::Error Validate() const;
};

struct VisualReference {
  std::string schema_version;                            // "schemaVersion": "tolq.visual-reference.v1"
  std::string id;                                        // "id": "visual_reference_" and a ULID
  std::string label;                                     // "label"
  VisualSubject subject;                                 // "subject"
  std::string origin;                                    // "origin": "uploaded" or "generated"
  VisualImage image;                                     // "image"
  std::string created_at;                                // "createdAt": UTC RFC 3339
  std::optional<VisualGenerationProvenance> provenance;  // "provenance": exactly for "generated"

  static const jsonx::RecordDesc& JsonFields();
  // The first failing rule: version, id and label; subject; time; image
  // metadata and placement; origin and provenance (ErrNotConform()).
  base::Error Validate() const;
};

inline constexpr std::string_view kVisualReferenceSchema = "tolq.visual-reference.v1";

// Whether text parses as an RFC 3339 date-time and ends with "Z".
bool visualUTCTime(std::string_view text);

// The reference's own validation, then "%w: visual image size or digest
// does not match bytes", "%w: visual image dimensions or type do not match
// bytes" (the header) and "%w: malformed visual image: %v" (the decoding).
base::Error ValidateVisualReferenceImage(std::string_view bytes, const VisualReference& ref);

// The verified image bytes of the committed reference id: bare
// ErrInvalidEntityID() for a malformed id, bare ErrNotFound() for an unknown
// reference or a missing image, "%w: visual reference address mismatch".
// Only that image's bytes are read.
base::Result<std::string> ReadVisualReferenceImageByID(const base::Context& ctx, const std::string& root,
                                                       std::string_view id);

// Path predicates and draft checks shared with design revisions.

// Begins "assets/visual/", contains "/references/", ends ".json".
bool visualReferenceDocument(std::string_view path);
// The kind and subject segments after "assets/visual/" when a third
// follows; unchecked.
bool visualSubjectOf(std::string_view path, std::string* kind, std::string* id);
// "%w: visual document address mismatch" unless expected (a file path under
// the draft's root) names path.
base::Error checkVisualDocumentPath(const StoryDataDraft& draft, std::string_view path, const std::string& expected);
// The subject's profile read from the draft (its read error, ErrNotFound()
// after the profile's path when absent); "%w: unknown visual subject".
base::Error checkVisualSubject(const StoryDataDraft& draft, std::string_view kind, std::string_view id);
// "%w: retained visual document was removed" when a base path that keep
// accepts is missing from the draft.
base::Error checkRetainedVisualDocuments(const StoryDataDraft& draft,
                                         const std::function<bool(std::string_view)>& keep);

// The commit check of every reference in the draft, then the retention of
// committed references. A committed reference whose image is carried
// unchanged is accepted by digest and size, without reading the image.
base::Error validateVisualReferences(const StoryDataDraft& draft);

}  // namespace tolq

#endif  // TOLQPROTOCOL_MEDIA_VISUAL_REFERENCE_H_
