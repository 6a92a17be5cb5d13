/*
 * Reads, saves, serves and deletes a character's appearance and its image files for two HTTP
 * endpoints. A request passes its checks first, each of which writes the refusal itself and ends
 * the request, and only then reaches the stored document. The API form of the appearance is
 * converted to and from the stored form at the edge of the store, in readAppearance and
 * writeAppearance. Document and image files go into a single WriteAppearance call, made under the
 * character's AnalysisDocumentLock by saves and deletes alike. Plain reads take no lock.
 */
#include "zarnud/internal/routes/story/appearance.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <vector>

#include "base/encoding.h"
#include "base/fileio.h"
#include "base/path_fits.h"
#include "base/strings.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/casting.h"
#include "tolqprotocol/store/handle.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/story/analysis_lock.h"
#include "zarnud/internal/routes/story/character_id.h"
#include "zarnud/internal/routes/story/static_file.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/documents.h"

namespace zarnud::api {

using jsonx::Field;
using jsonx::kOmitEmpty;

namespace {

// Entries are lower case and keep their dot, because extensionOf returns that form: "Front.PNG"
// gives ".png". The refusal text in saveRoute spells the same list out and has to change with it.
constexpr std::string_view kImageTypes[] = {".jpg", ".jpeg", ".png", ".webp", ".gif"};
// Saves and deletes must pass this same kind, with the same root and character ID; a different one
// would name another lock and the two would no longer wait for each other.
constexpr char kLockKind[] = "assets/character-appearance";

// The appearance as the API reads and writes it: both lists always there.
struct apiAppearance {
  // fromStored fills this struct by position. The leading fields are all strings, so reordering
  // them here without reordering it there still compiles and swaps their values.
  std::string physicalDescription, ageRange, build, distinguishingFeatures, wardrobeNotes;
  std::vector<std::string> referenceImages, generatedArtwork;
  std::string primaryImage;

  static const jsonx::RecordDesc& JsonFields() {
    // Built once, on the first call, and never freed, so the reference returned stays valid for
    // the life of the process. Fields marked kOmitEmpty vanish from the JSON when empty; an
    // appearance with nothing in it is written as the two empty lists alone.
    static const auto* d = new jsonx::RecordDesc({
        Field("physicalDescription", &apiAppearance::physicalDescription, kOmitEmpty),
        Field("ageRange", &apiAppearance::ageRange, kOmitEmpty),
        Field("build", &apiAppearance::build, kOmitEmpty),
        Field("distinguishingFeatures", &apiAppearance::distinguishingFeatures, kOmitEmpty),
        Field("wardrobeNotes", &apiAppearance::wardrobeNotes, kOmitEmpty),
        Field("referenceImages", &apiAppearance::referenceImages),
        Field("generatedArtwork", &apiAppearance::generatedArtwork),
        Field("primaryImage", &apiAppearance::primaryImage, kOmitEmpty),
    });
    return *d;
  }
};

struct imageUpload {
  std::string name, data;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("name", &imageUpload::name),
        Field("data", &imageUpload::data),
    });
    return *d;
  }
};

// The appearance sent here replaces the stored one, so a caller repeats the fields and image names
// it wants to keep. The images hold only the new uploads, with their bytes in Base64.
struct saveAppearanceRequest {
  std::string projectPath, characterId;
  apiAppearance appearance;
  std::vector<imageUpload> images;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &saveAppearanceRequest::projectPath),
        Field("characterId", &saveAppearanceRequest::characterId),
        Field("appearance", &saveAppearanceRequest::appearance),
        Field("images", &saveAppearanceRequest::images),
    });
    return *d;
  }
};

struct deletedImage {
  std::string deleted;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("deleted", &deletedImage::deleted)});
    return *d;
  }
};

apiAppearance fromStored(const tolq::CharacterAppearance& a) {
  return {a.physical_description, a.age_range,         a.build,        a.distinguishing_features, a.wardrobe_notes,
          a.reference_images,     a.generated_artwork, a.primary_image};
}

tolq::CharacterAppearance toStored(const apiAppearance& a) {
  tolq::CharacterAppearance s;
  s.physical_description = a.physicalDescription;
  s.age_range = a.ageRange;
  s.build = a.build;
  s.distinguishing_features = a.distinguishingFeatures;
  s.wardrobe_notes = a.wardrobeNotes;
  s.reference_images = a.referenceImages;
  s.generated_artwork = a.generatedArtwork;
  s.primary_image = a.primaryImage;
  return s;
}

// The stored appearance; an empty one when the character has none.
base::Result<apiAppearance> readAppearance(const base::Context& ctx, const std::string& root, const std::string& id) {
  // Only "not found" counts as an empty appearance. Other load errors go back to the caller, so
  // that deleteImage does not take an unreadable document for an empty one and write over it.
  base::Result<tolq::Handle<tolq::CharacterAppearance>> h = tolq::Load<tolq::CharacterAppearance>(ctx, root, id);
  if (!h.ok()) {
    if (base::Is(h.error(), tolq::ErrNotFound())) return apiAppearance{};
    return h.error();
  }
  return fromStored(*h->Value());
}

// Stores the document, the files in add (name to decoded bytes) and the removal of the files in
// remove as one change attributed through personChange. When no change record can be made, it
// returns before anything is written. An error that tests true means failure.
base::Error writeAppearance(const base::Context& ctx, const std::string& root, const std::string& id,
                            const apiAppearance& a, const std::map<std::string, std::string>& add,
                            const std::vector<std::string>& remove) {
  base::Result<tolq::LedgerChange> change = personChange();
  if (!change.ok()) return change.error();
  return tolqdata::WriteAppearance(ctx, root, id, toStored(a), add, remove, *change);
}

// Where the image name of a character is served in the package at root.
std::string imagePath(const std::string& root, const std::string& id, const std::string& name) {
  return root + "/assets/characters/" + id + "/" + name;
}

// The extension of name in lower case, from its last "." after its last
// path separator; "" when there is none.
std::string extensionOf(const std::string& name) {
  // A dot before the last separator belongs to a folder: "a.b/c" has its dot at 1 and its
  // separator at 3, so it has no extension. A name ending in a dot yields ".", which is no
  // accepted type.
  const size_t sep = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return "";
  return base::ToLowerASCII(name.substr(dot));
}

void readRoute(server::ResponseWriter& w, server::Request& r) {
  std::optional<std::string> root = QueryProjectPath(w, r);
  if (!root) return;
  if (root->empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath (or project_path) is required");
    return;
  }
  const std::string id = r.Query("characterId");
  // The checks run left to right and stop at the first that fails, so the reply gets a single
  // refusal. The empty-path test above must come before them, as QueryProjectPath lets an absent
  // path through as an empty string.
  if (!requireCharacterID(w, id) || !RequirePackage(w, r, *root)) return;
  base::Result<apiAppearance> a = readAppearance(r.ctx, *root, id);
  if (!a.ok()) {
    server::WriteError(w, 500, "APPEARANCE_READ_FAILED",
                       "could not read the character appearance: " + a.error().message());
    return;
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(*a));
}

void saveRoute(server::ResponseWriter& w, server::Request& r) {
  saveAppearanceRequest req;
  // The limit applies to the encoded body. Base64 turns 3 bytes into 4, so an image of 10 MiB
  // takes about 13.3 MiB, and nine such images fit into 128 MiB but ten do not.
  if (!DecodeRequest(w, r, &req, {.limit = kMaxAppearanceBodyBytes})) return;
  if (req.projectPath.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath (or project_path) is required");
    return;
  }
  if (!AcceptProjectPath(w, req.projectPath) || !requireCharacterID(w, req.characterId) ||
      !RequirePackage(w, r, req.projectPath)) {
    return;
  }
  // Uploads are checked and decoded in full before the lock is taken and anything is written, so
  // one bad image refuses the whole save. The first failing image decides the answer, and its type
  // is judged before its name: "../x.bmp" is refused for its type, "../x.png" for its name.
  std::map<std::string, std::string> add;
  for (const imageUpload& image : req.images) {
    const std::string ext = extensionOf(image.name);
    if (!base::OneOf(ext, kImageTypes)) {
      server::WriteError(w, 400, "INVALID_FILE_TYPE",
                         "unsupported image type: " + ext + "; accepted: .jpg, .jpeg, .png, .webp, .gif");
      return;
    }
    // A name the file system cannot hold there is refused as well, before
    // the change is begun: its publication would fail halfway.
    if (!isValidFilename(image.name) || base::CheckPathFits(imagePath(req.projectPath, req.characterId, image.name))) {
      server::WriteError(w, 400, "INVALID_FILENAME", "invalid filename: " + image.name);
      return;
    }
    base::Result<std::string> bytes = base::Base64Decode(image.data);
    if (!bytes.ok()) {
      server::WriteError(w, 400, "INVALID_BASE64", "invalid base64 data for " + image.name);
      return;
    }
    // Measured on the decoded bytes and inclusive: 10485760 bytes pass, 10485761 are refused.
    if (bytes->size() > kMaxAppearanceImageBytes) {
      server::WriteError(w, 413, "FILE_TOO_LARGE", "image exceeds 10MB limit: " + image.name);
      return;
    }
    // When two uploads share a name, the later bytes replace the earlier ones.
    add[image.name] = std::move(*bytes);
  }
  apiAppearance& a = req.appearance;
  // Adds each uploaded name that the caller did not list: ["Front.PNG"] with an upload "side.gif"
  // becomes ["Front.PNG", "side.gif"]. The comparison is exact, including case. This has to
  // precede the write, which refuses a primary image that is listed nowhere.
  for (const imageUpload& image : req.images) {
    if (std::find(a.referenceImages.begin(), a.referenceImages.end(), image.name) == a.referenceImages.end()) {
      a.referenceImages.push_back(image.name);
    }
  }
  base::Error err;
  {
    // The lock resolves links in the root, so two spellings of one package path meet at the same
    // lock. The inner block releases it before the reply is written.
    AnalysisDocumentLock hold(req.projectPath, kLockKind, req.characterId);
    err = writeAppearance(r.ctx, req.projectPath, req.characterId, a, add, {});
  }
  if (err) {
    server::WriteError(w, 500, "FILESYSTEM_ERROR", err.message());
    return;
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(a));
}

// The inputs of the image routes; none once a refusal is written.
struct imageTarget {
  std::string root, id, filename;
};

// Only the path and the filename are tested for emptiness here; a missing characterId gets its own
// message from requireCharacterID. The filename's form is checked last, after the package.
std::optional<imageTarget> imageInputs(server::ResponseWriter& w, server::Request& r) {
  std::optional<std::string> root = QueryProjectPath(w, r);
  if (!root) return std::nullopt;
  imageTarget t{*root, r.Query("characterId"), r.Query("filename")};
  if (t.root.empty() || t.filename.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath, characterId, and filename are required");
    return std::nullopt;
  }
  if (!requireCharacterID(w, t.id) || !RequirePackage(w, r, t.root)) return std::nullopt;
  if (!isValidFilename(t.filename)) {
    server::WriteError(w, 400, "INVALID_FILENAME", "invalid filename");
    return std::nullopt;
  }
  return t;
}

void imageNotFound(server::ResponseWriter& w) { server::WriteError(w, 404, "NOT_FOUND", "image not found"); }

// Works from the file alone and does not read the appearance document. A missing file, a folder
// and a failed read all answer 404. The file's modification time is passed on so that
// ServeStaticFile can answer conditional requests.
void serveImage(server::ResponseWriter& w, server::Request& r) {
  std::optional<imageTarget> t = imageInputs(w, r);
  if (!t) return;
  // A NUL would end the name at the open call: such a name names no file.
  if (t->filename.find('\0') != std::string::npos) return imageNotFound(w);
  const std::string path = imagePath(t->root, t->id, t->filename);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return imageNotFound(w);
  base::Result<std::string> bytes = base::ReadFile(path);
  if (!bytes.ok()) return imageNotFound(w);
  base::Time modified;
  modified.unix_seconds = st.st_mtim.tv_sec;
  modified.nanos = static_cast<int32_t>(st.st_mtim.tv_nsec);
  ServeStaticFile(w, r, t->filename, *bytes, modified);
}

void deleteImage(server::ResponseWriter& w, server::Request& r) {
  std::optional<imageTarget> t = imageInputs(w, r);
  if (!t) return;
  // The read, the change and the write of one character's appearance are
  // one step against its other saves and deletes.
  AnalysisDocumentLock hold(t->root, kLockKind, t->id);
  base::Result<apiAppearance> a = readAppearance(r.ctx, t->root, t->id);
  if (!a.ok()) {
    server::WriteError(w, 500, "APPEARANCE_READ_FAILED",
                       "could not read the character appearance: " + a.error().message());
    return;
  }
  auto drop = [&](std::vector<std::string>* names) {
    const size_t before = names->size();
    std::erase(*names, t->filename);
    return names->size() != before;
  };
  // The single | is deliberate: || would skip the second list once the first had the name, leaving
  // a file that is about to be removed still listed as artwork.
  const bool listed = drop(&a->referenceImages) | drop(&a->generatedArtwork);
  if (!listed) return imageNotFound(w);
  if (a->primaryImage == t->filename) a->primaryImage.clear();
  // The shortened lists and the file's removal travel in one change, so the document does not go
  // on naming a file that is gone.
  if (base::Error err = writeAppearance(r.ctx, t->root, t->id, *a, {}, {t->filename})) {
    server::WriteError(w, 500, "APPEARANCE_UPDATE_FAILED", "could not delete " + t->filename + ": " + err.message());
    return;
  }
  server::WriteEncoded(w, 200, jsonx::Marshal(deletedImage{t->filename}));
}

}  // namespace

// Keeps a name to one path component. The ".." test matches anywhere, so "a..b.png" is refused
// too. A lone "." passes, but a save refuses it for its type and serveImage finds a folder and
// answers 404.
bool isValidFilename(const std::string& name) {
  return !name.empty() && name.find("..") == std::string::npos && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

Endpoint CharacterAppearanceHandler() {
  // Whatever is not GET is treated as the other method, so a method added to this list needs its
  // own branch below.
  return Methods({"GET", "POST"}, "use GET or POST", [](server::ResponseWriter& w, server::Request& r) {
    if (r.method == "GET") return readRoute(w, r);
    saveRoute(w, r);
  });
}

Endpoint CharacterAppearanceImageHandler() {
  return Methods({"GET", "DELETE"}, "use GET or DELETE", [](server::ResponseWriter& w, server::Request& r) {
    if (r.method == "GET") return serveImage(w, r);
    deleteImage(w, r);
  });
}

}  // namespace zarnud::api
