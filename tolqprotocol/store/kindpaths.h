// Where the graph records, media takes, visual assets and layouts of a story
// package live, and the key rule of layout names. Like the path functions of
// paths.h these are lexical: they join the root with fixed parts and the
// key's parts, never check their arguments and never touch the disk, so a
// key must pass its kind's key check before a path is built from it.
// Stateless and safe from several threads.
//
//   tolq::SceneTakePath(root, "scene_01.../scene_take_01...");
//       // root/story/scene/scene_01.../audio/scene_take_01....json
//   tolq::visualReferencePath(root, "object_01.../visual_reference_01...");
//       // root/assets/visual/object/object_01.../references/visual_reference_01....json
#ifndef TOLQPROTOCOL_STORE_KINDPATHS_H_
#define TOLQPROTOCOL_STORE_KINDPATHS_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace tolq {

// Graph records.

// graph/run/<key>.json.
std::string graphRunDocPath(std::string_view root, std::string_view key);
// graph/observation/<key>.json; every "/" of the key is a directory level.
std::string graphObservationDocPath(std::string_view root, std::string_view key);
// graph/assertion/<key>.json.
std::string graphAssertionDocPath(std::string_view root, std::string_view key);
// graph/context.json.
std::string graphContextDocPath(std::string_view root);
// graph/correction/<key>.json.
std::string GraphCorrectionPath(std::string_view root, std::string_view key);

// Media takes: a take key is cut at its first "/" into the scene or event
// identifier and the take identifier.

// story/scene/<scene>/audio/<take>.json.
std::string SceneTakePath(std::string_view root, std::string_view key);
// story/scene/<scene>/audio/selection.json.
std::string SceneTakeSelectionPath(std::string_view root, std::string_view scene_id);
// story/event/<event>/audio/<take>.json.
std::string VoiceTakePath(std::string_view root, std::string_view key);
// story/event/<event>/audio/selection.json.
std::string VoiceTakeSelectionPath(std::string_view root, std::string_view event_id);

// Visual assets: the key is split at every "/"; another number of segments
// than the function's gives "". <word> is the first of "character",
// "location" and "object" that, followed by "_", begins the subject
// identifier; when none does it is empty and drops out of the path.

// assets/visual/<word>/<subject>/references/<reference>.json (2 segments).
std::string visualReferencePath(std::string_view root, std::string_view key);
// assets/visual/<word>/<subject>/designs/<design>/selection.json (2 segments).
std::string visualDesignSelectionPath(std::string_view root, std::string_view key);
// assets/visual/<word>/<subject>/designs/<design>/revisions/<revision>.json
// (3 segments).
std::string visualDesignRevisionPath(std::string_view root, std::string_view key);

// Layouts.

// layouts/<name>.json.
std::string LayoutPath(std::string_view root, std::string_view name);
// The key rule of layouts: no error for a usable name; an empty name, one
// with a slash or backslash, or one beginning with "." is refused with an
// error wrapping tolq::ErrInvalidEntityID().
base::Error validateLayoutName(std::string_view name);

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORE_KINDPATHS_H_
