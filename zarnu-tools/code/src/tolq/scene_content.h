// Two views of one scene for a prompt, in the order a composition gives:
// its content (the slugline and the text of its events, dialogue under the
// speaker's name in full Unicode upper case) and its outline (the sections
// that enclose it and its position among the scenes of the innermost one).
// Every call reads the package afresh; identifiers are checked before they
// are joined into paths. Safe from several threads.
//
//   base::Result<std::string> text = tools::tolqpkg::SceneContentFromDocuments(pkg, comp, scene);
//   base::Result<tools::tolqpkg::SceneOutlineContext> o = tools::tolqpkg::SceneOutline(pkg, comp, scene);
//   std::string line = o->FormatForPrompt();
#ifndef TOOLS_TOLQ_SCENE_CONTENT_H_
#define TOOLS_TOLQ_SCENE_CONTENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tools::tolqpkg {

// One enclosing section.
struct SectionRef {
  std::string id;
  int64_t level = 0;
  std::string title;
};

struct SceneOutlineContext {
  std::vector<SectionRef> sections;  // outermost first
  int64_t index = 0;                 // 1-based among the innermost section's scenes; 0 when not there
  int64_t total = 0;                 // scenes of the innermost section

  // "" without sections; the titles joined by " > "; with a positive total
  // followed by "\n\nWithin %q, this is scene %d of %d.".
  std::string FormatForPrompt() const;
};

// Full Unicode upper case (SpecialCasing's unconditional mappings, then the
// simple mapping): "ß" gives "SS".
std::string fullUpper(std::string_view text);

// The slugline and event blocks of the scene's first segment, joined by a
// blank line. Errors: "SceneContentFromDocuments: %w" around the
// composition's; VALIDATION_ERROR "composition %s does not sequence scene
// %s, so the scene has no content to compose"; "SceneContentFromDocuments:
// scene %s: %w" around FILE_NOT_FOUND "cannot read event %s" or
// JSON_PARSE_ERROR "cannot parse event %s". Malformed scene or event ids are
// refused ("invalid scene ID format: %s", "invalid event ID format: %s").
base::Result<std::string> SceneContentFromDocuments(const std::string& path, const std::string& composition_id,
                                                    const std::string& scene_id);

// The outline of the scene: "SceneOutline: %w" around the composition's
// error; unreadable section documents and malformed section ids are left
// out.
base::Result<SceneOutlineContext> SceneOutline(const std::string& path, const std::string& composition_id,
                                               const std::string& scene_id);

}  // namespace tools::tolqpkg

#endif  // TOOLS_TOLQ_SCENE_CONTENT_H_
