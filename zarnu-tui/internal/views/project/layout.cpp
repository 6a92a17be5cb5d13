// The frame: header, dashboard, body and help line, and the list geometry
// that View decides.
#include "zarnu-tui/internal/look/layout.h"

#include <algorithm>
#include <ctime>

#include "base/format.h"
#include "base/strings.h"
#include "zarnu-tui/internal/cli/cli_error.h"
#include "zarnu-tui/internal/config/config.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/views/project/project.h"
#include "zarnu-tui/internal/zarnud/composite.h"

namespace tui::project {

namespace {

constexpr std::string_view kNavLabels[] = {"Scenes", "Characters", "Locations"};

// The lines a fitted frame leaves out, by the step at which each goes
// (Model::kFitLines): a line is kept while omit is below its rank.
enum FitRank {
  kGraphRunsRank = 1,
  kGraphRank,
  kWatchRank,
  kModifiedRank,
  kPathRank,
  kTitleBlankRank,
  kHeadingRank,
  kLocationsRank,
  kCharactersRank,
  kScenesRank,
  kCountsRank,
  kErrorsRank,
  kRunningRank,
};
static_assert(kCountsRank == Model::kFitLinesBeforeTheList && kRunningRank == Model::kFitLines);

// The lines of a pane (the detail or the boot progress) that a fitted frame
// keeps before its dashboard gives up a line: what the least body of the
// full layout, 10 rows, gives it.
constexpr int kLeastPaneLines = 8;

int lineBreaks(std::string_view text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

std::string localTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

void trimTrailingBreaks(std::string& text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
}

// The first n lines of text as wrapped at width columns.
std::string firstLines(std::string_view text, int n, int width) {
  std::vector<std::string> lines = look::WrapLines(text, width);
  if (static_cast<int>(lines.size()) <= n) return std::string(text);
  lines.resize(static_cast<size_t>(std::max(n, 0)));
  return base::Join(lines, "\n");
}

}  // namespace

std::string graphTypeBreakdown(const std::map<std::string, int64_t>& counts) {
  std::vector<std::string> parts;
  for (const auto& [type, n] : counts) parts.push_back(base::Sprintf("%s %d", type, n));
  return base::Join(parts, ", ");
}

int Model::frameWidth() const { return std::max(sel_.width, kLeastFrameWidth); }

int Model::detailWidth() const { return frameWidth() - 6; }

std::string Model::View() {
  const int w = frameWidth();
  const int h = std::max(sel_.height, kLeastFrameHeight);
  const int inner = w - 2;
  const std::string help = styles::RenderHelp(contextHelpText(), inner);
  // Each layout tried clamps the selection to its own window: each starts
  // from the selection as it was, so that only the window drawn moves it.
  const UIState before = sel_.ui;
  std::string laid = frame(w, h, help, 0, false);
  // A terminal of at least 72 x 20 that is shorter than the frame gets a
  // frame fitted to it, so that the help line stays the last line on the
  // screen: the body gives up rows first (a list down to kLeastListRows),
  // then the header and the dashboard lines, by rank, up to the counts;
  // then the list down to one row; then the error lines and the
  // running-activity line.
  if (sel_.width < w || sel_.height < h || look::Height(laid) <= sel_.height) return laid;
  for (int omit = 0; omit <= kFitLines; ++omit) {
    for (int least_rows : {kLeastListRows, 1}) {
      if (least_rows == 1 ? omit < kFitLinesBeforeTheList : omit > kFitLinesBeforeTheList) continue;
      sel_.ui = before;
      bool cut = false;
      laid = frame(w, h, help, omit, true, least_rows, &cut);
      if (!cut) return laid;
    }
  }
  return laid;
}

std::string Model::frame(int w, int h, const std::string& help, int omit, bool fit, int least_rows, bool* cut) {
  const int inner = w - 2;
  const std::string header = styles::BoxStyle.Width(inner).Render(viewProjectHeader(omit));
  const std::string dashboard = styles::BoxStyle.Width(inner).Render(viewProjectDashboard(omit));
  const int left = h - lineBreaks(header) - lineBreaks(dashboard) - lineBreaks(help) - 5;
  // Fitted, the body takes the rows left (its text at least one line, cut
  // to them); else at least 10.
  const int body_height = fit ? std::max(left, 1) : std::max(left, 10);
  // The least body that shows its parts whole: a pane's first lines, or
  // the whole sidebar (every section, so the current one stays marked) and
  // least_rows rows of the list with the lines under it.
  int least = kLeastPaneLines;
  auto box = [&](int width, const std::string& text) {
    const look::Style style = styles::BoxStyle.Width(width).Height(body_height);
    return style.Render(fit ? firstLines(text, body_height, width - style.padding().left - style.padding().right)
                            : text);
  };
  sel_.fitted = fit;
  std::string body;
  if (boot_.loading) {
    body = box(inner, viewBootLoading(body_height - 2));
  } else if (sel_.ui.detail_open) {
    // The pane takes every row of its box.
    detail_.viewport.SetSize(detailWidth(), body_height);
    body = box(inner, detail_.viewport.View());
  } else {
    const int sidebar_width = std::clamp(inner / 3, 26, 38);
    const int content_width = w - sidebar_width - 4;
    sel_.content_inner_width = content_width - 4;
    // Without the blank line after the list's last line, so that the
    // footer may take the box's last row.
    auto section = [&] {
      std::string text = viewSectionContent();
      trimTrailingBreaks(text);
      return text;
    };
    // The content box is two columns narrower than the content width, so
    // that the frame's right edge meets the terminal's; the rows keep their
    // width.
    auto content = [&] { return styles::BoxStyle.Width(content_width - 2).Render(section()); };
    // The list's rows are what is left of the body beside the lines that
    // come with one row (the legend, a gate line, the footer, as wrapped at
    // the box's width), so that the list fills its box. The measure draws
    // the first row, whatever the window.
    const UIState window = sel_.ui;
    sel_.fitted = true;
    sel_.content_rows = 1;
    sel_.ui.offset = 0;
    const int one_row = look::Height(content()) - 2;
    sel_.ui = window;
    sel_.fitted = fit;
    const int rows = body_height - (one_row - 1);
    if (fit) {
      sel_.content_rows = std::max(rows, 1);
      const int length = currentListLength();
      const int least_list = length > 0 ? one_row - 1 + std::min(least_rows, length) : one_row;
      least = std::max(least_list, look::Height(viewProjectSidebar(0)));
    } else {
      sel_.content_rows = std::max(rows, kLeastListRows);
    }
    clampSelection();
    // Fitted, the sidebar takes every row of its box, so that the sections
    // stay in view as long as they can.
    const std::string sidebar = box(sidebar_width, viewProjectSidebar(fit ? body_height : body_height - 2));
    body = look::JoinHorizontal({sidebar, "  ", box(content_width - 2, section())});
  }
  if (cut != nullptr) *cut = fit && body_height < least;
  return look::Place(w, h, look::JoinVertical({header, dashboard, body, help}));
}

std::string Model::viewProjectHeader(int omit) const {
  auto kept = [omit](int rank) { return rank > omit; };
  std::string out;
  if (kept(kHeadingRank)) {
    const look::Style heading = kept(kTitleBlankRank) ? styles::TitleStyle : styles::TitleStyle.MarginBottom(0);
    out += heading.Render("Project Dashboard") + "\n";
  }
  out += "Title: " + project_.title + "\n";
  if (kept(kPathRank)) out += styles::MutedStyle.Render("Path: " + project_.path) + "\n";
  if (kept(kModifiedRank)) out += styles::MutedStyle.Render("Modified: " + localTime(project_.last_modified)) + "\n";
  out += styles::MutedStyle.Render("AI: " + activeAIConfigLabel());
  return out;
}

std::string Model::activeAIConfigLabel() const { return config::ActiveAIConfigLabel(services_.GetConfig()); }

std::string Model::watchStatusBadge() const {
  std::string_view text = "OFF";
  look::Color bg = styles::ColorMuted;
  if (watch_.watcher && watch_.events) {
    text = watch_.last_err ? "ERROR" : "ACTIVE";
    bg = watch_.last_err ? styles::ColorError : styles::ColorSuccess;
  }
  return look::Style().Bold(true).Foreground(look::Color::Ansi(0)).Background(bg).Padding(0, 1).Render(text);
}

std::string Model::viewProjectDashboard(int omit) const {
  auto kept = [omit](int rank) { return rank > omit; };
  const int width = frameWidth() - 4;
  // Too wide for the box, the pipeline line breaks between its labelled
  // badges, never inside one.
  std::string out = look::JoinWrapped({"Stage " + stageBadge(), "Parsed " + statusBadge(pipeline_.parsed_complete),
                                       "Addressable " + statusBadge(pipeline_.ingested_complete),
                                       "Analyzed " + analyzedProjectBadge()},
                                      "  ", width) +
                    "\n";
  if (kept(kCountsRank)) out += countsLine() + "\n";
  if (std::string running = runningActivityLine(); !running.empty() && kept(kRunningRank)) out += running + "\n";
  if (kept(kWatchRank)) out += "Watch: " + watchStatusBadge() + "\n";
  if (kept(kScenesRank)) out += styles::MutedStyle.Render("Scenes: " + sectionStateSummary(kScenes)) + "\n";
  if (kept(kCharactersRank)) {
    out += styles::MutedStyle.Render("Characters: " + sectionStateSummary(kCharacters)) + "\n";
  }
  if (kept(kLocationsRank)) out += styles::MutedStyle.Render("Locations: " + sectionStateSummary(kLocations)) + "\n";
  // A run's error is what the tool said, often many lines: its line here is
  // the failure in one line. Too wide, it gives up the contexts before its
  // cause, then the cause's middle, so that its label, the start of the
  // cause (what failed and why) and its end (what to do) stay. The single
  // runs have theirs too, as a run started from the list shows its error
  // nowhere else.
  const std::pair<std::string_view, const base::Error*> errors[] = {
      {"Ingest error: ", &pipeline_.ingest_err},
      {"Analyze-all-scenes error: ", &runs_.analyze_all_err},
      {"Analyze-all-characters error: ", &runs_.analyze_all_characters_err},
      {"Analyze-all-locations error: ", &runs_.analyze_all_locations_err},
      {"Analyze-scene error: ", &runs_.analyze_err},
      {"Analyze-character error: ", &runs_.character_analyze_err},
      {"Analyze-location error: ", &runs_.location_analyze_err},
  };
  for (const auto& [label, err] : errors) {
    if (!*err || !kept(kErrorsRank)) continue;
    const std::string failure = cli::FailureLine(*err);
    const int room = width - look::DisplayWidth(label);
    const std::string line =
        look::CutMiddle(look::DisplayWidth(failure) <= room ? failure : cli::FailureCause(failure), room);
    out += styles::ErrorStyle.Render(std::string(label) + line) + "\n";
  }
  // Without the tool the graph line says why nothing can run: it stays as
  // long as the error lines do.
  const bool no_tool = base::Is(data_.graph_summary.err, zarnud::ErrNoCLIAdapter());
  if (kept(no_tool ? kErrorsRank : kGraphRank)) out += graphLine();
  if (kept(kGraphRunsRank)) writeGraphRecordsLine(out);
  trimTrailingBreaks(out);
  return out;
}

std::string Model::countsLine() const {
  if (data_.summary.loading) return styles::MutedStyle.Render("Counts: loading...");
  if (const auto& s = data_.summary.value) {
    return base::Sprintf("Counts: scenes %d  characters %d  locations %d  compositions %d", s->scenes, s->characters,
                         s->locations, s->compositions);
  }
  return styles::MutedStyle.Render("Counts: unavailable");
}

std::string Model::graphLine() const {
  if (!pipeline_.ingested_complete) return styles::MutedStyle.Render("Graph: available after ingest");
  if (data_.graph_summary.loading) return styles::MutedStyle.Render("Graph: loading metrics...");
  if (data_.graph_summary.err) {
    return styles::ErrorStyle.Render(base::Sprintf("Graph: %v", data_.graph_summary.err.message()));
  }
  if (const auto& g = data_.graph_summary.value) {
    return base::Sprintf("Graph: entities %d  relationships %d", g->total_entities, g->total_relationships);
  }
  return "";
}

void Model::writeGraphRecordsLine(std::string& out) const {
  if (!pipeline_.ingested_complete) return;
  out += "\n";
  const auto& records = data_.graph_records;
  if (records.loading) {
    out += styles::MutedStyle.Render("Graph runs: loading...");
  } else if (records.err) {
    out += styles::ErrorStyle.Render(base::Sprintf("Graph runs: %v", records.err.message()));
  } else if (!records.value) {
    out += styles::MutedStyle.Render("Graph runs: unavailable");
  } else if (records.value->runs.empty()) {
    out += styles::MutedStyle.Render("Graph runs: none recorded in the package");
  } else {
    const domain::GraphRecords& r = *records.value;
    const int64_t current = std::count_if(r.runs.begin(), r.runs.end(), [](const auto& run) { return run.current; });
    std::string text = base::Sprintf("Graph runs: %d (%d current)  observations %d/%d current", r.runs.size(), current,
                                     r.current_observations, r.observations);
    if (std::string types = graphTypeBreakdown(r.current_by_type); !types.empty()) text += "  [" + types + "]";
    if (r.undefined_currency_assertions > 0) {
      text += base::Sprintf("  +%d assertions of undefined currency", r.undefined_currency_assertions);
    }
    out += current > 0 ? text : styles::MutedStyle.Render(text + "  \u2014 stale, re-run to refresh");
  }
}

std::string Model::runningActivityLine() const {
  std::vector<std::string> items;
  if (pipeline_.ingesting) items.emplace_back("ingest");
  if (runs_.analyzing_all) items.emplace_back("analyze-all-scenes");
  if (runs_.analyzing_all_characters) items.emplace_back("analyze-all-characters");
  if (runs_.analyzing_all_locations) items.emplace_back("analyze-all-locations");
  auto analyzing = [](const auto& states) {
    return std::count_if(states.state.begin(), states.state.end(),
                         [](const auto& e) { return e.second == kAnalyzing; });
  };
  const int64_t scenes = analyzing(scene_states_), chars = analyzing(character_states_),
                locs = analyzing(location_states_);
  if (scenes + chars + locs > 0) {
    items.push_back(base::Sprintf("active analyses: scenes %d  chars %d  locs %d", scenes, chars, locs));
  }
  if (items.empty()) return "";
  return runningBadge("RUNNING") + " " + base::Join(items, " | ");
}

std::vector<std::string_view> Model::sectionStates(std::string_view section) const {
  std::vector<std::string_view> states;
  if (section == kScenes) {
    for (const domain::SceneSummary& s : data_.scenes.value) states.push_back(sceneProcessState(s.id));
  } else if (section == kCharacters) {
    const bool closed = !characterAnalysisGateReason().empty();
    for (const domain::CharacterSummary& c : data_.characters.value) {
      states.push_back(characterProcessState(c.id, closed));
    }
  } else if (section == kLocations) {
    const bool closed = !locationAnalysisGateReason().empty();
    for (const domain::LocationSummary& l : data_.locations.value) states.push_back(locationProcessState(l.id, closed));
  }
  return states;
}

std::string Model::sectionStateSummary(std::string_view section) const {
  std::unordered_map<std::string_view, int> counts;
  for (std::string_view state : sectionStates(section)) ++counts[state];
  std::vector<std::string> parts = {base::Sprintf("complete %d", counts[kAnalyzed]),
                                    base::Sprintf("pending %d", counts[kPending])};
  for (std::string_view state : {kAnalyzing, kQuerying, kBlocked, kFailed}) {
    if (int n = counts[state]; n > 0) parts.push_back(base::Sprintf("%s %d", state, n));
  }
  return base::Join(parts, "  ");
}

std::string Model::viewProjectSidebar(int height) const {
  return styles::SubtitleStyle.Render("Sections") + "\n" + viewNav(height);
}

std::string Model::viewNav(int height) const {
  const int all = static_cast<int>(std::size(kNavLabels));
  const int shown = (height <= 0 || height - 3 >= all) ? all : std::max(height - 3, 0);
  std::string out;
  for (int i = 0; i < shown; ++i) {
    const std::string name(kNavLabels[i]);
    if (i != sel_.ui.nav_cursor) {
      out += "  " + name;
    } else if (sel_.ui.focus == Focus::kContent) {
      out += "\u2022 " + name;
    } else {
      out += styles::SelectedStyle.Render("\u25b6 " + name);
    }
    out += "\n";
  }
  out += "\n" + styles::MutedStyle.Render(sel_.ui.focus == Focus::kContent ? "Focus: content" : "Focus: navigation");
  return out;
}

}  // namespace tui::project
