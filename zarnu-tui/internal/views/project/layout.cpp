// The frame: header, dashboard, body and help line, and the list geometry
// that View decides.
#include "zarnu-tui/internal/look/layout.h"

#include <algorithm>
#include <ctime>

#include "base/format.h"
#include "base/strings.h"
#include "zarnu-tui/internal/config/config.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

namespace {

constexpr std::string_view kNavLabels[] = {"Scenes", "Characters", "Locations"};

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

}  // namespace

std::string graphTypeBreakdown(const std::map<std::string, int64_t>& counts) {
  std::vector<std::string> parts;
  for (const auto& [type, n] : counts) parts.push_back(base::Sprintf("%s %d", type, n));
  return base::Join(parts, ", ");
}

std::string Model::View() {
  const int w = std::max(sel_.width, 72);
  const int h = std::max(sel_.height, 20);
  const int inner = w - 2;
  const std::string header = styles::BoxStyle.Width(inner).Render(viewProjectHeader());
  const std::string dashboard = styles::BoxStyle.Width(inner).Render(viewProjectDashboard());
  const std::string help = styles::HelpStyle.Width(inner).Render(contextHelpText());
  const int body_height = std::max(h - lineBreaks(header) - lineBreaks(dashboard) - lineBreaks(help) - 5, 10);
  std::string body;
  if (boot_.loading) {
    body = styles::BoxStyle.Width(inner).Height(body_height).Render(viewBootLoading(body_height - 2));
  } else if (sel_.ui.detail_open) {
    detail_.viewport.SetSize(w - 6, body_height - 2);
    body = styles::BoxStyle.Width(inner).Height(body_height).Render(detail_.viewport.View());
  } else {
    sel_.content_rows = std::max(body_height - 5, 6);
    const int sidebar_width = std::clamp(inner / 3, 26, 38);
    const int content_width = w - sidebar_width - 4;
    sel_.content_inner_width = content_width - 4;
    const std::string sidebar =
        styles::BoxStyle.Width(sidebar_width).Height(body_height).Render(viewProjectSidebar(body_height - 2));
    // Two columns narrower than the content width, so that the frame's
    // right edge meets the terminal's; the rows keep their width.
    const std::string content =
        styles::BoxStyle.Width(content_width - 2).Height(body_height).Render(viewSectionContent());
    body = look::JoinHorizontal({sidebar, "  ", content});
  }
  return look::Place(w, h, look::JoinVertical({header, dashboard, body, help}));
}

std::string Model::viewProjectHeader() const {
  std::string out = styles::TitleStyle.Render("Project Dashboard") + "\n";
  out += "Title: " + project_.title + "\n";
  out += styles::MutedStyle.Render("Path: " + project_.path) + "\n";
  out += styles::MutedStyle.Render("Modified: " + localTime(project_.last_modified)) + "\n";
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

std::string Model::viewProjectDashboard() const {
  std::string out =
      base::Join({"Stage " + stageBadge(), "Parsed " + statusBadge(pipeline_.parsed_complete),
                  "Addressable " + statusBadge(pipeline_.ingested_complete), "Analyzed " + analyzedProjectBadge()},
                 "  ") +
      "\n";
  if (data_.summary.loading) {
    out += styles::MutedStyle.Render("Counts: loading...") + "\n";
  } else if (const auto& s = data_.summary.value) {
    out += base::Sprintf("Counts: scenes %d  characters %d  locations %d  compositions %d\n", s->scenes, s->characters,
                         s->locations, s->compositions);
  } else {
    out += styles::MutedStyle.Render("Counts: unavailable") + "\n";
  }
  if (std::string running = runningActivityLine(); !running.empty()) out += running + "\n";
  out += "Watch: " + watchStatusBadge() + "\n";
  out += styles::MutedStyle.Render("Scenes: " + sectionStateSummary(kScenes)) + "\n";
  out += styles::MutedStyle.Render("Characters: " + sectionStateSummary(kCharacters)) + "\n";
  out += styles::MutedStyle.Render("Locations: " + sectionStateSummary(kLocations)) + "\n";
  const std::pair<std::string_view, const base::Error*> errors[] = {
      {"Ingest error: %v", &pipeline_.ingest_err},
      {"Analyze-all-scenes error: %v", &runs_.analyze_all_err},
      {"Analyze-all-characters error: %v", &runs_.analyze_all_characters_err},
      {"Analyze-all-locations error: %v", &runs_.analyze_all_locations_err},
  };
  for (const auto& [format, err] : errors) {
    if (*err) out += styles::ErrorStyle.Render(base::Sprintf(format, err->message())) + "\n";
  }
  if (!pipeline_.ingested_complete) {
    out += styles::MutedStyle.Render("Graph: available after ingest");
  } else if (data_.graph_summary.loading) {
    out += styles::MutedStyle.Render("Graph: loading metrics...");
  } else if (data_.graph_summary.err) {
    out += styles::ErrorStyle.Render(base::Sprintf("Graph: %v", data_.graph_summary.err.message()));
  } else if (const auto& g = data_.graph_summary.value) {
    out += base::Sprintf("Graph: entities %d  relationships %d", g->total_entities, g->total_relationships);
  }
  writeGraphRecordsLine(out);
  trimTrailingBreaks(out);
  return out;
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
