/*
 * Places a scene in its story and gathers the prompt texts that suit that place. A caller takes a
 * position from the index and count, turns it into a job name, and uses the prompt id found for
 * that job to load a bundle. The bundle is then hashed as loaded, so the fingerprint must come
 * from texts no one has adjusted.
 */
#include "zarnu-tools/code/src/bot/analyzers/sceneprompt.h"

#include "base/format.h"
#include "base/sha256.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"

namespace tools::bot::analyzers {

ScenePosition ScenePositionOf(int64_t index, int64_t count) {
  ScenePosition p;
  // In a one-scene story index 0 is both first and last; SceneJobFor tests first before last, so
  // that scene is an opening.
  p.is_first = index == 0;
  p.is_last = count > 0 && index == count - 1;
  if (count > 0) {
    // Counting the scene itself makes index 0 of 3 give 33 and index 2 give 100. A count of zero
    // skips the division and leaves 0.
    p.progress = static_cast<int64_t>(static_cast<double>(index + 1) / static_cast<double>(count) * 100.0);
  }
  return p;
}

std::string SceneJobFor(const ScenePosition& position) {
  if (position.is_first) return "scene-opening";
  if (position.is_last) return "scene-closing";
  return "scene-continuing";
}

PromptFingerprint scenePrompt::Fingerprint() const {
  std::string lines;
  auto line = [&](std::string_view name, std::string_view part) {
    // Hashing each part first gives it one line of its own, and the name ties the text to its
    // role. Renaming or reordering these lines changes the digest of unedited prompts.
    lines.append(name).append(":").append(HashText(part)).append("\n");
  };
  line("system_prompt", system_prompt);
  line("template", templ);
  line("instruction_block", instruction_block);
  line("output_template", output_template);
  line("schema", schema);
  return PromptFingerprint{prompt_id, prompt_version, base::DigestText(lines)};
}

base::Result<scenePrompt> loadScenePrompt(const base::Context& ctx, PromptRegistry& registry,
                                          const std::string& prompt_id) {
  using errors::kCodeGeneral;
  using errors::NewBotErrorWithCause;
  scenePrompt b;
  b.prompt_id = prompt_id;
  base::Result<std::string> version = registry.GetLatestVersion(ctx, prompt_id);
  if (!version.ok()) {
    return NewBotErrorWithCause(
        kCodeGeneral,
        base::Sprintf("prompt %q declares no version; analysis provenance would be untraceable", prompt_id),
        version.error());
  }
  b.prompt_version = *version;
  struct part {
    std::string* into;
    std::function<base::Result<std::string>()> load;
    const char* message;
  };
  // The loads run in this order and the first failure is the one reported. Each entry points into
  // b, so b must outlive the table.
  const part parts[] = {
      {&b.system_prompt, [&] { return registry.GetSystemPrompt(ctx, "scene", "v2"); },
       "failed to load scene system prompt"},
      {&b.templ, [&] { return registry.LoadPromptTemplate(ctx, prompt_id); }, "failed to load scene prompt template"},
      {&b.output_template, [&] { return registry.LoadOutputTemplate(ctx, prompt_id); },
       "failed to load scene output template"},
      {&b.instruction_block, [&] { return registry.LoadInstructionBlock(ctx, prompt_id); },
       "failed to load scene instruction block"},
      {&b.schema, [&] { return registry.LoadSchemaJSON(ctx, "scene"); }, "failed to load scene schema"},
  };
  for (const part& p : parts) {
    base::Result<std::string> text = p.load();
    if (!text.ok()) return NewBotErrorWithCause(kCodeGeneral, p.message, text.error());
    *p.into = std::move(*text);
  }
  return b;
}

std::string formatSceneList(const std::vector<int64_t>& numbers) {
  std::string out;
  // Seven numbers 1 to 7 give "scene 1, scene 2, scene 3, scene 4, scene 5, and 2 more"; an empty
  // list gives "".
  for (size_t i = 0; i < numbers.size() && i < 5; ++i) {
    if (i > 0) out += ", ";
    out += base::Sprintf("scene %d", numbers[i]);
  }
  if (numbers.size() > 5) out += base::Sprintf(", and %d more", static_cast<int64_t>(numbers.size() - 5));
  return out;
}

}  // namespace tools::bot::analyzers
