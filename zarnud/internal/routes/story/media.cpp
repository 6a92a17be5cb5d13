/*
 * Answers three read-only media requests of a story package: recordings, visual references and the
 * bytes of one reference image. Each handler checks its parameters, resolves the package through
 * one shared helper, asks the tolqdata layer and maps the result to a reply. A helper that has
 * refused a request has already written the answer, so the handler just returns. Things the
 * package does not hold become 404 and other read failures 500, with a code per kind of media.
 */
#include "zarnud/internal/routes/story/media.h"

#include <optional>

#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/media/visual_reference.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/server/respond.h"

namespace zarnud::api {

namespace {

// Used both to test the path and, through its size, to cut the prefix off.
constexpr char kReferencesPrefix[] = "/api/visual/references/";

struct profileName {
  std::string name;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({jsonx::Field("name", &profileName::name)});
    return *d;
  }
};

// The project path of a media GET; none once a refusal is written.
std::optional<std::string> mediaProject(server::ResponseWriter& w, server::Request& r) {
  // No value means a refusal was already written by QueryProjectPath, whereas an empty string
  // means no path was given and is refused here. Callers must not write again after getting
  // nullopt.
  std::optional<std::string> root = QueryProjectPath(w, r);
  if (!root) return std::nullopt;
  if (root->empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath (or project_path) is required");
    return std::nullopt;
  }
  if (!RequirePackage(w, r, *root)) return std::nullopt;
  return root;
}

}  // namespace

tolqdata::VoiceName voiceNamer(VoiceProfiles profiles) {
  // The reader is moved into the closure, which therefore owns it and can outlive this call.
  return [profiles = std::move(profiles)](const base::Context& ctx, const std::string& id) -> std::string {
    base::Result<std::string> json = profiles(ctx, id);
    // A failed lookup yields an empty name rather than an error, so one unreadable profile does
    // not fail the whole listing.
    if (!json.ok()) return "";
    profileName p;
    if (jsonx::Unmarshal(*json, &p, jsonx::Lenient())) return "";
    return p.name;
  };
}

Endpoint AudioAssetsHandler(VoiceProfiles profiles) {
  // Built once with the endpoint and copied into the handler, so requests share the same reader.
  tolqdata::VoiceName name = voiceNamer(std::move(profiles));
  return Methods({"GET"}, "use GET", [name](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> root = mediaProject(w, r);
    if (!root) return;
    const std::string character = r.Query("characterId");
    // An empty characterId means no filter. Anything else must be a well-formed character ID, so a
    // location ID gets 400 before the package's recordings are read.
    if (!character.empty() && !tolq::ValidateEntityID(character, "character_")) {
      server::WriteError(w, 400, "INVALID_REQUEST", "characterId must be a character_ ID");
      return;
    }
    base::Result<tolqdata::AudioAssets> assets = tolqdata::ProjectAudioAssets(r.ctx, *root, character, name);
    if (!assets.ok()) {
      // Not found is blamed on the character only when one was asked for; without a filter the
      // same error is a read failure and gets 500.
      if (!character.empty() && base::Is(assets.error(), tolq::ErrNotFound())) {
        server::WriteError(w, 404, "NOT_FOUND", "the package holds no such character");
      } else {
        server::WriteError(w, 500, "AUDIO_READ_FAILED",
                           "could not read the package's recordings: " + assets.error().message());
      }
      return;
    }
    server::WriteEncoded(w, 200, jsonx::Marshal(*assets));
  });
}

Endpoint VisualAssetsHandler() {
  return Methods({"GET"}, "use GET", [](server::ResponseWriter& w, server::Request& r) {
    std::optional<std::string> root = mediaProject(w, r);
    if (!root) return;
    const std::string kind = r.Query("subjectKind"), id = r.Query("subjectId");
    // True when exactly one of the two is empty: kind "" with an ID is refused, while both empty
    // lists every subject.
    if (kind.empty() != id.empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "subjectKind and subjectId are given together or not at all");
      return;
    }
    // Holds an empty success until one of the branches below assigns the real result.
    base::Result<tolqdata::VisualAssets> assets = tolqdata::VisualAssets{};
    if (kind.empty()) {
      // Validate returns an error when the kind is unknown or the ID is not of that kind, so a
      // true value here means refusal.
      assets = tolqdata::ProjectVisualAssets(r.ctx, *root);
    } else if (tolq::VisualSubject{kind, id}.Validate()) {
      server::WriteError(w, 400, "INVALID_REQUEST",
                         "subjectKind must be character, location or object, and subjectId an ID of that kind");
      return;
    } else {
      assets = tolqdata::SubjectVisualAssets(r.ctx, *root, kind, id);
    }
    if (!assets.ok()) {
      if (base::Is(assets.error(), tolq::ErrNotFound())) {
        server::WriteError(w, 404, "NOT_FOUND", "the package holds no such subject");
      } else {
        server::WriteError(w, 500, "VISUAL_READ_FAILED",
                           "could not read the package's visual references: " + assets.error().message());
      }
      return;
    }
    server::WriteEncoded(w, 200, jsonx::Marshal(*assets));
  });
}

Endpoint VisualReferenceImageHandler() {
  return Methods({"GET"}, "use GET", [](server::ResponseWriter& w, server::Request& r) {
    // sizeof counts the closing NUL, hence the minus 1: 24 - 1 = 23 characters are cut.
    std::string rest = r.path.starts_with(kReferencesPrefix) ? r.path.substr(sizeof kReferencesPrefix - 1) : "";
    // "/image" has 6 characters. A path without the prefix or the suffix gives an empty ID, which
    // the check below refuses.
    std::string id = rest.ends_with("/image") ? rest.substr(0, rest.size() - 6) : "";
    if (!tolq::ValidateEntityID(id, "visual_reference_")) {
      server::WriteError(w, 400, "INVALID_ID", "the path must be /api/visual/references/<visual_reference_ id>/image");
      return;
    }
    std::optional<std::string> root = mediaProject(w, r);
    if (!root) return;
    base::Result<tolqdata::ReferenceImage> image = tolqdata::VisualReferenceImage(r.ctx, *root, id);
    if (!image.ok()) {
      if (base::Is(image.error(), tolq::ErrNotFound())) {
        server::WriteError(w, 404, "NOT_FOUND", "the package holds no such visual reference");
      } else {
        server::WriteError(w, 500, "VISUAL_READ_FAILED",
                           "could not read the visual reference image: " + image.error().message());
      }
      return;
    }
    // The headers are filled in before WriteHeader sends the status; the length is the byte count
    // of the image about to be written.
    w.Header().Set("Content-Type", image->content_type);
    w.Header().Set("Content-Length", std::to_string(image->bytes.size()));
    w.Header().Set("Cache-Control", "private, max-age=31536000, immutable");
    w.WriteHeader(200);
    (void)w.Write(image->bytes);
  });
}

}  // namespace zarnud::api
