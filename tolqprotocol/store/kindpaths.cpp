/*
 * Builds document paths by joining the root with fixed directory names and pieces of the key, and
 * supplies the name check for layouts. Scene and voice takes use CutFirst, visual assets use
 * SplitSegments and VisualWord, and the other keyed paths use their argument whole. Because the
 * key's text goes through to the path, probePathShape can call a path function with a probe key
 * and read the directory and suffix off the result.
 */
#include "tolqprotocol/store/kindpaths.h"

#include <vector>

#include "base/filepath.h"
#include "base/format.h"
#include "tolqprotocol/core/errors.h"
#include "tolqprotocol/store/paths.h"

namespace tolq {

namespace {

using base::filepath::Join;

// Empty pieces are kept, so "a//b" counts as three segments and "" as one. The views point into
// key's text and last only as long as it does.
std::vector<std::string_view> SplitSegments(std::string_view key) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t slash = key.find('/');
    parts.push_back(key.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    key.remove_prefix(slash + 1);
  }
}

// The first word of the visual asset directories that, followed by "_",
// begins the subject identifier; "" when none does.
std::string_view VisualWord(std::string_view subject) {
  for (std::string_view word : {"character", "location", "object"}) {
    // The length test comes first so that subject[word.size()] exists. For "character_01" the word
    // has 9 letters and subject[9] is "_"; "characters_01" has "s" there and does not match.
    if (subject.size() > word.size() && subject.substr(0, word.size()) == word && subject[word.size()] == '_') {
      return word;
    }
  }
  return "";
}

// The parts before and after the key's first "/" (all of it and "" when it
// has none).
std::pair<std::string_view, std::string_view> CutFirst(std::string_view key) {
  const size_t slash = key.find('/');
  if (slash == std::string_view::npos) return {key, ""};
  // Later slashes stay in the second part: "a/b/c" gives "a" and "b/c".
  return {key.substr(0, slash), key.substr(slash + 1)};
}

}  // namespace

std::string graphRunDocPath(std::string_view root, std::string_view key) {
  return Join({root, "graph", "run", JSONName(key)});
}

std::string graphObservationDocPath(std::string_view root, std::string_view key) {
  return Join({root, "graph", "observation", JSONName(key)});
}

std::string graphAssertionDocPath(std::string_view root, std::string_view key) {
  return Join({root, "graph", "assertion", JSONName(key)});
}

std::string graphContextDocPath(std::string_view root) { return Join({root, "graph", "context.json"}); }

std::string GraphCorrectionPath(std::string_view root, std::string_view key) {
  return Join({root, "graph", "correction", JSONName(key)});
}

std::string SceneTakePath(std::string_view root, std::string_view key) {
  auto [scene, take] = CutFirst(key);
  return Join({root, "story", "scene", scene, "audio", JSONName(take)});
}

// The scene identifier is a directory here, so a probe key in its place has "/" on both sides,
// which candidateKey reads as the directory form.
std::string SceneTakeSelectionPath(std::string_view root, std::string_view scene_id) {
  return Join({root, "story", "scene", scene_id, "audio", "selection.json"});
}

std::string VoiceTakePath(std::string_view root, std::string_view key) {
  auto [event, take] = CutFirst(key);
  return Join({root, "story", "event", event, "audio", JSONName(take)});
}

std::string VoiceTakeSelectionPath(std::string_view root, std::string_view event_id) {
  return Join({root, "story", "event", event_id, "audio", "selection.json"});
}

std::string visualReferencePath(std::string_view root, std::string_view key) {
  const std::vector<std::string_view> s = SplitSegments(key);
  // Tested before s[1] is used. The empty path holds no probe key either, so probePathShape gives
  // no shape for a wrong count.
  if (s.size() != 2) return "";
  return Join({root, "assets", "visual", VisualWord(s[0]), s[0], "references", JSONName(s[1])});
}

std::string visualDesignSelectionPath(std::string_view root, std::string_view key) {
  const std::vector<std::string_view> s = SplitSegments(key);
  if (s.size() != 2) return "";
  return Join({root, "assets", "visual", VisualWord(s[0]), s[0], "designs", s[1], "selection.json"});
}

std::string visualDesignRevisionPath(std::string_view root, std::string_view key) {
  const std::vector<std::string_view> s = SplitSegments(key);
  if (s.size() != 3) return "";
  // With the key "object_1/design_2/design_revision_3" this gives
  // assets/visual/object/object_1/designs/design_2/revisions/design_revision_3.json below the
  // root.
  return Join({root, "assets", "visual", VisualWord(s[0]), s[0], "designs", s[1], "revisions", JSONName(s[2])});
}

std::string LayoutPath(std::string_view root, std::string_view name) { return Join({root, "layouts", JSONName(name)}); }

base::Error validateLayoutName(std::string_view name) {
  // Must come first: name[0] below needs at least one character.
  if (name.empty()) {
    return base::Errorf("tolq: %w: %s is addressed by name and no name was given", ErrInvalidEntityID(), "layout");
  }
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return base::Errorf("tolq: %w: layout name %q has a path separator", ErrInvalidEntityID(), name);
  }
  // Covers "." and ".." as well as ".hidden"; a dot further on, as in "cut.v2", is accepted.
  if (name[0] == '.') {
    return base::Errorf(
        "tolq: %w: layout name %q begins with a dot; a dot segment resolves to a directory rather than a profile",
        ErrInvalidEntityID(), name);
  }
  return base::Error();
}

}  // namespace tolq
