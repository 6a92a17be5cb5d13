/*
 * Defines the visual reference record and the checks that tie it to its address, its subject and
 * its image bytes. Validate looks at the record alone; ValidateVisualReferenceImage adds the
 * bytes, going from size and digest through the header to a full decode. On a commit,
 * validateVisualReferences runs checkOneReference over the draft's reference documents and then
 * makes sure that no committed one has disappeared. ReadVisualReferenceImageByID works on the
 * committed state and repeats the record and byte checks before it returns an image.
 */
#include "tolqprotocol/media/visual_reference.h"

#include <algorithm>
#include <filesystem>

#include "base/format.h"
#include "base/sha256.h"
#include "base/timefmt.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/history/history_store.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/media/committed_state.h"
#include "tolqprotocol/media/image_decode.h"
#include "tolqprotocol/store/snapshotpath.h"

namespace tolq {

const jsonx::RecordDesc& VisualSubject::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("kind", &VisualSubject::kind),
      jsonx::Field("id", &VisualSubject::id),
  });
  return *d;
}

const jsonx::RecordDesc& VisualImage::JsonFields() {
  using I = VisualImage;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("path", &I::path),
      jsonx::Field("sha256", &I::sha256),
      jsonx::Field("mimeType", &I::mime_type),
      jsonx::Field("width", &I::width),
      jsonx::Field("height", &I::height),
      jsonx::Field("sizeBytes", &I::size_bytes),
  });
  return *d;
}

const jsonx::RecordDesc& VisualGenerationProvenance::JsonFields() {
  using P = VisualGenerationProvenance;
  constexpr unsigned kEmpty = jsonx::kOmitEmpty;
  constexpr unsigned kZero = jsonx::kOmitZero;
  // inputDigests carries no omit flag, since Validate tells a missing list from an empty one. The
  // style and template revisions are numbers and are left out at zero, whereas the other optional
  // members are text and are left out when empty.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("generationId", &P::generation_id),
      jsonx::Field("providerId", &P::provider_id),
      jsonx::Field("modelId", &P::model_id),
      jsonx::Field("modelRevision", &P::model_revision, kEmpty),
      jsonx::Field("profileId", &P::profile_id, kEmpty),
      jsonx::Field("profileRevision", &P::profile_revision, kEmpty),
      jsonx::Field("promptDigest", &P::prompt_digest),
      jsonx::Field("inputDigests", &P::input_digests),
      jsonx::Field("styleId", &P::style_id, kEmpty),
      jsonx::Field("styleRevision", &P::style_revision, kZero),
      jsonx::Field("templateId", &P::template_id, kEmpty),
      jsonx::Field("templateRevision", &P::template_revision, kZero),
  });
  return *d;
}

const jsonx::RecordDesc& VisualReference::JsonFields() {
  using R = VisualReference;
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("schemaVersion", &R::schema_version),
      jsonx::Field("id", &R::id),
      jsonx::Field("label", &R::label),
      jsonx::Field("subject", &R::subject),
      jsonx::Field("origin", &R::origin),
      jsonx::Field("image", &R::image),
      jsonx::Field("createdAt", &R::created_at),
      jsonx::Field("provenance", &R::provenance, jsonx::kOmitEmpty),
  });
  return *d;
}

namespace {

// Upper-case digits are refused because digests are compared as plain text further down, so one
// digest must have one spelling.
bool hexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool hasPrefixID(std::string_view id, std::string_view prefix) { return ValidateEntityID(id, prefix); }

// Judges the record without the image bytes. The subject must have been validated already, because
// its kind and id become part of the expected path.
base::Error validateImageMetadata(const VisualReference& ref) {
  const VisualImage& img = ref.image;
  // Dividing instead of multiplying keeps huge dimensions from overflowing, and the tests for zero
  // and below come first so that the division is defined. With height 4096 the quotient is 4096,
  // so width 4096 passes and 4097 fails.
  if (!hexDigest(img.sha256) || img.width <= 0 || img.height <= 0 || img.width > kMaxVisualPixels / img.height ||
      img.size_bytes < 1 || img.size_bytes > kMaxVisualImageBytes) {
    return Nonconform("invalid visual image digest, dimensions or size");
  }
  // Stays empty for any other MIME type, which the next check turns into an error.
  std::string ext;
  if (img.mime_type == "image/png") {
    ext = "png";
  } else if (img.mime_type == "image/jpeg") {
    ext = "jpg";
  }
  if (ext.empty() || !validStorySnapshotPath(img.path) || !img.path.starts_with("assets/") ||
      img.path.find(':') != std::string::npos) {
    return Nonconform("invalid visual image format or path");
  }
  // The reference's own address is named after its id, with jpg as the one extension for JPEG.
  const std::string own =
      "assets/visual/" + ref.subject.kind + "/" + ref.subject.id + "/references/" + ref.id + "." + ext;
  const std::string folder = "assets/characters/" + ref.subject.id + "/";
  // Besides its own address, a character's reference may point at a file directly inside that
  // character's folder. The search for a further slash rules out subfolders, and the size test
  // rules out the bare folder path.
  bool in_folder = ref.subject.kind == "character" && img.path.starts_with(folder) && img.path.size() > folder.size() &&
                   img.path.find('/', folder.size()) == std::string::npos;
  if (img.path != own && !in_folder) return Nonconform("image path is not owned by this visual reference or character");
  size_t slash = img.path.rfind('/');
  size_t dot = img.path.rfind('.');
  // Takes the text from the last dot on, dot included, but only if that dot lies in the file name;
  // a dot in a directory name does not count.
  std::string_view got = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                             ? std::string_view(img.path).substr(dot)
                             : std::string_view();
  // The .jpeg spelling can pass only in a character folder, since the own address was already
  // compared in full with .jpg. The comparison is case-sensitive, so .JPG fails.
  if (got != "." + ext && !(img.mime_type == "image/jpeg" && got == ".jpeg")) {
    return Nonconform("image extension disagrees with MIME type");
  }
  return base::Error();
}

}  // namespace

// An offset of +00:00 parses and means the same instant, yet is refused for lacking the Z.
bool visualUTCTime(std::string_view text) { return base::ParseRFC3339(text).ok() && text.ends_with("Z"); }

base::Error VisualSubject::Validate() const {
  if (kind != "character" && kind != "location" && kind != "object") {
    return Nonconform("unknown visual subject kind %q", kind);
  }
  // The kind is known to be one of the three words here, so the required prefix is, for example,
  // location_ for a location.
  if (!hasPrefixID(id, kind + "_")) return Nonconform("visual subject id disagrees with kind");
  return base::Error();
}

base::Error VisualGenerationProvenance::Validate() const {
  // An absent list of input digests fails and an empty one passes. This test also guards the
  // dereference in the loop below.
  if (generation_id.empty() || provider_id.empty() || model_id.empty() || !hexDigest(prompt_digest) || !input_digests) {
    return Nonconform("incomplete visual generation provenance");
  }
  // Each comparison is true when just one half of a pair is set. A style id with revision 0 gives
  // false != true and is refused; no id with revision 0 gives true != true and passes.
  if (profile_id.empty() != profile_revision.empty() || style_id.empty() != (style_revision == 0) ||
      template_id.empty() != (template_revision == 0) || style_revision < 0 || template_revision < 0) {
    return Nonconform("a recipe id and its revision must be recorded together");
  }
  for (const std::string& d : *input_digests) {
    if (!hexDigest(d)) return Nonconform("invalid visual input digest");
  }
  return base::Error();
}

base::Error VisualReference::Validate() const {
  if (schema_version != kVisualReferenceSchema || !hasPrefixID(id, "visual_reference_") || label.empty()) {
    return Nonconform("invalid visual reference version or id");
  }
  // Runs before the image metadata check, which builds its paths from the subject.
  if (base::Error err = subject.Validate()) return err;
  if (!visualUTCTime(created_at)) return Nonconform("visual reference createdAt must be UTC RFC3339");
  if (base::Error err = validateImageMetadata(*this)) return err;
  if (origin == "uploaded") {
    if (provenance) return Nonconform("upload cannot declare generation provenance");
  } else if (origin == "generated") {
    if (!provenance) return Nonconform("generated image requires provenance");
    // Reached only with provenance present; an upload has none, so there is nothing further to
    // validate for it.
    if (base::Error err = provenance->Validate()) return err;
  } else {
    return Nonconform("invalid visual reference origin");
  }
  return base::Error();
}

base::Error ValidateVisualReferenceImage(std::string_view bytes, const VisualReference& ref) {
  if (base::Error err = ref.Validate()) return err;
  // The size is compared first, so bytes of the wrong length are turned away without being hashed.
  if (static_cast<int64_t>(bytes.size()) != ref.image.size_bytes || base::Sha256Hex(bytes) != ref.image.sha256) {
    return Nonconform("visual image size or digest does not match bytes");
  }
  // The header is compared before the full decode. Since the record's dimensions already passed
  // the pixel limit, an image whose header claims more than that is refused here and never reaches
  // the decoder.
  base::Result<ImageHeader> h = readImageHeader(bytes);
  if (!h.ok() || h->mime_type != ref.image.mime_type || h->width != ref.image.width || h->height != ref.image.height) {
    return Nonconform("visual image dimensions or type do not match bytes");
  }
  if (base::Error err = decodeImage(bytes)) return Nonconform("malformed visual image: %v", err);
  return base::Error();
}

bool visualReferenceDocument(std::string_view path) {
  return path.starts_with("assets/visual/") && path.find("/references/") != std::string_view::npos &&
         path.ends_with(".json");
}

// For assets/visual/character/c1/references/r.json the rest is character/c1/references/r.json,
// with slashes at 9 and 12, which gives kind character and id c1. When the result is false, the
// outputs are left untouched.
bool visualSubjectOf(std::string_view path, std::string* kind, std::string* id) {
  constexpr std::string_view kPrefix = "assets/visual/";
  if (!path.starts_with(kPrefix)) return false;
  std::string_view rest = path.substr(kPrefix.size());
  size_t a = rest.find('/');
  if (a == std::string_view::npos) return false;
  size_t b = rest.find('/', a + 1);
  if (b == std::string_view::npos) return false;
  *kind = std::string(rest.substr(0, a));
  *id = std::string(rest.substr(a + 1, b - a - 1));
  return true;
}

base::Error checkVisualDocumentPath(const StoryDataDraft& draft, std::string_view path, const std::string& expected) {
  // Works on the text of the paths and does not touch the disk. With root /p, the expected path
  // /p/assets/visual/a.json becomes assets/visual/a.json. An empty result means that no relative
  // form exists, for instance when only one of the two is absolute.
  std::filesystem::path rel = std::filesystem::path(expected).lexically_relative(draft.root);
  if (rel.empty()) return base::Errorf("tolq: make %s relative to the package: invalid path", expected);
  if (rel.generic_string() != path) return Nonconform("visual document address mismatch");
  return base::Error();
}

base::Error checkVisualSubject(const StoryDataDraft& draft, std::string_view kind, std::string_view id) {
  // The three reads return results of different types, so a generic lambda reduces each to its
  // error.
  auto errorOf = [](const auto& read) { return read.ok() ? base::Error() : read.error(); };
  if (kind == "character") return errorOf(readStoryFileDocument<CharacterProfile>(draft.root, draft.files, id));
  if (kind == "location") return errorOf(readStoryFileDocument<LocationProfile>(draft.root, draft.files, id));
  if (kind == "object") return errorOf(readStoryFileDocument<ObjectProfile>(draft.root, draft.files, id));
  return Nonconform("unknown visual subject");
}

// Tests presence only. Whether a kept document still has its committed content is for the check of
// that document type, as in checkOneReference.
base::Error checkRetainedVisualDocuments(const StoryDataDraft& draft,
                                         const std::function<bool(std::string_view)>& keep) {
  for (const auto& [path, bytes] : draft.base) {
    if (keep(path) && !draft.files.contains(path)) return Nonconform("retained visual document was removed");
  }
  return base::Error();
}

namespace {

// Takes one reference from its record to its image: decoding and validation, address,
// immutability, subject, appearance entry, and last the image itself, which may be staged in this
// draft or carried over from the committed state.
base::Error checkOneReference(const StoryDataDraft& draft, const std::string& path, std::string_view bytes) {
  VisualReference ref;
  if (base::Error err = jsonx::Unmarshal(bytes, &ref)) return Nonconform("decode visual reference: %v", err);
  if (base::Error err = ref.Validate()) return err;
  // The address is rebuilt from the record's validated fields, so a document cannot be filed under
  // another subject or id.
  if (base::Error err = checkVisualDocumentPath(draft, path,
                                                draft.root + "/assets/visual/" + ref.subject.kind + "/" +
                                                    ref.subject.id + "/references/" + ref.id + ".json")) {
    return err;
  }
  auto committed = draft.base.find(path);
  // Compares raw bytes, not decoded records: one added space counts as a change, even though the
  // JSON means the same.
  if (committed != draft.base.end() && committed->second.str() != bytes) {
    return base::Errorf("%w: immutable visual reference changed", ErrAlreadyExists());
  }
  if (base::Error err = checkVisualSubject(draft, ref.subject.kind, ref.subject.id)) return err;
  // Validate lets only a character's own folder through here, so the subject id names the
  // appearance to read, and everything after the last slash is the file name. Either of the two
  // lists may register it.
  if (ref.image.path.starts_with("assets/characters/")) {
    base::Result<CharacterAppearance> look =
        readStoryFileDocument<CharacterAppearance>(draft.root, draft.files, ref.subject.id);
    if (!look.ok()) return look.error();
    std::string name = ref.image.path.substr(ref.image.path.rfind('/') + 1);
    auto listed = [&](const std::vector<std::string>& names) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (!listed(look->reference_images) && !listed(look->generated_artwork)) {
      return Nonconform("character appearance does not register this image");
    }
  }
  // An image staged in this draft takes precedence and gets the full check, even when the
  // reference was committed before.
  if (auto staged = draft.files.find(ref.image.path); staged != draft.files.end()) {
    return ValidateVisualReferenceImage(staged->second.str(), ref);
  }
  auto carried = draft.carried.find(ref.image.path);
  // Carried digests have the sha256: prefix while the record holds bare hex, hence the
  // concatenation.
  if (carried != draft.carried.end() && carried->second.digest == "sha256:" + ref.image.sha256 &&
      carried->second.size == ref.image.size_bytes) {
    // A committed reference got here with identical bytes, and its image still has the recorded
    // digest and size, so the costly read is skipped. Moving this below the read would load every
    // referenced image on each commit.
    if (committed != draft.base.end()) return base::Error();
    // A new reference to an image that is already committed: the draft has only its digest and
    // size, so the bytes come from the history.
    base::Result<std::string> blob = readHistoryObject(draft.root, HistoryObjectKind::kBlob, carried->second.digest);
    if (!blob.ok()) return blob.error();
    return ValidateVisualReferenceImage(*blob, ref);
  }
  // Reached when the image is neither staged nor carried, or is carried with a different digest or
  // size.
  return Nonconform("retained visual image is missing or changed");
}

}  // namespace

base::Error validateVisualReferences(const StoryDataDraft& draft) {
  for (const auto& [path, bytes] : draft.files) {
    if (!visualReferenceDocument(path)) continue;
    if (base::Error err = checkOneReference(draft, path, bytes.str())) return err;
  }
  // The loop sees only what is in the draft, so a deleted reference has to be found from the base
  // side.
  return checkRetainedVisualDocuments(draft, visualReferenceDocument);
}

base::Result<std::string> ReadVisualReferenceImageByID(const base::Context& ctx, const std::string& root,
                                                       std::string_view id) {
  // Turns a malformed id away before the package is read.
  if (!ValidateEntityID(id, "visual_reference_")) return ErrInvalidEntityID();
  const std::string suffix = "/references/" + std::string(id) + ".json";
  std::string doc_path;
  VisualReference ref;
  // The callback can return only paths, so its errors leave through this variable. It is examined
  // after the read has finished.
  base::Error found_err;
  // Only the one image this reference names is read, under the same hold.
  base::Result<CommittedMediaState> state =
      readCommittedMediaState(ctx, root, [&](const StoryFileMap& files) -> std::vector<std::string> {
        for (const auto& [path, bytes] : files) {
          std::string kind, subject;
          if (!path.ends_with(suffix) || !visualReferenceDocument(path) || !visualSubjectOf(path, &kind, &subject)) {
            continue;
          }
          // Set before decoding, so that a document which exists but is broken reports its own
          // error instead of ErrNotFound.
          doc_path = path;
          if (base::Error err = jsonx::Unmarshal(bytes.str(), &ref)) {
            found_err = Nonconform("decode visual reference: %v", err);
            return {};
          }
          // Subject and id have to agree with the path before the image path in the record is
          // followed. The record's full validation comes later, in ValidateVisualReferenceImage.
          if (ref.subject.kind != kind || ref.subject.id != subject || ref.id != id) {
            found_err = Nonconform("visual reference address mismatch");
            return {};
          }
          return {ref.image.path};
        }
        return {};
      });
  if (!state.ok()) return state.error();
  // The order matters: an unknown reference leaves doc_path empty, while a decode or address error
  // leaves it set and is returned next.
  if (doc_path.empty()) return ErrNotFound();
  if (found_err) return found_err;
  auto image = state->files.find(ref.image.path);
  if (image == state->files.end()) return ErrNotFound();
  if (base::Error err = ValidateVisualReferenceImage(image->second.str(), ref)) return err;
  return image->second.str();
}

}  // namespace tolq
