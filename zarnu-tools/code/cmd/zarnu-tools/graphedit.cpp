// The graph group's person edits, which the daemon's entity endpoints run:
// a character or location created with its aliases, its authored aliases
// set to a wanted list, or deleted, each as one authored change through
// the library's edits. Scenes come from the screenplay and are refused.
#include <optional>

#include "base/format.h"
#include "base/timefmt.h"
#include "base/ulid.h"
#include "tolqprotocol/core/ids.h"
#include "tolqprotocol/edits/aliases.h"
#include "tolqprotocol/edits/characters.h"
#include "tolqprotocol/edits/locations.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/readmodel/read_model.h"
#include "tolqprotocol/store/storyroot.h"
#include "tolqprotocol/story/names.h"
#include "zarnu-tools/code/cmd/zarnu-tools/graph.h"
#include "zarnu-tools/code/src/common/errors.h"

namespace tools::cmd {

namespace {

constexpr std::string_view kSceneRefusal = "scenes come from the screenplay: edit it and import it again";

// The data of a write or an update: "name" and "aliases", nothing else.
struct EntityData {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> aliases;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("name", &EntityData::name),
        jsonx::Field("aliases", &EntityData::aliases),
    });
    return *d;
  }
};

// What a delete prints.
struct DeletedJSON {
  bool deleted = true;
  std::string id;
  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("deleted", &DeletedJSON::deleted),
        jsonx::Field("id", &DeletedJSON::id),
    });
    return *d;
  }
};

// One edit's command line, checked.
struct EditRequest {
  std::string word;  // write, update or delete
  std::string kind;  // character or location
  std::string path;
  std::string id;  // update and delete; minted for a write
  EntityData data;
};

base::Error invalidArgs(std::string message) { return common::NewError(common::kInvalidArgs, std::move(message)); }

bool validID(std::string_view kind, std::string_view id) {
  return kind == "character" ? tolq::ValidateCharacterID(id) : tolq::ValidateLocationID(id);
}

// The checked command line: the kind and (but for delete) the data as the
// first words, then --tolq and (but for write) --id among the rest.
base::Result<EditRequest> editRequest(std::string_view word, const std::vector<std::string>& args) {
  EditRequest r;
  r.word = std::string(word);
  if (args.empty() || args[0].empty()) return invalidArgs(base::Sprintf("graph %s requires <kind>", word));
  r.kind = args[0];
  if (r.kind == "scene") return base::Error::New(std::string(kSceneRefusal));
  if (r.kind != "character" && r.kind != "location") {
    return invalidArgs(base::Sprintf("unknown entity kind %q: expected character, scene or location", r.kind));
  }
  const bool with_data = word != "delete";
  if (with_data && args.size() < 2) return invalidArgs(base::Sprintf("graph %s requires <json>", word));
  const std::vector<std::string> flags(args.begin() + (with_data ? 2 : 1), args.end());
  base::Result<std::string> path = graphGetFlag(flags, "--tolq");
  if (!path.ok() || path->empty()) return invalidArgs(base::Sprintf("graph %s requires --tolq <tolq-path>", word));
  // Settled once here: the reads and the change take the package the file
  // system reaches through the path.
  r.path = tolq::settledStoryPackageEntry(*path);
  if (word != "write") {
    base::Result<std::string> id = graphGetFlag(flags, "--id");
    if (!id.ok() || id->empty()) return invalidArgs(base::Sprintf("graph %s requires --id <%s-id>", word, r.kind));
    if (!validID(r.kind, *id)) return invalidArgs(base::Sprintf("invalid %s id: %q", r.kind, *id));
    r.id = *id;
  }
  if (with_data) {
    jsonx::DecodeOptions exact;
    exact.reject_unknown = true;
    if (base::Error err = jsonx::Unmarshal(args[1], &r.data, exact)) {
      return invalidArgs(base::Sprintf("invalid %s data: %v", r.kind, err));
    }
    if (word == "write" && (!r.data.name || r.data.name->find_first_not_of(" \t\r\n") == std::string::npos)) {
      return invalidArgs(base::Sprintf("%s data requires a \"name\"", r.kind));
    }
  }
  return r;
}

// A change template for one authored edit by the tool.
base::Result<tolq::LedgerChange> changeTemplate() {
  base::Result<std::string> id = base::GenerateEntityID("change_");
  if (!id.ok()) return base::Errorf("generate change ID: %w", id.error());
  tolq::LedgerChange change;
  change.id = *id;
  change.at = base::FormatRFC3339(base::Now());
  change.actor = "zarnu-tools";
  return change;
}

// The read model's entry of the entity, or "%s %s is not in the package".
template <class T>
base::Result<T> findEntity(const std::vector<T>& entries, const std::string& kind, const std::string& id) {
  for (const T& e : entries) {
    if (e.id == id) return e;
  }
  return base::Errorf("%s %s is not in the package", kind, id);
}

// The entity as the package's read model now gives it, as JSON.
base::Error printEntity(const EditRequest& r, const IO& io) {
  base::Result<tolq::Model> model = tolq::ReadModel(base::Background(), r.path);
  if (!model.ok()) return base::Errorf("read model: %w", model.error());
  if (r.kind == "character") {
    base::Result<tolq::ModelCharacter> c = findEntity(model->characters, r.kind, r.id);
    return c.ok() ? writePretty(*io.out, *c) : c.error();
  }
  base::Result<tolq::ModelLocation> l = findEntity(model->locations, r.kind, r.id);
  return l.ok() ? writePretty(*io.out, *l) : l.error();
}

// Refuses an update whose name is not the entity's: renaming is not an
// alias edit.
base::Error checkUnrenamed(const EditRequest& r) {
  if (!r.data.name) return base::Error();
  base::Result<tolq::Model> model = tolq::ReadModel(base::Background(), r.path);
  if (!model.ok()) return base::Errorf("read model: %w", model.error());
  std::string current;
  if (r.kind == "character") {
    base::Result<tolq::ModelCharacter> c = findEntity(model->characters, r.kind, r.id);
    if (!c.ok()) return c.error();
    current = c->name;
  } else {
    base::Result<tolq::ModelLocation> l = findEntity(model->locations, r.kind, r.id);
    if (!l.ok()) return l.error();
    current = l->name;
  }
  if (tolq::NormalizeName(*r.data.name) == tolq::NormalizeName(current)) return base::Error();
  return invalidArgs(base::Sprintf("the %s's name is %q and cannot be changed here; add %q as an alias", r.kind,
                                   current, *r.data.name));
}

// Runs the request's one library edit; an update without "aliases" changes
// nothing.
base::Error applyEdit(EditRequest& r) {
  base::Result<tolq::LedgerChange> change = changeTemplate();
  if (!change.ok()) return change.error();
  const base::Context ctx = base::Background();
  const std::vector<std::string> aliases = r.data.aliases.value_or(std::vector<std::string>{});
  const bool character = r.kind == "character";
  auto run = [&]() -> base::Result<tolq::LedgerChange> {
    if (r.word == "write") {
      base::Result<std::string> id = base::GenerateEntityID(character ? "character_" : "location_");
      if (!id.ok()) return base::Errorf("generate %s ID: %w", r.kind, id.error());
      r.id = *id;
      return character ? tolq::CreateCharacter(ctx, r.path, {r.id, *r.data.name, *change, aliases})
                       : tolq::CreateLocation(ctx, r.path, {r.id, *r.data.name, *change, aliases});
    }
    if (r.word == "delete") {
      return character ? tolq::DeleteCharacter(ctx, r.path, {r.id, *change})
                       : tolq::DeleteLocation(ctx, r.path, {r.id, *change});
    }
    if (base::Error err = checkUnrenamed(r)) return err;
    if (!r.data.aliases) return tolq::LedgerChange();
    return character ? tolq::SetCharacterAliases(ctx, r.path, {r.id, aliases, *change})
                     : tolq::SetLocationAliases(ctx, r.path, {r.id, aliases, *change});
  };
  base::Result<tolq::LedgerChange> done = run();
  return done.ok() ? base::Error() : done.error();
}

}  // namespace

int graphEditCommand(std::string_view word, const std::vector<std::string>& args, const IO& io) {
  base::Result<EditRequest> r = editRequest(word, args);
  base::Error err = r.ok() ? applyEdit(*r) : r.error();
  if (!err) err = word == "delete" ? writePretty(*io.out, DeletedJSON{true, r->id}) : printEntity(*r, io);
  if (!err) return 0;
  if (r.ok() && !base::As<common::ZarnuError>(err)) err = base::Errorf("graph %s: %w", word, err);
  graphPrintError(err, io);
  return graphErrorExitCode(err);
}

}  // namespace tools::cmd
