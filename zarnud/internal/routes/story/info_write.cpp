/*
 * Turns a person's patch of the info document into one recorded update and answers with the
 * resulting title. The patch first stays raw JSON and is then split into a member map, so that an
 * absent, a null and a wrongly typed member can be told apart. Both members are decoded before the
 * update starts, so a bad second member leaves the first unapplied. Bad input ends in 400; failing
 * to make the change stamp or to update the document ends in 500.
 */
#include "zarnud/internal/routes/story/info_write.h"

#include <map>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/body.h"
#include "zarnud/internal/api/person_change.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/documents.h"

namespace zarnud::api {

using jsonx::Field;

namespace {

// The patch stays undecoded here: an absent one is empty, while a null one holds the text "null",
// and the two get different refusals.
struct dashboardInfoRequest {
  std::string projectPath;
  jsonx::RawValue patch;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("projectPath", &dashboardInfoRequest::projectPath),
        Field("patch", &dashboardInfoRequest::patch),
    });
    return *d;
  }
};

struct infoAnswer {
  bool ok = true;
  std::string title;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("ok", &infoAnswer::ok),
        Field("title", &infoAnswer::title),
    });
    return *d;
  }
};

// A text member that remembers whether it was there at all.
struct clearableString {
  bool present = false;
  std::string value;
};

// The patch's two members: a title (none when absent or null) and the
// narrator's voice profile (null clears it).
struct infoPatch {
  std::optional<std::string> title;
  clearableString narrator;

  // A member the patch leaves out keeps its stored value. A title of only spaces is still a title
  // and is stored as "".
  void apply(tolq::Info* info) const {
    if (title) info->title = std::string(base::TrimWhiteSpace(*title));
    if (narrator.present) info->narrator_voice_profile_id = std::string(base::TrimWhiteSpace(narrator.value));
  }
};

// A text or null member; "invalid patch: ..." for another type.
base::Error decodeText(const std::map<std::string, jsonx::RawValue>& members, const char* name,
                       std::optional<std::string>* out) {
  // Absent and null both leave *out as it was, so a caller that must tell them apart has to look
  // in members itself.
  auto it = members.find(name);
  if (it == members.end() || it->second.text == "null") return base::Error();
  std::string value;
  if (base::Error err = jsonx::Unmarshal(it->second.text, &value)) return base::Errorf("invalid patch: %v", err);
  *out = std::move(value);
  return base::Error();
}

}  // namespace

void dashboardWriteInfo(server::ResponseWriter& w, server::Request& r) {
  dashboardInfoRequest req;
  if (!DecodeRequest(w, r, &req)) return;
  if (base::TrimWhiteSpace(req.projectPath).empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "projectPath (or project_path) is required");
    return;
  }
  if (!RequirePackage(w, r, req.projectPath)) return;
  if (req.patch.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "patch is required");
    return;
  }
  std::map<std::string, jsonx::RawValue> members;
  // A null patch skips decoding and leaves members empty, so the next check refuses it; [1] fails
  // here.
  if (req.patch.text != "null" && jsonx::Unmarshal(req.patch.text, &members)) {
    server::WriteError(w, 400, "INVALID_REQUEST", "patch must be a JSON object");
    return;
  }
  // Unknown names count as members: {"unknown":1} passes and still commits a change.
  if (members.empty()) {
    server::WriteError(w, 400, "INVALID_REQUEST", "patch must contain at least one field");
    return;
  }
  infoPatch patch;
  std::optional<std::string> narrator;
  base::Error err = decodeText(members, "title", &patch.title);
  if (!err) err = decodeText(members, "narratorVoiceProfileId", &narrator);
  if (err) {
    server::WriteError(w, 400, "INVALID_REQUEST", err.message());
    return;
  }
  // Presence comes from the map because decodeText treats null like absent. With null, present is
  // true and the value "", which clears the profile.
  patch.narrator.present = members.count("narratorVoiceProfileId") != 0;
  patch.narrator.value = narrator.value_or("");
  base::Result<tolq::LedgerChange> change = personChange();
  if (!change.ok()) {
    server::WriteError(w, 500, "WRITE_FAILED", change.error().message());
    return;
  }
  base::Result<tolq::Info> info = tolqdata::UpdateInfo(
      r.ctx, req.projectPath, [&patch](tolq::Info* i) { patch.apply(i); }, *change);
  if (!info.ok()) {
    server::WriteError(w, 500, "WRITE_FAILED", info.error().message());
    return;
  }
  // The title comes from the updated document, so a patch of the narrator alone still answers with
  // the stored title.
  server::WriteEncoded(w, 200, jsonx::Marshal(infoAnswer{true, info->title}));
}

}  // namespace zarnud::api
