// The scene prompt bundle and the position of a scene in its story. The
// bundle holds the six parts a scene prompt is made of (system prompt,
// template, instruction block, output template, answer schema, and the
// prompt's id and version); its hash covers the five texts as loaded, so
// two scenes of one position share it and any edit of a part changes it.
// Plain data and free functions; safe from several threads.
//
//   ScenePosition p = ScenePositionOf(index, count);
//   base::Result<scenePrompt> b = loadScenePrompt(ctx, registry, id);
//   PromptFingerprint f = b->Fingerprint();
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEPROMPT_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEPROMPT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/bot/registry.h"

namespace tools::bot::analyzers {

// Where a scene stands: first (index 0), last (the last of count > 0
// scenes) and the truncated percentage (index + 1) / count * 100.
struct ScenePosition {
  bool is_first = false;
  bool is_last = false;
  int64_t progress = 0;
  // The closing scene: last and not first.
  bool Closing() const { return is_last && !is_first; }
};

ScenePosition ScenePositionOf(int64_t index, int64_t count);

// "scene-opening" when first, else "scene-closing" when last, else
// "scene-continuing".
std::string SceneJobFor(const ScenePosition& position);

// The parts of one scene prompt.
struct scenePrompt {
  std::string prompt_id;
  std::string prompt_version;
  std::string system_prompt;
  std::string templ;
  std::string instruction_block;
  std::string output_template;
  std::string schema;  // as loaded, before the position adjustment

  // The id, the version and "sha256:" over the five lines
  // "<part>:<HashText(part)>\n" of system_prompt, template,
  // instruction_block, output_template and schema.
  PromptFingerprint Fingerprint() const;
};

// The bundle of prompt_id: its latest version, the system prompt "scene"
// v2, its template, output template and instruction block, and the schema
// "scene". Coded 2999 with the registry's error: "prompt %q declares no
// version; analysis provenance would be untraceable", "failed to load scene
// system prompt", "failed to load scene prompt template", "failed to load
// scene output template", "failed to load scene instruction block", "failed
// to load scene schema".
base::Result<scenePrompt> loadScenePrompt(const base::Context& ctx, PromptRegistry& registry,
                                          const std::string& prompt_id);

// "scene N" for the first five numbers, then "and K more", joined by ", ".
std::string formatSceneList(const std::vector<int64_t>& numbers);

}  // namespace tools::bot::analyzers

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ANALYZERS_SCENEPROMPT_H_
