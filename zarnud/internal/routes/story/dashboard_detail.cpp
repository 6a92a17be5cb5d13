/*
 * Builds the answer for one item of a dashboard section: its row, its analysis document and, for
 * characters and locations, its graph context. The handler checks the query parameters, then
 * detailBody gathers the parts into one record, marshals it and passes the text through the
 * caller's finish function. A failure travels two ways at once, as the error of the Result and as
 * a refusal record holding the status and code to send. Scene answers go through a keeping layer,
 * so their body must depend only on what the key and the read state cover. The graph reshaping
 * works on decoded JSON and yields null when the output lacks the expected object.
 */
#include "zarnud/internal/routes/story/dashboard_detail.h"

#include <algorithm>
#include <array>
#include <functional>

#include "base/format.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnud/internal/api/log.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/read_context.h"
#include "zarnud/internal/routes/story/dashboard.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/analyses.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/keptanswer.h"
#include "zarnud/internal/tolqdata/rows.h"

namespace zarnud::api {

namespace {

using tolq::JsonValue;
using Kind = JsonValue::Kind;

// Removed by projectAnalysis from the document's top level and from its nested "analysis" object.
// They remain in an unversioned answer and in one asked for with detail "prompts".
constexpr std::array<const char*, 6> kPromptMembers = {"llm_response",    "system_prompt",   "user_prompt",
                                                       "prompt_template", "response_schema", "parsed_response"};

// The detail's answer, its six members always written.
struct detailAnswer {
  std::string section;
  std::string id;
  JsonValue item;
  JsonValue analysis;
  // "file" once an analysis document was read and decoded, otherwise "none" with analysis left
  // null.
  std::string analysis_source;
  JsonValue graph_context;

  static const jsonx::RecordDesc& JsonFields() {
    // Built on the first call and never deleted, so the reference returned stays valid until the
    // process ends.
    static const auto* d = new jsonx::RecordDesc({
        jsonx::Field("section", &detailAnswer::section),
        jsonx::Field("id", &detailAnswer::id),
        jsonx::Field("item", &detailAnswer::item),
        jsonx::Field("analysis", &detailAnswer::analysis),
        jsonx::Field("analysis_source", &detailAnswer::analysis_source),
        jsonx::Field("graph_context", &detailAnswer::graph_context),
    });
    return *d;
  }
};

// The JSON text as a generic value, or none.
std::optional<JsonValue> decode(const std::string& text) {
  JsonValue v;
  // UnmarshalJSON returns an error that tests true on failure, so this branch is the undecodable
  // case.
  if (v.UnmarshalJSON(text, jsonx::Strict())) return std::nullopt;
  return v;
}

// The member name of value when value is an object holding it, else null.
const JsonValue* member(const JsonValue& value, const std::string& name) {
  if (value.kind != Kind::kObject) return nullptr;
  auto it = value.object.find(name);
  return it == value.object.end() ? nullptr : &it->second;
}

// A missing or non-string member reads as "", which lets the sort below compare rows without
// special cases; such a row comes before a named one of equal frequency.
std::string textOf(const JsonValue* v) { return v != nullptr && v->kind == Kind::kString ? v->string : ""; }

// The list under name, sorted, or an empty list.
JsonValue sortedList(const JsonValue& output, const std::string& name) {
  const JsonValue* list = member(output, name);
  // A missing or wrongly typed list becomes [], so the reshaped context has an array under this
  // name in either case.
  if (list == nullptr || list->kind != Kind::kArray) return JsonValue::Array({});
  return JsonValue::Array(sortGraphEntities(list->array));
}

// The first row whose "id" is the text id, or none.
std::optional<JsonValue> findItem(const std::string& rows, const std::string& id) {
  std::optional<JsonValue> list = decode(rows);
  if (!list || list->kind != Kind::kArray) return std::nullopt;
  // The whole list is checked before the search: one row that is no object rejects it. With
  // [{"id":"a"}, 3], looking for "a" gives none although the first row matches.
  for (const JsonValue& row : list->array) {
    if (row.kind != Kind::kObject) return std::nullopt;
  }
  for (const JsonValue& row : list->array) {
    const JsonValue* rid = member(row, "id");
    if (rid != nullptr && rid->kind == Kind::kString && rid->string == id) return row;
  }
  return std::nullopt;
}

// The row of id in section as a JSON value, or none. A scene's row is made
// alone; the other sections' rows are cheap and made whole.
base::Result<std::optional<JsonValue>> sectionItem(const base::Context& ctx, const std::string& root,
                                                   const std::string& section, const std::string& id) {
  if (section != "scenes") {
    base::Result<std::string> rows = sectionEntities(ctx, root, section);
    if (!rows.ok()) return rows.error();
    return findItem(*rows, id);
  }
  base::Result<std::optional<tolqdata::Scene>> row = tolqdata::SceneRow(ctx, root, id);
  if (!row.ok()) return row.error();
  // An absent row is a success holding an empty optional, kept apart from an error: detailBody
  // answers 404 for the first and 500 for the second.
  if (!*row) return std::optional<JsonValue>();
  base::Result<std::string> encoded = jsonx::Marshal(**row);
  if (!encoded.ok()) return encoded.error();
  return decode(*encoded);
}

JsonValue graphContext(query::Runner* runner, const base::Context& ctx, const std::string& root,
                       const std::string& section, const std::string& id) {
  // Scenes and objects have no graph context, and a null runner turns it off for the other two
  // sections as well.
  if (runner == nullptr || (section != "characters" && section != "locations")) return JsonValue::Null();
  base::Result<std::string> out = section == "characters" ? runner->QueryGraphCharacterContext(ctx, root, id)
                                                          : runner->QueryGraphLocationContext(ctx, root, id);
  // A failed or empty graph query costs only this member; the rest of the detail is still
  // answered.
  if (!out.ok() || out->empty()) return JsonValue::Null();
  return section == "characters" ? reshapeCharacterGraphContext(*out) : reshapeLocationGraphContext(*out);
}

}  // namespace

// Trims an analysis document for the versioned answer. For example
// {"analysis":{"_full_analysis":"{\"a\":1}","user_prompt":"x"}} becomes
// {"full_analysis_json":{"a":1}}: the text is decoded and lifted, the prompt dropped, and the
// emptied "analysis" removed. A value that is no object, such as the null of a missing document,
// comes back unchanged.
tolq::JsonValue projectAnalysis(const tolq::JsonValue& doc) {
  if (doc.kind != Kind::kObject) return doc;
  JsonValue top = doc;
  std::optional<JsonValue> inner;
  // inner is a copy, so its edits reach top only through the write-back at the end. Being
  // separate, it also keeps the iterator full valid while top gains a member.
  if (const JsonValue* a = member(top, "analysis"); a != nullptr && a->kind == Kind::kObject) inner = *a;
  if (inner) {
    auto full = inner->object.find("_full_analysis");
    if (full != inner->object.end() && full->second.kind == Kind::kString) {
      // A "full_analysis_json" already present wins and the text form is just dropped. Otherwise
      // the text is removed only after it decodes; text that does not decode stays where it was,
      // so nothing is lost.
      if (top.object.count("full_analysis_json") == 0) {
        if (std::optional<JsonValue> decoded = decode(full->second.string)) {
          top.object["full_analysis_json"] = *decoded;
          inner->object.erase(full);
        }
      } else {
        inner->object.erase(full);
      }
    }
  }
  for (const char* name : kPromptMembers) {
    top.object.erase(name);
    if (inner) inner->object.erase(name);
  }
  if (inner) {
    // An "analysis" with no members left is removed instead of being sent as {}; one that was
    // empty from the start goes the same way.
    if (inner->object.empty()) {
      top.object.erase("analysis");
    } else {
      top.object["analysis"] = *inner;
    }
  }
  return top;
}

// Flattens the query's "character" and its "data" into one object and attaches the sorted
// neighbours. "id" and "name" are present even when unknown, as null, while the descriptive
// members appear only when they hold a usable value.
tolq::JsonValue reshapeCharacterGraphContext(const std::string& output) {
  std::optional<JsonValue> out = decode(output);
  if (!out) return JsonValue::Null();
  const JsonValue* character = member(*out, "character");
  if (character == nullptr || character->kind != Kind::kObject) return JsonValue::Null();
  JsonValue ctx = JsonValue::Object({});
  const JsonValue* id = member(*character, "id");
  ctx.object["id"] = id != nullptr ? *id : JsonValue::Null();
  if (const JsonValue* data = member(*character, "data"); data != nullptr && data->kind == Kind::kObject) {
    const JsonValue* name = member(*data, "name");
    ctx.object["name"] = name != nullptr ? *name : JsonValue::Null();
    for (const char* key :
         {"age", "gender", "ethnicity", "physical_description", "gender_confidence", "age_confidence"}) {
      // Empty strings are left out like missing ones, so a client need only test for the member's
      // presence.
      const JsonValue* v = member(*data, key);
      if (v != nullptr && v->kind == Kind::kString && !v->string.empty()) ctx.object[key] = *v;
    }
    for (const char* key : {"gender_inferred", "age_inferred"}) {
      const JsonValue* v = member(*data, key);
      // Only the type is tested, so an explicit false is passed on and stays distinct from a
      // missing flag.
      if (v != nullptr && v->kind == Kind::kBool) ctx.object[key] = *v;
    }
  } else {
    ctx.object["name"] = JsonValue::Null();
  }
  ctx.object["co_characters"] = sortedList(*out, "co_occurrences");
  ctx.object["locations"] = sortedList(*out, "locations");
  return ctx;
}

tolq::JsonValue reshapeLocationGraphContext(const std::string& output) {
  std::optional<JsonValue> out = decode(output);
  if (!out) return JsonValue::Null();
  const JsonValue* location = member(*out, "location");
  if (location == nullptr || location->kind != Kind::kObject) return JsonValue::Null();
  JsonValue ctx = JsonValue::Object({});
  const JsonValue* id = member(*location, "id");
  ctx.object["id"] = id != nullptr ? *id : JsonValue::Null();
  const JsonValue* data = member(*location, "data");
  // "data" may be missing or no object; either way the name falls to null and the location is
  // still answered.
  const JsonValue* name = data != nullptr ? member(*data, "name") : nullptr;
  ctx.object["name"] = name != nullptr ? *name : JsonValue::Null();
  ctx.object["characters"] = sortedList(*out, "characters");
  return ctx;
}

// Orders by frequency, highest first, then by name, then by id, with entries that are no objects
// at the end. For example B with 2, A with 2 and C with 5 come out as C, A, B.
std::vector<tolq::JsonValue> sortGraphEntities(const std::vector<tolq::JsonValue>& entities) {
  std::vector<JsonValue> sorted = entities;
  auto frequency = [](const JsonValue& v) {
    const JsonValue* f = member(v, "frequency");
    // A missing or non-numeric frequency counts as 0, placing the entry after those with a
    // positive one.
    return f != nullptr && f->kind == Kind::kNumber ? f->number : 0.0;
  };
  std::stable_sort(sorted.begin(), sorted.end(), [&](const JsonValue& a, const JsonValue& b) {
    bool ao = a.kind == Kind::kObject, bo = b.kind == Kind::kObject;
    if (ao != bo) return ao;
    // Two non-objects must compare as equivalent, since the sort needs a strict weak ordering;
    // being stable, it then keeps them in their input order.
    if (!ao) return false;
    double fa = frequency(a), fb = frequency(b);
    if (fa != fb) return fa > fb;
    std::string na = textOf(member(a, "name")), nb = textOf(member(b, "name"));
    if (na != nb) return na < nb;
    return textOf(member(a, "id")) < textOf(member(b, "id"));
  });
  return sorted;
}

namespace {

// Why a detail was not answered: the error written in its place.
struct detailRefusal {
  // 0 means no refusal was recorded, which the handler uses to recognise an error that did not
  // come through refuse.
  int status = 0;
  std::string code;
  std::string message;
};

// The detail's body as finish writes it, or an error with *refused set to
// what to answer. The package is read on ctx; the graph's child runs on
// child_ctx, the request's own, so that it stops when the client goes.
base::Result<std::string> detailBody(query::Runner* runner, const base::Context& ctx, const base::Context& child_ctx,
                                     const std::string& root, const std::string& section, const std::string& id,
                                     const std::string& detail, bool versioned,
                                     const std::function<std::string(const std::string&)>& finish,
                                     detailRefusal* refused) {
  auto refuse = [&](int status, const std::string& code, const std::string& message) {
    *refused = detailRefusal{status, code, message};
    // The message goes in as an argument, not as the format, because it can contain an id or error
    // text with a percent sign.
    return base::Errorf("%s", message);
  };
  base::Result<std::optional<JsonValue>> found = sectionItem(ctx, root, section, id);
  if (!found.ok()) return refuse(500, "QUERY_FAILED", found.error().message());
  // Drops the plural "s": "characters" gives "character", the kind used for the analysis lookup
  // and the 404 message. It needs a non-empty section, which the handler has ensured.
  const std::string kind = section.substr(0, section.size() - 1);
  std::optional<JsonValue>& item = *found;
  if (!item) return refuse(404, "NOT_FOUND", "no " + kind + " with id " + id + " in this project");
  if (section == "scenes") {
    base::Result<std::vector<tolqdata::SceneEvent>> events = tolqdata::SceneEvents(ctx, root, id);
    if (!events.ok()) {
      // Missing events do not fail the detail: the error is logged and the item goes out without
      // "events".
      logLine(base::Sprintf("dashboard detail: scene %s events: %v", id, events.error()));
    } else if (base::Result<std::string> encoded = jsonx::Marshal(*events); encoded.ok()) {
      if (std::optional<JsonValue> decoded = decode(*encoded)) item->object["events"] = *decoded;
    }
  }
  // The item is copied here, so the events have to be added to it before this point.
  detailAnswer answer{section, id, *item, JsonValue::Null(), "none", JsonValue::Null()};
  if (base::Result<std::string> doc = tolqdata::Analysis(ctx, root, kind, id); doc.ok()) {
    if (std::optional<JsonValue> decoded = decode(*doc)) {
      answer.analysis = *decoded;
      answer.analysis_source = "file";
    }
  }
  answer.graph_context = graphContext(runner, child_ctx, root, section, id);
  // Checked after the item lookup, so an unknown id combined with an unknown detail is answered
  // 404, not 400.
  if (!detail.empty() && detail != "prompts") {
    return refuse(400, "INVALID_DETAIL", base::Sprintf("unknown detail %q; want prompts", detail));
  }
  // The full document is sent to an unversioned caller, and to a versioned one that asked for
  // "prompts".
  if (versioned && detail.empty()) answer.analysis = projectAnalysis(answer.analysis);
  base::Result<std::string> body = jsonx::Marshal(answer);
  if (!body.ok()) return refuse(500, "QUERY_FAILED", body.error().message());
  return finish(*body);
}

}  // namespace

server::Handler DashboardDetailHandler(query::Runner* runner) {
  return [runner](server::ResponseWriter& w, server::Request& r) {
    std::string root = requireProjectPath(w, r);
    if (root.empty()) return;
    std::string section = r.Query("section"), id = r.Query("id");
    if (section.empty() || id.empty()) {
      server::WriteError(w, 400, "INVALID_REQUEST", "section and id query params are required");
      return;
    }
    // Only these four names may pass: detailBody treats anything but "scenes" as a name for
    // sectionEntities and cuts its last letter to get the kind.
    if (section != "scenes" && section != "characters" && section != "locations" && section != "objects") {
      server::WriteError(w, 400, "INVALID_REQUEST", "section must be scenes, characters, locations, or objects");
      return;
    }
    // Trimmed before use, so " prompts " equals "prompts" and a blank value counts as none, for
    // the check and for the scene key alike.
    const std::string detail(base::TrimWhiteSpace(r.Query("detail")));
    // This flag and detail both change the body, so both are part of a kept scene answer's key, as
    // in "versioned\nprompts" or "plain\n". Any further input that alters the body must join them,
    // or requests would share the wrong answer.
    const bool versioned = server::IsVersioned(w);
    detailRefusal refused;
    auto finish = [&](const std::string& payload) { return server::JSONBody(w, payload); };
    const base::Context read = ReadContext(r);
    // Captures this call's locals by reference, refused included, so it may run only while the
    // handler is still active.
    auto make = [&] { return detailBody(runner, read, r.ctx, root, section, id, detail, versioned, finish, &refused); };
    // A scene's detail comes from the read state and its analysis document
    // alone, so it is made once while neither changes; the other sections
    // ask the graph and the registries, and are made on every call.
    base::Result<std::string> body =
        section == "scenes" ? tolqdata::KeptSceneAnswer(
                                  read, root, id, std::string(versioned ? "versioned" : "plain") + "\n" + detail, make)
                            : make();
    if (!body.ok()) {
      // A refusal carries its own status and code; an error that arrives without one is answered
      // as a plain 500.
      if (refused.status != 0) {
        server::WriteError(w, refused.status, refused.code, refused.message);
      } else {
        server::WriteError(w, 500, "QUERY_FAILED", body.error().message());
      }
      return;
    }
    // The text has already been through finish, so it is written as it stands and not marshalled
    // again.
    server::WriteJSONBody(w, 200, *body);
  };
}

}  // namespace zarnud::api
