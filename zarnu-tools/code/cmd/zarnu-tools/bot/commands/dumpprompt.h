// The dump-prompt command: prints what a scene, character or location
// analysis would send to a model provider, through the analyzers' own render
// path and without calling a provider: the prompt id and version, the system
// and user prompts, the answer schema, their sizes and a digest of the user
// prompt. It opens the package and the prompt registry and writes nothing.
// The text form prints the prompts with their control characters (but line
// feed and tab) as U+FFFD, since a prompt carries earlier model answers and
// script text; the JSON form, the digest and the sizes are those of the real
// prompt. Main thread only.
//
//   DumpPromptCommand cmd(cc, {"--entity", "scene", "story.tolq", "scene_01…"});
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_COMMANDS_DUMPPROMPT_H_
#define TOOLS_BOTCMD_COMMANDS_DUMPPROMPT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/src/bot/analyzers/base.h"
#include "zarnu-tools/code/src/bot/entityregistry.h"
#include "zarnu-tools/code/src/common/logging/writer.h"

namespace tools::botcmd::commands {

class DumpPromptCommand : public Command {
 public:
  DumpPromptCommand(CommandContext cc, std::vector<std::string> args) : cc_(std::move(cc)), args_(std::move(args)) {}
  // Errors: 2999 "failed to parse dump-prompt flags" (behind "Execute: "),
  // 2999 "tolq path and entity ID required", 2999 "--entity is required
  // (scene, character or location)"; every failure from opening the package
  // on behind "Execute: ". The options are not read.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

// The flags of dump-prompt.
struct dumpPromptFlags {
  std::string Entity;
  bool JSON = false;
  std::vector<std::string> Positionals;
};

// The flags of args; 2999 "failed to parse dump-prompt flags" with the
// parser's error as cause.
base::Result<dumpPromptFlags> parseDumpPromptFlags(const std::vector<std::string>& args);

// What is printed, members in this order.
struct promptDump {
  std::string EntityType;        // "entity_type"
  std::string EntityID;          // "entity_id"
  std::string EntityName;        // "entity_name"
  std::string PromptID;          // "prompt_id"
  std::string PromptVersion;     // "prompt_version"
  std::string SchemaFile;        // "schema_file"
  std::string UserPromptHash;    // "user_prompt_hash"
  std::string SystemPrompt;      // "system_prompt"
  int64_t SystemPromptSize = 0;  // "system_prompt_bytes"
  std::string UserPrompt;        // "user_prompt"
  int64_t UserPromptSize = 0;    // "user_prompt_bytes"
  std::string Schema;            // "schema": re-indented when it parses
  int64_t SchemaSize = 0;        // "schema_bytes": of the schema as stored
  static const jsonx::RecordDesc& JsonFields();
};

// One render with the names the dump prints beside it.
struct entityPrompt {
  std::string name;         // the slugline, or the character's or location's name
  std::string schema_file;  // "scene", "character" or "location"
  tools::bot::analyzers::PromptRender render;
};

// The render of the entity of type ("scene", "character" or "location",
// exactly) over the registry (filled here) and the storage. Errors:
// "renderScenePrompt: %w", "render scene prompt: %w", "load characters:
// %w", 3008 "invalid character ID: %s", "render character prompt: %w",
// "load locations: %w", "load scenes: %w", 3008 "invalid location ID: %s",
// "render location prompt: %w", 2999 "unsupported --entity %q (expected:
// scene, character, location)".
base::Result<entityPrompt> renderEntityPrompt(const base::Context& ctx, const std::string& type,
                                              const std::string& id, const std::string& path,
                                              std::shared_ptr<tools::bot::EntityRegistry> registry,
                                              storage::Storage* store,
                                              std::shared_ptr<tools::bot::PromptRegistry> prompts);

// The dump of one render.
promptDump buildPromptDump(const std::string& type, const std::string& id, const std::string& name,
                           const std::string& schema_file, const tools::bot::analyzers::PromptRender& render);

// schema parsed and written again indented by two spaces, object keys
// sorted, "<", ">", "&", U+2028 and U+2029 escaped; an error when it does
// not parse or cannot be written.
base::Result<std::string> prettyJSON(std::string_view schema);

// The dump as one JSON object indented by two spaces, every member in
// order, the standard escapes, and a newline; "encode prompt dump: %w".
base::Error writeJSONDump(logging::Writer& w, const promptDump& dump);

// The text form; write failures are ignored.
void writePromptDump(logging::Writer& w, const promptDump& dump);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_DUMPPROMPT_H_
