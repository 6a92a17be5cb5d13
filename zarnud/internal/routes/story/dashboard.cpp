/*
 * Builds the route table below "/api/dashboard/" and answers many of its read sections from the
 * project's package. dashboardWrites and dashboardSections map names to handlers;
 * DashboardHandlerWith turns both maps into rows with their allowed method and adds a 404 for
 * other names. Many sections are wrapped by validated, which settles the project path before the
 * section runs, while scene-text and composition make their own checks. Data comes from tolqdata
 * on the request's read context, except signals, which are read straight from their file.
 */
#include "zarnud/internal/routes/story/dashboard.h"

#include <cerrno>
#include <fstream>
#include <memory>
#include <unordered_map>

#include "base/format.h"
#include "base/syserror.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/paths.h"
#include "zarnud/internal/api/log.h"
#include "zarnud/internal/api/project_path.h"
#include "zarnud/internal/api/read_context.h"
#include "zarnud/internal/api/route.h"
#include "zarnud/internal/routes/story/dashboard_detail.h"
#include "zarnud/internal/routes/story/extraction_decisions.h"
#include "zarnud/internal/routes/story/info_write.h"
#include "zarnud/internal/routes/story/pending_suggestions.h"
#include "zarnud/internal/routes/story/story_views.h"
#include "zarnud/internal/server/respond.h"
#include "zarnud/internal/tolqdata/access.h"
#include "zarnud/internal/tolqdata/analyses.h"
#include "zarnud/internal/tolqdata/documents.h"
#include "zarnud/internal/tolqdata/rows.h"

namespace zarnud::api {

using jsonx::Field;
using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

// Texts marked kOmitEmpty leave no key behind when empty, so an event without a character has
// neither characterId nor characterName. durationMs carries no such mark.
const jsonx::RecordDesc& CompositionEvent::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("elementType", &CompositionEvent::element_type),
      Field("elementId", &CompositionEvent::element_id),
      Field("text", &CompositionEvent::text, kOmitEmpty),
      Field("characterId", &CompositionEvent::character_id, kOmitEmpty),
      Field("characterName", &CompositionEvent::character_name, kOmitEmpty),
      Field("parenthetical", &CompositionEvent::parenthetical, kOmitEmpty),
      Field("durationMs", &CompositionEvent::duration_ms),
  });
  return *d;
}

// durationMs and startMs have no omit mark although both can be without a value;
// buildCompositionView leaves them unset when a time is not known.
const jsonx::RecordDesc& CompositionSegment::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("kind", &CompositionSegment::kind),
      Field("position", &CompositionSegment::position),
      Field("sceneId", &CompositionSegment::scene_id, kOmitEmpty),
      Field("sectionId", &CompositionSegment::section_id, kOmitEmpty),
      Field("level", &CompositionSegment::level, kOmitZero),
      Field("label", &CompositionSegment::label),
      Field("durationMs", &CompositionSegment::duration_ms),
      Field("startMs", &CompositionSegment::start_ms),
      Field("events", &CompositionSegment::events),
  });
  return *d;
}

const jsonx::RecordDesc& CompositionView::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({Field("segments", &CompositionView::segments)});
  return *d;
}

namespace {

// The answer of "summary": the statistics' counts with the info title.
struct summaryAnswer {
  int64_t scenes = 0;
  int64_t characters = 0;
  int64_t locations = 0;
  int64_t pages = 0;
  int64_t words = 0;
  int64_t dialogue_lines = 0;
  int64_t compositions = 0;
  std::string title;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("scenes", &summaryAnswer::scenes),
        Field("characters", &summaryAnswer::characters),
        Field("locations", &summaryAnswer::locations),
        Field("pages", &summaryAnswer::pages),
        Field("words", &summaryAnswer::words),
        Field("dialogue_lines", &summaryAnswer::dialogue_lines),
        Field("compositions", &summaryAnswer::compositions),
        Field("title", &summaryAnswer::title),
    });
    return *d;
  }
};

// Holds one list for each kind of analysed entity, filled by position in analysisIndex, so the
// order of the members matters.
struct analysisIndexAnswer {
  std::vector<std::string> scenes;
  std::vector<std::string> characters;
  std::vector<std::string> locations;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("scenes", &analysisIndexAnswer::scenes),
        Field("characters", &analysisIndexAnswer::characters),
        Field("locations", &analysisIndexAnswer::locations),
    });
    return *d;
  }
};

struct sceneTextAnswer {
  std::string id;
  std::string text;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({
        Field("id", &sceneTextAnswer::id),
        Field("text", &sceneTextAnswer::text),
    });
    return *d;
  }
};

struct compositionsAnswer {
  std::vector<tolqdata::Composition> compositions;

  static const jsonx::RecordDesc& JsonFields() {
    static const auto* d = new jsonx::RecordDesc({Field("compositions", &compositionsAnswer::compositions)});
    return *d;
  }
};

// Writes the value as a 200 answer, or 500 "QUERY_FAILED" when it does not
// encode.
template <class T>
void writeValue(server::ResponseWriter& w, const T& value) {
  // Encoded in full before anything is written, so a failure can still be answered with a clean
  // 500.
  base::Result<std::string> body = jsonx::Marshal(value);
  if (!body.ok()) {
    server::WriteError(w, 500, "QUERY_FAILED", body.error().message());
    return;
  }
  server::WriteJSON(w, 200, *body);
}

void queryFailed(server::ResponseWriter& w, const base::Error& err) {
  server::WriteError(w, 500, "QUERY_FAILED", err.message());
}

// A GET section that needs a valid project: fn answers for the path. The
// sections below read the package and the read state alone, on
// ReadContext (read_context.h).
server::Handler validated(std::function<void(server::ResponseWriter&, server::Request&, const std::string&)> fn) {
  // The returned handler owns fn, since it is called long after validated has returned.
  return [fn = std::move(fn)](server::ResponseWriter& w, server::Request& r) {
    std::string root = requireProjectPath(w, r);
    // An empty root means the refusal is already written, so fn must not run and write a second
    // answer.
    if (root.empty()) return;
    fn(w, r, root);
  };
}

server::Handler entitySection(const std::string& section) {
  // The section name is captured by value, because the handler outlives the loop in
  // dashboardSections that names it.
  return validated([section](server::ResponseWriter& w, server::Request& r, const std::string& root) {
    // The callback already produces the final body for this response, so it goes out through
    // WriteJSONBody; the other sections hand bare rows to WriteJSON. The form name is passed along
    // to keep plain and versioned bodies apart.
    if (section == "scenes") {
      // The list's answer is made once for each encoding and form.
      base::Result<std::shared_ptr<const std::string>> body =
          tolqdata::ScenesAnswer(ReadContext(r), root, server::IsVersioned(w) ? "versioned" : "plain",
                                 [&](const std::string& json) { return server::JSONBody(w, json); });
      if (!body.ok()) return queryFailed(w, body.error());
      return server::WriteJSONBody(w, 200, **body);
    }
    base::Result<std::string> rows = sectionEntities(ReadContext(r), root, section);
    if (!rows.ok()) return queryFailed(w, rows.error());
    server::WriteJSON(w, 200, *rows);
  });
}

void statistics(server::ResponseWriter& w, server::Request& r, const std::string& root) {
  base::Result<tolqdata::Summary> s = tolqdata::Statistics(ReadContext(r), root);
  if (!s.ok()) return queryFailed(w, s.error());
  writeValue(w, *s);
}

void summary(server::ResponseWriter& w, server::Request& r, const std::string& root) {
  const base::Context read = ReadContext(r);
  base::Result<tolqdata::Summary> s = tolqdata::Statistics(read, root);
  if (!s.ok()) return queryFailed(w, s.error());
  // Filled by position, and the counts share one type, so reordering the members of summaryAnswer
  // would compile and put numbers under wrong names.
  summaryAnswer a{s->scenes, s->characters, s->locations, s->pages, s->words, s->dialogue_lines, s->compositions, ""};
  // A failed info read is not an error here: the title stays empty and the counts are still
  // answered with 200.
  if (base::Result<tolq::Info> info = tolqdata::Info(read, root); info.ok()) a.title = info->title;
  writeValue(w, a);
}

void analysisIndex(server::ResponseWriter& w, server::Request& r, const std::string& root) {
  base::Result<tolqdata::AnalysisIndexMap> index = tolqdata::AnalysisIndex(ReadContext(r), root);
  if (!index.ok()) return queryFailed(w, index.error());
  // A kind without an entry in the index gives an empty list and no failure.
  writeValue(w, analysisIndexAnswer{(*index)["scene"], (*index)["character"], (*index)["location"]});
}

// Checks run from cheap to costly: the path parameter, then the id, then the package. A request
// that lacks an id therefore gets its 400 even when the path leads to no package.
void sceneText(server::ResponseWriter& w, server::Request& r) {
  std::optional<std::string> root = QueryProjectPath(w, r);
  if (!root) return;
  if (root->empty()) {
    server::WriteError(w, 400, "MISSING_PROJECT_PATH", "projectPath query parameter is required");
    return;
  }
  std::string id = r.Query("id");
  if (id.empty()) {
    server::WriteError(w, 400, "MISSING_SCENE_ID", "id query parameter is required");
    return;
  }
  if (!RequirePackage(w, r, *root)) return;
  base::Result<std::string> text = tolqdata::SceneText(ReadContext(r), *root, id);
  if (!text.ok()) {
    // An unknown scene is the caller's mistake and gets 404; other failures get 500 with
    // "QUERY_ERROR", where the other sections of this table use "QUERY_FAILED".
    if (base::Is(text.error(), tolqdata::ErrSceneNotFound())) {
      server::WriteError(w, 404, "NOT_FOUND", text.error().message());
    } else {
      server::WriteError(w, 500, "QUERY_ERROR", text.error().message());
    }
    return;
  }
  writeValue(w, sceneTextAnswer{id, *text});
}

void compositions(server::ResponseWriter& w, server::Request& r, const std::string& root) {
  base::Result<std::vector<tolqdata::Composition>> rows = tolqdata::Compositions(ReadContext(r), root);
  if (!rows.ok()) {
    // The failure goes to the log with the project path, as the answer carries only the error's
    // own text.
    logLine(base::Sprintf("dashboard: reading compositions for %s: %v", root, rows.error()));
    return queryFailed(w, rows.error());
  }
  writeValue(w, compositionsAnswer{*rows});
}

// Does its own path checks, so a missing parameter gives "MISSING_PROJECT_PATH";
// buildCompositionView then does the work on the read context.
void composition(server::ResponseWriter& w, server::Request& r) {
  std::optional<std::string> root = QueryProjectPath(w, r);
  if (!root) return;
  if (root->empty()) {
    server::WriteError(w, 400, "MISSING_PROJECT_PATH", "projectPath query param required");
    return;
  }
  if (!RequirePackage(w, r, *root)) return;
  base::Result<CompositionView> view = buildCompositionView(ReadContext(r), *root);
  if (!view.ok()) {
    logLine(base::Sprintf("dashboard: building composition for %s: %v", *root, view.error()));
    return queryFailed(w, view.error());
  }
  writeValue(w, *view);
}

void signals(server::ResponseWriter& w, server::Request&, const std::string& root) {
  std::vector<jsonx::RawValue> records;
  // readSignals has already checked that each line parses, so the text is moved in as raw JSON
  // without decoding it again.
  for (std::string& line : readSignals(root)) records.push_back(jsonx::RawValue{std::move(line)});
  writeValue(w, records);
}

}  // namespace

// Gives the rows of one entity section as JSON text. Scenes come from tolqdata already encoded,
// while the other kinds are read as typed rows and encoded here.
base::Result<std::string> sectionEntities(const base::Context& ctx, const std::string& root,
                                          const std::string& section) {
  // Generic because each kind has its own row type; a read error passes through unchanged and
  // nothing is encoded.
  auto encode = [](const auto& rows) -> base::Result<std::string> {
    if (!rows.ok()) return rows.error();
    return jsonx::Marshal(*rows);
  };
  if (section == "scenes") return tolqdata::ScenesJSON(ctx, root);
  if (section == "characters") return encode(tolqdata::Characters(ctx, root));
  if (section == "locations") return encode(tolqdata::Locations(ctx, root));
  if (section == "objects") return encode(tolqdata::Objects(ctx, root));
  // An unknown name is an error and not an empty list, so a misspelt section cannot look like a
  // package without entities.
  return base::Errorf("unknown section %q", section);
}

// Turns the model's segments, in their order, into the view, looking up names and durations by id
// and keeping a running clock for the start times. Scenes of 3000 and 2000 ms with a section
// heading between them start at 0 and 3000, and the heading also at 3000, since only scenes move
// the clock.
base::Result<CompositionView> buildCompositionView(const base::Context& ctx, const std::string& root) {
  base::Result<std::shared_ptr<const tolq::Model>> read = tolqdata::model(ctx, root);
  if (!read.ok()) return read.error();
  // Borrowed from the shared pointer in read, which must stay in scope while m is used. The view
  // copies its texts, so it may outlive the model.
  const tolq::Model* m = read->get();
  std::unordered_map<std::string, std::string> names;
  // emplace keeps the first entry, so with a duplicate id the earlier character's name is used.
  for (const tolq::ModelCharacter& c : m->characters) names.emplace(c.id, c.name);
  std::unordered_map<std::string, int64_t> durations;
  for (const tolq::ModelScene& s : m->scenes) durations.emplace(s.id, s.duration_ms);
  CompositionView view;
  // Starts at a known zero and becomes empty once a scene's length is unknown, because no later
  // start can be worked out from there.
  std::optional<int64_t> clock = 0;
  for (const tolq::ModelSegment& seg : m->segments) {
    CompositionSegment out;
    out.kind = seg.kind;
    out.position = seg.position;
    out.scene_id = seg.scene_id;
    out.section_id = seg.section_id;
    out.level = seg.level;
    out.label = seg.label;
    // Only scenes get a duration. A scene id that the model does not list leaves it unset, which
    // differs from a known length of 0.
    if (seg.kind == "scene") {
      if (auto it = durations.find(seg.scene_id); it != durations.end()) out.duration_ms = it->second;
    }
    // Taken before the clock moves, so a scene of unknown length still has its own start; only the
    // segments after it have none.
    out.start_ms = clock;
    if (clock && seg.kind == "scene") {
      // A start of 3000 and a length of 2000 set the clock to 5000. Once empty it stays empty, as
      // the test above skips this step.
      clock = out.duration_ms ? std::optional<int64_t>(*out.start_ms + *out.duration_ms) : std::nullopt;
    }
    for (const tolq::ModelPlacedEvent& placed : seg.events) {
      const tolq::ModelEvent& e = placed.event;
      // Filled by position; the empty text holds the place of the character name, which is settled
      // below.
      CompositionEvent ev{e.kind, e.id, e.text, e.character_id, "", e.parenthetical, placed.duration_ms};
      if (!e.character_id.empty()) {
        auto it = names.find(e.character_id);
        // A character that is not in the model, or has no name, is shown by its id: an unlisted
        // "c9" gives the name "c9".
        ev.character_name = it != names.end() && !it->second.empty() ? it->second : e.character_id;
      }
      out.events.push_back(std::move(ev));
    }
    view.segments.push_back(std::move(out));
  }
  return view;
}

// Reads the signals file as one JSON record per line and returns the lines that parse, in file
// order. Damage costs only the lines it touches, and the caller gets no error, so the log is the
// only place where losses show.
std::vector<std::string> readSignals(const std::string& root) {
  const std::string path = tolq::SignalsPath(root);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> records;
  // A file that cannot be opened, such as one not yet made, counts as no signals and is not
  // logged.
  if (!in.is_open()) return records;
  int64_t skipped = 0;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Blank lines are passed over before parsing, so they do not count as skipped. A line end of
    // "\r\n" is trimmed just above.
    if (line.empty()) continue;
    jsonx::RawValue value;
    // A true result is a parse error. The decoded value serves only as the test; the line itself
    // is kept, so a record's text is not rewritten.
    if (jsonx::Unmarshal(line, &value, jsonx::Lenient())) {
      ++skipped;
      continue;
    }
    records.push_back(line);
  }
  // bad() reports a real read failure; reaching the end of the file does not set it. The records
  // read so far are still returned.
  if (in.bad()) {
    logLine(base::Sprintf("warning: signals read for %s ended early after %d records: %v", path, records.size(),
                          base::SysError("read", path, errno)));
  }
  // One warning for the whole read, so a badly damaged file does not flood the log.
  if (skipped > 0) {
    logLine(
        base::Sprintf("warning: skipped %d unparseable line(s) in %s (torn write or corruption); %d records returned",
                      skipped, path, records.size()));
  }
  return records;
}

// Each row pairs a path below the dashboard prefix with its one allowed method. Names must not
// repeat those in dashboardSections, as both end up in one table.
DashboardWrites dashboardWrites() {
  return {{"info", {"PUT", dashboardWriteInfo}},
          {"extraction/decide", {"POST", dashboardDecideExtraction}},
          {"extraction/decide-group", {"POST", dashboardDecideExtractionGroup}},
          {"pending-suggestions/dismiss", {"POST", dashboardDismissSuggestion}}};
}

// Names the read sections. The runner is used by "detail" alone; the others here are given no
// runner.
DashboardSections dashboardSections(query::Runner* runner) {
  DashboardSections s;
  for (const char* section : {"scenes", "characters", "locations", "objects"}) s[section] = entitySection(section);
  s["statistics"] = validated(statistics);
  s["summary"] = validated(summary);
  s["analysis-index"] = validated(analysisIndex);
  // Registered without validated because it takes only the response and request and checks the
  // project path itself.
  s["scene-text"] = sceneText;
  s["compositions"] = validated(compositions);
  s["composition"] = composition;
  s["signals"] = validated(signals);
  s["detail"] = DashboardDetailHandler(runner);
  s["pending-extraction"] = dashboardPendingExtraction;
  s["character-mentions"] = dashboardCharacterMentions;
  s["pending-suggestions"] = dashboardPendingSuggestions;
  return s;
}

Endpoint DashboardHandler(query::Runner* runner) {
  return DashboardHandlerWith(dashboardWrites(), dashboardSections(runner));
}

// Takes the two maps by value and moves the handlers out of them into the table, so a caller can
// supply its own set. Writes are added before sections, each under its own method, while sections
// answer GET only.
Endpoint DashboardHandlerWith(DashboardWrites writes, DashboardSections sections) {
  SubRoutes table;
  table.prefix = "/api/dashboard/";
  table.trailing_slash = true;
  for (auto& [name, row] : writes) {
    table.rows.push_back({name, Methods({row.method}, "use " + row.method, std::move(row.handler))});
  }
  for (auto& [name, handler] : sections) table.rows.push_back({name, Methods({"GET"}, "use GET", std::move(handler))});
  // Catches names that match no row: a GET gets the 404, and another method is turned away with
  // "use GET" first.
  table.otherwise = Methods({"GET"}, "use GET", [](server::ResponseWriter& w, server::Request&) {
    server::WriteError(w, 404, "NOT_FOUND", "unknown dashboard endpoint");
  });
  return Below(std::move(table));
}

}  // namespace zarnud::api
