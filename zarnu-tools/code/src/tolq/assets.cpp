/*
 * Loads a character's profile and appearance documents from a package. Both loaders check the id
 * first, then build the path, then let readDocument read and decode the file, turning each failure
 * into a numbered error that wraps its cause. The path builders do not check the id themselves.
 */
#include "zarnu-tools/code/src/tolq/assets.h"

#include "base/fileio.h"
#include "base/filepath.h"
#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "zarnu-tools/code/src/common/errors.h"
#include "zarnu-tools/code/src/common/ids.h"

namespace tools::tolqpkg {

namespace {

// The document T at file: FILE_NOT_FOUND "cannot read <name>: <file>",
// JSON_PARSE_ERROR parse_text.
template <class T>
base::Result<T> readDocument(const std::string& file, std::string_view name, std::string_view parse_text) {
  base::Result<std::string> data = base::ReadFile(file);
  if (!data.ok()) {
    // Every read failure gets this code, a denied permission as well as a missing file; the
    // wrapped cause tells them apart.
    return common::WrapError(common::kFileNotFound, base::Sprintf("cannot read %s: %s", name, file), data.error());
  }
  T doc;
  // On a decoding error doc is dropped, so callers never receive a half-filled document.
  if (base::Error err = jsonx::Unmarshal(*data, &doc, jsonx::Lenient())) {
    return common::WrapError(common::kJSONParseError, std::string(parse_text), err);
  }
  return doc;
}

}  // namespace

std::string AssetsCharacterDir(const std::string& path, const std::string& id) {
  return base::filepath::Join({path, "assets", "characters", id});
}

std::string AppearancePath(const std::string& path, const std::string& id) {
  return base::filepath::Join({AssetsCharacterDir(path, id), "appearance.json"});
}

base::Result<tolq::CharacterAppearance> LoadAppearance(const std::string& path, const std::string& id) {
  // Has to come before the path is built: "../secret" would otherwise lead out of
  // assets/characters. Only the error is used; the path takes the id as passed in.
  base::Result<std::string> checked = common::ParseCharacterID(id);
  if (!checked.ok()) return checked.error();
  return readDocument<tolq::CharacterAppearance>(AppearancePath(path, id), "appearance.json",
                                                 "failed to parse appearance.json");
}

base::Result<tolq::CharacterProfile> LoadProfile(const std::string& path, const std::string& id) {
  // Checks the argument only. The id inside the document is not compared with it, so the two may
  // differ in the result.
  base::Result<std::string> checked = common::ParseCharacterID(id);
  if (!checked.ok()) return checked.error();
  return readDocument<tolq::CharacterProfile>(tolq::CharacterProfilePath(path, id), "character document",
                                              "failed to parse character document");
}

}  // namespace tools::tolqpkg
