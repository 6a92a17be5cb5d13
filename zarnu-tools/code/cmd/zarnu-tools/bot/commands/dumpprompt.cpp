/*
 * Renders the prompt for one scene, character or location and prints it with its schema, sizes and
 * hash, as text or as JSON. Execute parses the arguments, opens the story's storage and the prompt
 * registry, and passes both to renderEntityPrompt, which picks a renderer by type name. Each
 * renderer first loads entities from storage into the entity registry, which Execute creates with
 * only a story ID, and then asks an analyzer for the render. buildPromptDump flattens the result
 * into a promptDump, the one record both output forms read.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/dumpprompt.h"

#include "base/flags.h"
#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/bot/analyzers/analyzers.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneanalyzer.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"
#include "zarnu-tools/code/src/bot/printers.h"
#include "zarnu-tools/code/src/common/ids.h"

namespace tools::botcmd::commands {

namespace errors = tools::bot::errors;
namespace analyzers = tools::bot::analyzers;
using tools::bot::analyzers::PromptRender;

namespace {

// Writes a generic value; object members come in key order because the
// value keeps them sorted.
void writeValue(jsonx::Writer& w, const tolq::JsonValue& v) {
  // Recurses into arrays and objects. It returns nothing: a failure stays in the writer, and the
  // caller must ask w.failed() once the whole value is written.
  switch (v.kind) {
    case tolq::JsonValue::Kind::kNull:
      w.Null();
      return;
    case tolq::JsonValue::Kind::kBool:
      w.Bool(v.boolean);
      return;
    case tolq::JsonValue::Kind::kNumber:
      w.Double(v.number);
      return;
    case tolq::JsonValue::Kind::kString:
      w.String(v.string);
      return;
    case tolq::JsonValue::Kind::kArray:
      w.BeginArray();
      for (const tolq::JsonValue& e : v.array) {
        writeValue(w, e);
        // Stops at the first failure instead of walking the rest of a large value; the error is
        // kept in w for prettyJSON to return.
        if (w.failed()) break;
      }
      w.EndArray();
      return;
    case tolq::JsonValue::Kind::kObject:
      w.BeginObject();
      for (const auto& [name, e] : v.object) {
        w.Key(name);
        writeValue(w, e);
        if (w.failed()) break;
      }
      w.EndObject();
      return;
  }
}

// The two-space indented standard encoding, escapes of "<", ">" and "&"
// included.
jsonx::EncodeOptions standardIndented() {
  // Used for the schema text and for the JSON dump, so a change here alters both outputs.
  jsonx::EncodeOptions o;
  o.indent = "  ";
  o.standard = true;
  return o;
}

// Loads everything through LoadAll, where the other two renderers load only chosen kinds.
// RenderPrompt fills both the name and the render through pointers, and the ID goes to it as
// given.
base::Result<entityPrompt> renderScenePrompt(const base::Context& ctx, const std::string& id, const std::string& path,
                                             std::shared_ptr<tools::bot::EntityRegistry> registry,
                                             storage::Storage* store,
                                             std::shared_ptr<tools::bot::PromptRegistry> prompts) {
  if (base::Error err = registry->LoadAll(ctx, *store)) return base::Errorf("renderScenePrompt: %w", err);
  // The analyzer shares the registry just loaded and borrows store as a plain pointer, so the
  // caller must keep the storage open until the render is done.
  analyzers::SceneAnalyzer analyzer =
      analyzers::NewSceneAnalyzer(nullptr, registry, store,
                                  {analyzers::WithScenePromptRegistry(std::move(prompts)),
                                   analyzers::WithSceneTOLQPath(path)});
  entityPrompt out;
  out.schema_file = "scene";
  if (base::Error err = analyzer.RenderPrompt(ctx, id, &out.name, &out.render)) {
    return base::Errorf("render scene prompt: %w", err);
  }
  return out;
}

// Needs only the characters in the registry. Here RenderPrompt returns the name as its result and
// fills just the render through a pointer.
base::Result<entityPrompt> renderCharacterPrompt(const base::Context& ctx, const std::string& id,
                                                 const std::string& path,
                                                 std::shared_ptr<tools::bot::EntityRegistry> registry,
                                                 storage::Storage* store,
                                                 std::shared_ptr<tools::bot::PromptRegistry> prompts) {
  if (base::Error err = registry->LoadCharacters(ctx, *store)) return base::Errorf("load characters: %w", err);
  // Parsed only as a check: the parsed value is dropped and the original id is used below. The
  // load comes first, so when storage fails and the ID is malformed too, the load error is the one
  // reported.
  if (base::Result<std::string> ok = tools::common::ParseCharacterID(id); !ok.ok()) {
    return errors::NewBotError(errors::kCodeInvalidEntity, "invalid character ID: " + ok.error().message());
  }
  analyzers::CharacterAnalyzer analyzer =
      analyzers::NewCharacterAnalyzer(nullptr, registry, store,
                                      {analyzers::WithCharacterPromptRegistry(std::move(prompts)),
                                       analyzers::WithCharacterTOLQPath(path)});
  entityPrompt out;
  out.schema_file = "character";
  base::Result<std::string> name = analyzer.RenderPrompt(ctx, id, &out.render);
  if (!name.ok()) return base::Errorf("render character prompt: %w", name.error());
  out.name = *name;
  return out;
}

// Loads characters and scenes besides the locations. The first load that fails ends the call, and
// its message names the kind that failed.
base::Result<entityPrompt> renderLocationPrompt(const base::Context& ctx, const std::string& id,
                                                const std::string& path,
                                                std::shared_ptr<tools::bot::EntityRegistry> registry,
                                                storage::Storage* store,
                                                std::shared_ptr<tools::bot::PromptRegistry> prompts) {
  if (base::Error err = registry->LoadLocations(ctx, *store)) return base::Errorf("load locations: %w", err);
  if (base::Error err = registry->LoadCharacters(ctx, *store)) return base::Errorf("load characters: %w", err);
  if (base::Error err = registry->LoadScenes(ctx, *store)) return base::Errorf("load scenes: %w", err);
  if (base::Result<std::string> ok = tools::common::ParseLocationID(id); !ok.ok()) {
    return errors::NewBotError(errors::kCodeInvalidEntity, "invalid location ID: " + ok.error().message());
  }
  analyzers::LocationAnalyzer analyzer =
      analyzers::NewLocationAnalyzer(nullptr, registry, store,
                                     {analyzers::WithLocationPromptRegistry(std::move(prompts)),
                                      analyzers::WithLocationTOLQPath(path)});
  entityPrompt out;
  out.schema_file = "location";
  base::Result<std::string> name = analyzer.RenderPrompt(ctx, id, &out.render);
  if (!name.ok()) return base::Errorf("render location prompt: %w", name.error());
  out.name = *name;
  return out;
}

}  // namespace

// The type must match exactly, so "Scene" is refused, with the value quoted in the message. Each
// branch returns, so registry and prompts are moved from at most once. A new type needs a branch
// here and its name in the error text and in the texts of the --entity flag.
base::Result<entityPrompt> renderEntityPrompt(const base::Context& ctx, const std::string& type,
                                              const std::string& id, const std::string& path,
                                              std::shared_ptr<tools::bot::EntityRegistry> registry,
                                              storage::Storage* store,
                                              std::shared_ptr<tools::bot::PromptRegistry> prompts) {
  if (type == "scene") return renderScenePrompt(ctx, id, path, std::move(registry), store, std::move(prompts));
  if (type == "character") {
    return renderCharacterPrompt(ctx, id, path, std::move(registry), store, std::move(prompts));
  }
  if (type == "location") return renderLocationPrompt(ctx, id, path, std::move(registry), store, std::move(prompts));
  return errors::NewBotError(errors::kCodeGeneral,
                             base::Sprintf("unsupported --entity %q (expected: scene, character, location)", type));
}

// Arguments are checked before anything is opened. The first positional is the path and the second
// the entity ID; further ones are ignored. An unknown entity type is found only later, in
// renderEntityPrompt, when storage and prompts are already open.
base::Error DumpPromptCommand::Execute(const base::Context& ctx, const CommandOptions& /*options*/) {
  base::Result<dumpPromptFlags> flags = parseDumpPromptFlags(args_);
  if (!flags.ok()) return base::Errorf("Execute: %w", flags.error());
  if (flags->Positionals.size() < 2) {
    return errors::NewBotError(errors::kCodeGeneral, "tolq path and entity ID required");
  }
  if (flags->Entity.empty()) {
    return errors::NewBotError(errors::kCodeGeneral, "--entity is required (scene, character or location)");
  }
  const std::string path = flags->Positionals[0];
  const std::string id = flags->Positionals[1];
  auto deps = cc_.Deps ? cc_.Deps : std::make_shared<const Dependencies>();
  base::Result<OpenedStorage> opened = deps->MustOpenStorage(ctx, path);
  if (!opened.ok()) return base::Errorf("Execute: %w", opened.error());
  std::shared_ptr<storage::Storage> store = opened->store;
  // Closes the storage on every return below, early errors included. Being declared before the
  // registry and the render, it is destroyed after them, so the storage is still open while they
  // exist. The result of Close is discarded, as a destructor cannot return it.
  struct closer {
    std::shared_ptr<storage::Storage> s;
    ~closer() {
      if (s) (void)s->Close();
    }
  } close_store{store};
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> prompts = deps->MustOpenRegistry();
  if (!prompts.ok()) return base::Errorf("Execute: %w", prompts.error());
  auto registry = std::make_shared<tools::bot::EntityRegistry>(opened->story_id);
  // store.get() lends the storage without ownership; store and close_store hold it for the length
  // of the call.
  base::Result<entityPrompt> rendered =
      renderEntityPrompt(ctx, flags->Entity, id, path, registry, store.get(), *prompts);
  if (!rendered.ok()) return base::Errorf("Execute: %w", rendered.error());
  const promptDump dump = buildPromptDump(flags->Entity, id, rendered->name, rendered->schema_file, rendered->render);
  std::shared_ptr<logging::Writer> out = cc_.Writer ? cc_.Writer : processStdout();
  // The JSON form reports a failed encoding or write to the caller; the text form returns nothing,
  // so Execute succeeds after it.
  if (flags->JSON) {
    if (base::Error err = writeJSONDump(*out, dump)) return base::Errorf("Execute: %w", err);
    return {};
  }
  writePromptDump(*out, dump);
  return {};
}

// Maps JSON keys to members; the keys are what readers of the output see, so renaming a member
// leaves the format alone while renaming a key changes it. The byte counts have keys ending in
// _bytes although the members end in Size.
const jsonx::RecordDesc& promptDump::JsonFields() {
  // Built once, on the first call, and never deleted, so the returned reference stays valid until
  // the process ends.
  static const auto* d = new jsonx::RecordDesc({
      jsonx::Field("entity_type", &promptDump::EntityType),
      jsonx::Field("entity_id", &promptDump::EntityID),
      jsonx::Field("entity_name", &promptDump::EntityName),
      jsonx::Field("prompt_id", &promptDump::PromptID),
      jsonx::Field("prompt_version", &promptDump::PromptVersion),
      jsonx::Field("schema_file", &promptDump::SchemaFile),
      jsonx::Field("user_prompt_hash", &promptDump::UserPromptHash),
      jsonx::Field("system_prompt", &promptDump::SystemPrompt),
      jsonx::Field("system_prompt_bytes", &promptDump::SystemPromptSize),
      jsonx::Field("user_prompt", &promptDump::UserPrompt),
      jsonx::Field("user_prompt_bytes", &promptDump::UserPromptSize),
      jsonx::Field("schema", &promptDump::Schema),
      jsonx::Field("schema_bytes", &promptDump::SchemaSize),
  });
  return *d;
}

// The flag set writes through pointers into f, and the positionals are read only after Parse has
// succeeded. Whether the entity is present or known is not checked here: Execute tests for an
// empty one and renderEntityPrompt for an unknown one.
base::Result<dumpPromptFlags> parseDumpPromptFlags(const std::vector<std::string>& args) {
  dumpPromptFlags f;
  base::FlagSet fs("dump-prompt");
  fs.String("entity", &f.Entity, "", "Entity type: scene, character or location");
  fs.Bool("json", &f.JSON, false, "Write the dump as JSON");
  if (base::Error err = fs.Parse(args)) {
    return errors::NewBotErrorWithCause(errors::kCodeGeneral, "failed to parse dump-prompt flags", err);
  }
  f.Positionals = fs.Args();
  return f;
}

// Indents the schema by decoding it into a generic value and writing that out again, so the layout
// of the input is lost and members come out sorted: b before a in the input becomes a before b.
// Input that does not decode is returned as an error, which buildPromptDump answers by showing the
// raw text.
base::Result<std::string> prettyJSON(std::string_view schema) {
  tolq::JsonValue value;
  jsonx::DecodeOptions lenient;
  lenient.allow_duplicates = true;
  if (base::Error err = jsonx::Unmarshal(schema, &value, lenient)) return err;
  std::string out;
  const jsonx::EncodeOptions options = standardIndented();
  jsonx::Writer w(&out, options);
  writeValue(w, value);
  // writeValue reports nothing itself, so a failure has to be picked up here, or a cut-off text
  // would pass for the whole schema.
  if (w.failed()) return w.error();
  return out;
}

// Copies the render into a flat record. The three sizes count the bytes of the render's own texts,
// before any indenting or escaping for output.
promptDump buildPromptDump(const std::string& type, const std::string& id, const std::string& name,
                           const std::string& schema_file, const PromptRender& render) {
  promptDump d;
  d.EntityType = type;
  d.EntityID = id;
  d.EntityName = name;
  d.PromptID = render.prompt_id;
  d.PromptVersion = render.prompt_version;
  d.SchemaFile = schema_file;
  // Covers the user prompt alone; a change to the system prompt or the schema does not alter it.
  d.UserPromptHash = tools::bot::HashText(render.user_prompt);
  d.SystemPrompt = render.system_prompt;
  d.SystemPromptSize = static_cast<int64_t>(render.system_prompt.size());
  d.UserPrompt = render.user_prompt;
  d.UserPromptSize = static_cast<int64_t>(render.user_prompt.size());
  // An empty schema is left out of the decoding, as empty text is not valid JSON; Schema stays
  // empty and its size is 0.
  if (!render.schema.empty()) {
    base::Result<std::string> pretty = prettyJSON(render.schema);
    d.Schema = pretty.ok() ? *pretty : render.schema;
  }
  // Taken from the raw schema and not from d.Schema: {"a":1} counts as 7 bytes although its
  // indented form is longer.
  d.SchemaSize = static_cast<int64_t>(render.schema.size());
  return d;
}

// Encodes the whole dump before writing, so a failed encoding leaves no partial JSON in the
// output. Text and closing newline go out in a single Write.
base::Error writeJSONDump(logging::Writer& w, const promptDump& dump) {
  base::Result<std::string> text = jsonx::MarshalWith(dump, standardIndented());
  if (!text.ok()) return base::Errorf("encode prompt dump: %w", text.error());
  if (base::Error err = w.Write(*text + "\n")) return base::Errorf("encode prompt dump: %w", err);
  return {};
}

void writePromptDump(logging::Writer& w, const promptDump& dump) {
  // Everything printed to the terminal goes through TerminalSafe: a prompt
  // carries script text and earlier model answers.
  auto safe = [](const std::string& s) { return tools::bot::TerminalSafe(s); };
  // Collected in one string and handed over in a single Write, so the dump reaches the writer as
  // one piece.
  std::string out;
  out += base::Sprintf("entity: %s %s\n", safe(dump.EntityType), safe(dump.EntityID));
  out += base::Sprintf("name: %s\n", safe(dump.EntityName));
  out += base::Sprintf("prompt: %s@%s\n", safe(dump.PromptID), safe(dump.PromptVersion));
  out += base::Sprintf("schema file: %s\n", safe(dump.SchemaFile));
  out += base::Sprintf("user prompt hash: %s\n", dump.UserPromptHash);
  // These are the sizes from buildPromptDump, so they need not match the length of the texts
  // printed below, which may have been indented or changed by TerminalSafe.
  out += base::Sprintf("sizes (bytes): system=%d user=%d schema=%d\n", dump.SystemPromptSize, dump.UserPromptSize,
                       dump.SchemaSize);
  out += "\n===== SYSTEM PROMPT =====\n" + safe(dump.SystemPrompt) + "\n";
  out += "===== USER PROMPT =====\n" + safe(dump.UserPrompt) + "\n";
  // Printed even without a schema; the heading is then followed by an empty line.
  out += "===== SCHEMA =====\n" + safe(dump.Schema) + "\n";
  (void)w.Write(out);
}

}  // namespace tools::botcmd::commands
