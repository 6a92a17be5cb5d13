// The boot view shown while the first loads answer, and the rule that ends
// it.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/views/project/project.h"

namespace tui::project {

namespace {

// The error is tested first, so a load that has failed reads "error" whatever its loading flag
// says.
std::string bootState(bool loading, const base::Error& err) {
  if (err) return "error";
  return loading ? "running" : "done";
}

std::string bootErrDetail(const base::Error& err) { return err ? err.message() : ""; }

look::Style badgeStyle(look::Color background) {
  return look::Style().Bold(true).Foreground(look::Color::Ansi(0)).Background(background).Padding(0, 1);
}

}  // namespace

// The rows keep a fixed order and number, so the view does not jump as loads answer. The status
// load has no row, although updateBootLoading() waits for it.
std::vector<BootRow> Model::bootOperationRows() const {
  std::vector<BootRow> rows = {
      {"Project Summary", bootState(data_.summary.loading, data_.summary.err), bootErrDetail(data_.summary.err)},
      {"Scenes", bootState(data_.scenes.loading, data_.scenes.err), bootErrDetail(data_.scenes.err)},
      {"Characters", bootState(data_.characters.loading, data_.characters.err), bootErrDetail(data_.characters.err)},
      {"Locations", bootState(data_.locations.loading, data_.locations.err), bootErrDetail(data_.locations.err)},
  };
  std::string index_detail;
  // The counts appear only once the index is ready, so a half-filled index is not shown as a
  // result. This row has no error state.
  if (boot_.analysis_index_ready) {
    index_detail = base::Sprintf("%d scenes, %d chars, %d locs", scene_states_.indexed.size(),
                                 character_states_.indexed.size(), location_states_.indexed.size());
  }
  rows.push_back({"Analysis Index", boot_.analysis_index_ready ? "done" : "running", index_detail});
  if (pipeline_.ingested_complete) {
    rows.push_back({"Graph Metrics", bootState(data_.graph_summary.loading, data_.graph_summary.err),
                    bootErrDetail(data_.graph_summary.err)});
  } else {
    rows.push_back({"Graph Metrics", "blocked", "available after ingest"});
  }
  return rows;
}

// Any state not named here, "running" included, gets the RUNNING badge.
std::string Model::bootStateBadge(std::string_view state) {
  if (state == "done") return badgeStyle(styles::ColorSuccess).Render("DONE");
  if (state == "error") return badgeStyle(styles::ColorError).Render("ERROR");
  if (state == "blocked") return badgeStyle(styles::ColorMuted).Render("BLOCKED");
  return badgeStyle(styles::ColorPrimary).Render("RUNNING");
}

// Counts loads that have ended, failed ones included, so an error does not hold the bar back. The
// graph load joins in only after ingest, so the share can fall: 5 of 5 is 100%, and with the graph
// still loading it becomes 5 of 6, or 83%.
std::pair<int, int> Model::bootProgress() const {
  int done = int(!data_.summary.loading) + int(!data_.scenes.loading) + int(!data_.characters.loading) +
             int(!data_.locations.loading) + int(boot_.analysis_index_ready);
  int total = 5;
  if (pipeline_.ingested_complete) {
    total = 6;
    done += int(!data_.graph_summary.loading);
  }
  return {done, total};
}

std::string Model::bootProgressBar(int done, int total, int width) {
  width = std::max(width, 8);
  if (total <= 0) return "[" + std::string(width, '-') + "]";
  // Integer division rounds down: 4 of 6 at width 20 gives 80 / 6 = 13 marks and 7 dashes. The
  // clamp keeps both string lengths from going negative if done lies outside 0 to total.
  int filled = std::clamp(done * width / total, 0, width);
  return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "]";
}

// Lists the same operations that bootProgress() counts as not yet done, so a failed load drops out
// here too.
std::vector<std::string> Model::bootPendingOperations() const {
  std::vector<std::string> pending;
  if (data_.summary.loading) pending.push_back("summary");
  if (data_.scenes.loading) pending.push_back("scenes");
  if (data_.characters.loading) pending.push_back("characters");
  if (data_.locations.loading) pending.push_back("locations");
  if (pipeline_.ingested_complete && data_.graph_summary.loading) pending.push_back("graph metrics");
  if (!boot_.analysis_index_ready) pending.push_back("analysis index");
  return pending;
}

std::string Model::viewBootLoading(int height) const {
  std::string out = styles::TitleStyle.Render("Opening Project") + "\n";
  out += base::Sprintf("%s %s\n", boot_.spinner.View(),
                       styles::MutedStyle.Render("Hydrating project state and analysis status"));
  auto [done, total] = bootProgress();
  // A third of the screen within limits: 80 columns give 26, fewer than 48 give 16 and more than
  // 90 give 30.
  const int bar_width = std::clamp(sel_.width / 3, 16, 30);
  out +=
      base::Sprintf("%s %d%%  (%d/%d)\n\n", bootProgressBar(done, total, bar_width), done * 100 / total, done, total);
  out += styles::SubtitleStyle.Render("Load Pipeline") + "\n";
  for (const BootRow& row : bootOperationRows()) {
    // The plain name is padded to 20 columns before the badge is added, which lines the badges up.
    out += base::Sprintf("%-20s %s", row.name, bootStateBadge(row.state));
    if (!row.detail.empty()) out += "  " + styles::MutedStyle.Render(row.detail);
    out += "\n";
  }
  std::vector<std::string> pending = bootPendingOperations();
  if (!pending.empty()) {
    out += "\n" + styles::MutedStyle.Render("Pending: " + base::Join(pending, ", ")) + "\n";
  }
  out += "\n" + styles::MutedStyle.Render("Press b to go back while load continues.") + "\n";
  if (height > 0) {
    const int breaks = static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    // Centres the text by putting half of the spare lines above it. With height 40 and 15 line
    // breaks that is (40 - 15 - 1) / 2 = 12. Text that fills the height, or a height of zero, gets
    // no padding.
    if (breaks + 1 < height) out.insert(0, std::string((height - breaks - 1) / 2, '\n'));
  }
  return out;
}

// Ends the boot view once and never starts it again. Only loading flags are read, so a failed load
// lets the screen open as well.
void Model::updateBootLoading() {
  if (!boot_.loading) return;
  if (data_.summary.loading || data_.scenes.loading || data_.characters.loading || data_.locations.loading ||
      pipeline_.status_loading || !boot_.analysis_index_ready) {
    return;
  }
  // Reached only after the status load has ended; from then on ingested_complete decides whether
  // the graph load must end too. Before ingest that load is shown as blocked and must not hold up
  // the screen.
  if (pipeline_.ingested_complete && data_.graph_summary.loading) return;
  boot_.loading = false;
}

}  // namespace tui::project
