// The two per-character documents the tool reads straight from disk: the
// character document (story/character/<id>/character.json) and the
// appearance asset (assets/characters/<id>/appearance.json). Identifiers are
// checked before they are joined into a path. Safe from several threads.
//
//   base::Result<tolq::CharacterProfile> p = tools::tolqpkg::LoadProfile(pkg, id);
#ifndef TOOLS_TOLQ_ASSETS_H_
#define TOOLS_TOLQ_ASSETS_H_

#include <string>

#include "base/result.h"
#include "tolqprotocol/entity/profiles.h"
#include "tolqprotocol/media/casting.h"

namespace tools::tolqpkg {

// <path>/assets/characters/<id>; the id as given.
std::string AssetsCharacterDir(const std::string& path, const std::string& id);
// <path>/assets/characters/<id>/appearance.json; the id as given.
std::string AppearancePath(const std::string& path, const std::string& id);

// The appearance: "invalid character ID format: %s" for a malformed id;
// FILE_NOT_FOUND "cannot read appearance.json: %s"; JSON_PARSE_ERROR
// "failed to parse appearance.json".
base::Result<tolq::CharacterAppearance> LoadAppearance(const std::string& path, const std::string& id);

// The character document as stored, not validated: "invalid character ID
// format: %s"; FILE_NOT_FOUND "cannot read character document: %s";
// JSON_PARSE_ERROR "failed to parse character document".
base::Result<tolq::CharacterProfile> LoadProfile(const std::string& path, const std::string& id);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_ASSETS_H_
