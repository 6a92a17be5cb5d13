// The project screen (route "project"): one story package with its counts,
// its scenes, characters and locations and the analysis state of each, the
// story-graph figures and the keys that move through them.
//
// The screen boots first: it loads the summary, the three lists, the
// analysis index and the package status at once (and, for an ingested
// package, the graph summary once the status has said so) and shows a
// progress view until they have answered. Then the body is a sidebar of
// sections beside the current section's list, or a detail pane of one row
// or of the screenplay (detail.cpp). Every read and every run is a command
// run off the loop (commands.cpp, runs.cpp) whose one message comes back to
// Update; the screen never waits for one, and cancels them only when it is
// stopped at the end of the run (Stop), not when it is left. A watcher
// on the package's folders (watching.cpp) reloads what other programs
// change; without one, a 2-second poll refreshes the analysis states.
//
// Every entity has one of six analysis process states ("blocked",
// "pending", "querying", "analyzing", "analyzed", "failed"): recorded in a
// map when something set it, otherwise derived from the held analyses and
// the package's analysis index. Character and location analyses stay
// blocked behind a gate until every scene is analysed.
//
// Used on the loop's thread only; the commands read only the services and
// the project's path, which never change, and the watcher's forwarding
// thread writes only to the event queue.
#ifndef ZARNU_TUI_INTERNAL_VIEWS_PROJECT_PROJECT_H_
#define ZARNU_TUI_INTERNAL_VIEWS_PROJECT_PROJECT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "zarnu-tui/internal/app/services.h"
#include "zarnu-tui/internal/domain/types.h"
#include "zarnu-tui/internal/look/style.h"
#include "zarnu-tui/internal/loop/model.h"
#include "zarnu-tui/internal/render/markdown.h"
#include "zarnu-tui/internal/term/keys.h"
#include "zarnu-tui/internal/views/project/messages.h"
#include "zarnu-tui/internal/watch/queue.h"
#include "zarnu-tui/internal/watch/watcher.h"
#include "zarnu-tui/internal/widgets/spinner.h"
#include "zarnu-tui/internal/widgets/viewport.h"

namespace tui::project {

// Section values; "source" is the kind of the screenplay's detail pane.
inline constexpr std::string_view kScenes = "scenes";
inline constexpr std::string_view kCharacters = "characters";
inline constexpr std::string_view kLocations = "locations";
inline constexpr std::string_view kSource = "source";

// The six analysis process states.
inline constexpr std::string_view kBlocked = "blocked";
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kQuerying = "querying";
inline constexpr std::string_view kAnalyzing = "analyzing";
inline constexpr std::string_view kAnalyzed = "analyzed";
inline constexpr std::string_view kFailed = "failed";

// Which panel takes the movement keys: the sidebar's navigation rows, or
// the section list (or the open detail pane).
enum class Focus { kNav = 0, kContent = 1 };

// The selection: changed only through reduceUI.
struct UIState {
  std::string section{kScenes};
  Focus focus = Focus::kNav;
  int nav_cursor = 0;  // 0 Scenes, 1 Characters, 2 Locations
  int cursor = 0;      // the selected row of the section list
  int offset = 0;      // the first visible row
  bool detail_open = false;
  bool operator==(const UIState&) const = default;
};

// The actions of reduceUI.
struct ResetSelectionAction {};  // cursor and offset 0
struct SetFocusAction {
  Focus focus;
};  // NOLINT(whitespace/braces)
struct SetSectionAction {
  std::string section;
};  // NOLINT(whitespace/braces)
struct SetNavCursorAction {
  int nav_cursor;
};  // negative gives 0
struct SetDetailOpenAction {
  bool open;
};  // NOLINT(whitespace/braces)
struct MoveNavAction {
  int delta, max;
};  // kept within 0..max-1
struct ClampSelectionAction {
  int length, visible;
};
struct MoveSelectionAction {
  int delta, length, visible;
};
using UIAction = std::variant<ResetSelectionAction, SetFocusAction, SetSectionAction, SetNavCursorAction,
                              SetDetailOpenAction, MoveNavAction, ClampSelectionAction, MoveSelectionAction>;

// The state after action; fields the action does not name keep their
// values.
UIState reduceUI(UIState state, const UIAction& action);

// Keeps the cursor inside a list of length rows and scrolls by the least
// amount that keeps it among visible rows (below 1 counts as 1); an empty
// list gives cursor and offset 0.
UIState clampAndAdjust(UIState state, int length, int visible);

// text cut to limit code points: its first limit - 3 and "...".
std::string fitText(std::string_view text, int limit);

// A compact age: "59s", "1m", "59m", "1h", "25h" (whole units, truncated).
std::string formatElapsed(std::chrono::nanoseconds span);

// "type count" pairs in ascending byte order of type, joined by ", ".
std::string graphTypeBreakdown(const std::map<std::string, int64_t>& counts);

// Whether an analysis read's error says there is no analysis: its text,
// trimmed and lower-cased, contains "not found", "no analysis" or "no
// completed analysis".
bool isAnalysisNotFoundErr(const base::Error& err);

// One row of the boot view: state is "running", "done", "error" or
// "blocked"; detail may be empty.
struct BootRow {
  std::string name, state, detail;
  bool operator==(const BootRow&) const = default;
};

// A value with its load flag and the error of its last load.
template <class T>
struct Loaded {
  T value{};
  bool loading = false;
  base::Error err;
};

// The analysis state of one kind of entity, keyed by entity id.
template <class Analysis>
struct EntityStates {
  std::unordered_map<std::string, Analysis> analysis;  // held by the screen
  std::unordered_set<std::string> indexed;             // listed by the analysis index
  std::unordered_map<std::string, std::string> state;  // recorded process state
  std::unordered_map<std::string, std::string> err;    // text of the last failure
  std::unordered_map<std::string, int> retry_count;    // failures counted
  std::unordered_map<std::string, std::chrono::system_clock::time_point> last_error;
};

// The room of the watcher's own queue and of the screen's event queue.
inline constexpr size_t kWatcherRoom = 50;
inline constexpr size_t kWatchQueueRoom = 256;
// The error of the wait that outlives its watcher.
inline constexpr std::string_view kWatcherStopped = "project watcher stopped";

// path cleaned, relative to the package folder ("" for the folder itself),
// or none when it lies outside it; both compared as cleaned lexically.
std::optional<std::string> insidePackage(std::string_view package, std::string_view path);
// Whether the watch of the package follows the folder at path when it
// appears: the package's "analysis" folder and every folder below it, and
// its ".zarnu" folder.
bool followsPackageFolder(std::string_view package, std::string_view path);

// Moves the watcher's notices into queue, dropping those it has no room for,
// until the watcher closes; then closes queue.
void forwardWatchEvents(watch::Watcher& watcher, watch::Queue<ProjectWatchEventMsg>& queue);
// Offers msg to queue without waiting; false when it was dropped.
bool trySendWatchEvent(watch::Queue<ProjectWatchEventMsg>& queue, ProjectWatchEventMsg msg);

// "### title (n)", then up to ten "k. slugline" lines with each scene's own
// number and "...and m more" past ten; "_No scenes found._" for none.
std::string relatedScenesMarkdown(std::string_view title, const std::vector<domain::SceneSummary>& scenes);

class Model : public loop::Model {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using WatcherFactory = std::function<base::Result<std::unique_ptr<watch::Watcher>>()>;

  // Selection and geometry.
  struct Selection {
    UIState ui;
    int scene_refresh_cursor = 0;  // where the next rotating scene refresh starts
    int width = 80, height = 24;
    int content_rows = 10;         // list rows, set by View
    int content_inner_width = 60;  // usable row width, set by View
    // Set by View when the frame was fitted to a terminal shorter than the
    // layout needs: the list then shows content_rows rows, even below 6.
    bool fitted = false;
  };
  // The package's data, each with its load flag and error.
  struct PackageData {
    Loaded<std::optional<domain::ProjectSummary>> summary{.value = {}, .loading = true, .err = {}};
    Loaded<std::optional<domain::GraphSummary>> graph_summary;
    Loaded<std::optional<domain::GraphRecords>> graph_records;
    Loaded<std::vector<domain::SceneSummary>> scenes{.value = {}, .loading = true, .err = {}};
    Loaded<std::vector<domain::CharacterSummary>> characters;
    Loaded<std::vector<domain::LocationSummary>> locations;
  };
  // The package's pipeline, from its status.
  struct Pipeline {
    bool parsed_complete = false;
    bool ingested_complete = false;  // the entities are addressable
    std::string stage;
    bool stage_recorded = false;
    bool status_loading = true;
    base::Error status_err;
    bool ingesting = false;  // an ingest started here is running
    base::Error ingest_err;
  };
  // The detail pane.
  struct Detail {
    std::string title, id, type;
    std::optional<domain::SceneSummary> scene;
    std::optional<domain::CharacterSummary> character;
    std::optional<domain::LocationSummary> location;
    std::vector<domain::SceneSummary> scenes;  // related scenes
    base::Error err;
    widgets::Viewport viewport{60, 16};
    std::string content;
    int load_pending = 0;
    std::string load_label;
    widgets::Spinner spinner = widgets::DotSpinner();
    bool meta_loading = false, analysis_loading = false, related_loading = false, text_loading = false;
    std::string scene_text;
    base::Error scene_text_err;
    std::string source_text;
  };
  // Analysis runs started from the screen.
  struct Runs {
    bool analyzing_scene = false;
    base::Error analyze_err;
    bool analyzing_all = false;
    base::Error analyze_all_err;
    bool analyzing_all_characters = false;
    base::Error analyze_all_characters_err;
    bool analyzing_all_locations = false;
    base::Error analyze_all_locations_err;
    bool analyzing_character = false;
    base::Error character_analyze_err;
    bool analyzing_location = false;
    base::Error location_analyze_err;
  };
  // The boot view.
  struct Boot {
    bool loading = true;
    bool analysis_index_ready = false;
    widgets::Spinner spinner = widgets::MiniDotSpinner();
  };
  // Watching the package's files.
  struct Watch {
    std::unique_ptr<watch::Watcher> watcher;
    std::shared_ptr<watch::Queue<ProjectWatchEventMsg>> events;  // capacity 256
    std::thread forwarder;                                       // moves the watcher's notices into events
    std::chrono::system_clock::time_point last_refresh{};
    // A relevant event came inside the window of the last refresh and was
    // dropped: one refresh is owed as that window ends.
    bool refresh_owed = false;
    // The window-end timer is outstanding (one at most).
    bool window_end_armed = false;
    // Counts the starts and stops of the watch; the window-end timer
    // carries the one it was set in.
    uint64_t generation = 0;
    // The screen has stopped its watch (it was left): nothing is owed.
    bool stopped = false;
    std::string last_state_digest;
    base::Error last_err;
    bool polling_active = false;
  };

  Model(app::ProjectServices& services, domain::Project project);
  ~Model() override;

  // The boot loads and the boot spinner's first tick.
  loop::Cmd Init() override;
  loop::Cmd Update(const loop::Msg& msg) override;
  // The whole frame; notes the list geometry it decides.
  std::string View() override;
  // Ends the context of every read and run the screen started (a tool run
  // is stopped; one a daemon carries out goes on) and stops the watcher,
  // which ends the wait for its events.
  void Stop() override;

  // The clock of failure times and their ages (the system clock by default).
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  // What makes the file watcher (a watcher with room for 50 notices by
  // default); set before Init.
  void SetWatcherFactory(WatcherFactory factory) { make_watcher_ = std::move(factory); }

  const domain::Project& project() const { return project_; }
  const Selection& selection() const { return sel_; }
  const UIState& ui() const { return sel_.ui; }
  const PackageData& data() const { return data_; }
  const Pipeline& pipeline() const { return pipeline_; }
  const Detail& detail() const { return detail_; }
  const Runs& runs() const { return runs_; }
  const EntityStates<domain::SceneAnalysis>& sceneStates() const { return scene_states_; }
  const EntityStates<domain::CharacterAnalysis>& characterStates() const { return character_states_; }
  const EntityStates<domain::LocationAnalysis>& locationStates() const { return location_states_; }
  const Boot& boot() const { return boot_; }
  const Watch& watch() const { return watch_; }

  // The boot view, vertically centred in height lines (0: not centred).
  std::string viewBootLoading(int height) const;
  // The six rows: summary, scenes, characters, locations, analysis index,
  // graph metrics.
  std::vector<BootRow> bootOperationRows() const;
  // (done, total): 5 loads, 6 for an ingested package; a failed load is done.
  std::pair<int, int> bootProgress() const;
  // "[##---]": width (at least 8) columns, done * width / total filled.
  static std::string bootProgressBar(int done, int total, int width);
  // The names of the boot loads still outstanding.
  std::vector<std::string> bootPendingOperations() const;
  // DONE, ERROR, BLOCKED or (any other state) RUNNING.
  static std::string bootStateBadge(std::string_view state);

  // The derived process state of an entity; valid until the screen
  // changes.
  std::string_view sceneProcessState(const std::string& id) const;
  std::string_view characterProcessState(const std::string& id) const;
  std::string_view locationProcessState(const std::string& id) const;
  // Brings the recorded states in step with the list, the index and the
  // pipeline; a recorded "analyzing" or "failed" survives.
  void syncSceneProcessStates();
  void syncCharacterProcessStates();
  void syncLocationProcessStates();
  // Reads of missing analyses of indexed scenes: up to 12 from the
  // rotating position, which moves on by 12.
  loop::Cmd refreshSceneAnalysisStatesCmd();
  // Reads of every missing analysis of an indexed scene.
  loop::Cmd refreshAllSceneAnalysisStatesCmd() const;
  // Reads of missing analyses among the rows in view, at most 12.
  loop::Cmd refreshCharacterAnalysisStatesCmd() const;
  loop::Cmd refreshLocationAnalysisStatesCmd() const;
  // The scene, character and location refreshes, in that order.
  std::vector<loop::Cmd> refreshAllAnalysisStateCmds();

  // Badge style, dot, capitalised badge text and legend of the states.
  static look::Style sceneStateStyle(std::string_view state);
  static std::string stateDot(std::string_view state);
  static std::string processStateLabel(std::string_view state);
  static std::string stateLegend();
  // The legend's six entries, each a dot, a blank and its word.
  static std::vector<std::string> stateLegendEntries();
  std::string sceneStateBadge(const std::string& id) const;
  std::string characterStateBadge(const std::string& id) const;
  std::string locationStateBadge(const std::string& id) const;
  // The lower-case label of a state ("unknown" for a value not among the
  // six), with the failure count and age for "failed".
  std::string stateLabel(std::string_view state, const std::string& id, std::string_view section) const;
  std::string failedLabel(std::string_view label, const std::string& id, std::string_view section) const;
  // The dot, a blank and the label.
  std::string stateWithLabel(std::string_view state, const std::string& id, std::string_view section) const;

  // Why a character or location analysis cannot start yet; empty when it
  // can.
  std::string characterAnalysisGateReason() const;
  std::string locationAnalysisGateReason() const;
  // Whether scenes are loaded and every one has an id and is analysed.
  bool allScenesAnalyzedFromState() const;

  // The rows of the current section's list; the rows it shows (at least 6,
  // unless the frame was fitted to a short terminal: then at least 1).
  int currentListLength() const;
  int visibleRows() const;

  // The number of lines a frame fitted to a short terminal may leave out,
  // one more at each step, in this order: the dashboard's graph runs, graph
  // and watch lines, the header's modified and path lines, the blank line
  // under its heading and the heading, the dashboard's three state
  // summaries (locations first) and the counts (kFitLinesBeforeTheList);
  // only then does the list give up rows below kLeastListRows, and then
  // the error lines, a graph line that says the tool is missing (why
  // nothing can run) and the running-activity line go. The pipeline line
  // and the header's title and AI lines always stay.
  static constexpr int kFitLines = 13;
  static constexpr int kFitLinesBeforeTheList = 11;
  // The rows a section list keeps while the frame has lines to leave out.
  static constexpr int kLeastListRows = 6;
  // The least size the frame is laid out at; a smaller terminal shows part
  // of it.
  static constexpr int kLeastFrameWidth = 72;
  static constexpr int kLeastFrameHeight = 20;

  // The parts of the frame. The header and the dashboard leave out their
  // lines among the first omit of the frame's (kFitLines). An error line
  // shows the failure in one line (cli::FailureLine) after its label; too
  // wide for the dashboard, only its cause (cli::FailureCause), cut in its
  // middle (look::CutMiddle: at least half the room for its start, "...",
  // its end). The error itself keeps every line.
  std::string viewProjectHeader(int omit = 0) const;
  std::string viewProjectDashboard(int omit = 0) const;
  // The dashboard's counts line and graph metrics line (empty when there is
  // nothing to show), without a line break.
  std::string countsLine() const;
  std::string graphLine() const;
  std::string viewProjectSidebar(int height) const;
  std::string viewNav(int height) const;
  std::string runningActivityLine() const;
  std::vector<std::string_view> sectionStates(std::string_view section) const;
  std::string sectionStateSummary(std::string_view section) const;
  std::string activeAIConfigLabel() const;
  std::string watchStatusBadge() const;
  std::string viewSectionContent() const;
  std::string viewScenes() const;
  std::string viewCharacters() const;
  std::string viewLocations() const;
  std::string renderListRow(bool selected, std::string_view text) const;

  // Watching: the folders to watch, in order; whether the poll stands in
  // for the watch; whether an event concerns the package; whether a refresh
  // may start now (at most one per 600 ms: notes the time when it may, and
  // otherwise notes that one is owed as the window ends).
  std::vector<std::string> projectWatchPaths() const;
  bool shouldUsePollingFallback() const;
  bool shouldProcessWatchEvent(std::string_view path, uint32_t op) const;
  bool shouldRunWatchRefresh();

  // The detail pane's whole text, and a Markdown text rendered at the
  // pane's width.
  std::string viewDetail() const;
  std::string renderDetailMarkdown(std::string_view markdown) const;

  // The width the frame is laid out at (the terminal's, at least 72), and
  // the width of the detail pane's text within it. Both follow the last
  // window size, so that text built between two frames is laid out at the
  // width the next frame gives it.
  int frameWidth() const;
  int detailWidth() const;

  // Badges and help lines.
  std::string stageBadge() const;
  static std::string statusBadge(bool done);
  std::string analyzedProjectBadge() const;
  static std::string runningBadge(std::string_view text);
  bool allAnalysisCompleteFromState() const;
  bool hasAnyAnalysisFromState() const;
  bool canAnalyzeAllScenes() const;
  bool canAnalyzeAllCharacters() const;
  bool canAnalyzeAllLocations() const;
  bool canIngest() const;
  static std::string actionVerbForState(std::string_view state);
  std::string contextHelpText() const;
  std::string listHelpText() const;
  std::string detailHelpText() const;

 private:
  friend class ModelTestAccess;

  // The frame with the header and the dashboard leaving out omit lines; fit
  // lays the body out in the rows the terminal has left (see View), and
  // *cut (when given) tells whether those rows were too few for it to show
  // whole, with a list of least_rows rows (or all of a shorter list).
  std::string frame(int width, int height, const std::string& help, int omit, bool fit, int least_rows = 1,
                    bool* cut = nullptr);

  // Loaded data.
  loop::Cmd updateLoadedData(const loop::Msg& msg, bool* handled);
  loop::Cmd updateAnalysisMsg(const loop::Msg& msg, bool* handled);
  void handleSummaryLoaded(const SummaryLoadedMsg& m);
  void handleGraphSummaryLoaded(const GraphSummaryLoadedMsg& m);
  void handleGraphRecordsLoaded(const GraphRecordsLoadedMsg& m);
  loop::Cmd handleScenesLoaded(const ScenesLoadedMsg& m);
  loop::Cmd handleCharactersLoaded(const CharactersLoadedMsg& m);
  loop::Cmd handleLocationsLoaded(const LocationsLoadedMsg& m);
  void handleAnalysisIndexLoaded(const AnalysisIndexLoadedMsg& m);
  void handleSceneDetailLoaded(const SceneDetailLoadedMsg& m);
  loop::Cmd handleCharacterRelatedSceneIDs(const CharacterRelatedSceneIDsLoadedMsg& m);
  loop::Cmd handleLocationRelatedSceneIDs(const LocationRelatedSceneIDsLoadedMsg& m);
  void handleRelatedScenesLoaded(const RelatedScenesLoadedMsg& m);
  loop::Cmd handleSpinnerTick(const widgets::SpinnerTickMsg& tick);
  void handleWindowSize(int width, int height);
  loop::Cmd handlePackageStatusMsg(const PackageStatusMsg& m);
  void handleSceneAnalysisLoaded(const SceneAnalysisLoadedMsg& m);
  void handleCharacterAnalysisLoaded(const CharacterAnalysisLoadedMsg& m);
  void handleLocationAnalysisLoaded(const LocationAnalysisLoadedMsg& m);
  void forgetCharacterAnalysis(const std::string& id);
  void forgetLocationAnalysis(const std::string& id);
  void clearGraphSummary();
  void rebuildSceneAnalysisIndex();
  void syncPipelineDerivedState();

  // Runs and their ends.
  loop::Cmd updateRunMsg(const loop::Msg& msg, bool* handled);
  loop::Cmd handleAnalyzeSceneCompleted(const AnalyzeSceneCompletedMsg& m);
  loop::Cmd handleAnalyzeCharacterCompleted(const AnalyzeCharacterCompletedMsg& m);
  loop::Cmd handleAnalyzeLocationCompleted(const AnalyzeLocationCompletedMsg& m);
  loop::Cmd handleAnalyzeAllScenesCompleted(const AnalyzeAllScenesCompletedMsg& m);
  loop::Cmd handleAnalyzeAllCharactersCompleted(const AnalyzeAllCharactersCompletedMsg& m);
  loop::Cmd handleAnalyzeAllLocationsCompleted(const AnalyzeAllLocationsCompletedMsg& m);
  loop::Cmd handleIngestCompleted(const IngestCompletedMsg& m);
  void handleSceneTextLoaded(const SceneTextLoadedMsg& m);
  void handleFountainLoaded(const FountainLoadedMsg& m);
  loop::Cmd startBulkAnalysis(std::string_view key);
  loop::Cmd startIngest();
  loop::Cmd analyzeSelectedCmd();
  loop::Cmd analyzeDetailCmd();
  loop::Cmd analyzeListCmd();
  loop::Cmd startSceneAnalysis(const std::string& id, bool from_detail);
  loop::Cmd startCharacterAnalysis(const std::string& id, bool from_detail);
  loop::Cmd startLocationAnalysis(const std::string& id, bool from_detail);
  // A character or location start behind its gate: blocked with the reason
  // as the kind's error, or "analyzing" and the run.
  template <class A>
  loop::Cmd startGatedAnalysis(EntityStates<A>& states, bool& analyzing, base::Error& analyze_err,
                               const std::string& reason, const std::string& id, bool from_detail, loop::Cmd run);

  // Watching.
  void ensureProjectWatcher();
  loop::Cmd pollProjectWatchCmd() const;
  void stopProjectWatcher();
  std::vector<loop::Cmd> watchTriggerCmds();
  std::vector<loop::Cmd> storyRefreshCmds();
  loop::Cmd handleProjectWatchEvent(const ProjectWatchEventMsg& m);
  // The timer that ends the window of the last refresh, when a refresh is
  // owed, the watch runs and no such timer is outstanding; else none.
  loop::Cmd watchWindowEndCmd();
  // The owed refresh, once the window is over (an early timer is set
  // again for the rest of it); nothing for a timer of another generation.
  loop::Cmd handleWatchWindowEnd(const WatchWindowEndMsg& m);
  loop::Cmd handleStateDigestMsg(const StateDigestMsg& m);
  loop::Cmd handleSceneStatePollTick();

  // The detail pane.
  loop::Cmd openSelectedDetail();
  loop::Cmd openSourceDetail();
  loop::Cmd openSceneDetail();
  loop::Cmd openCharacterDetail();
  loop::Cmd openLocationDetail();
  void resetDetailPane();
  void beginDetail(std::string_view title, std::string_view kind, const std::string& id, bool meta_loading,
                   bool related_loading);
  loop::Cmd startDetailLoading(int count, std::string_view label);
  // Scrolls an open pane; false when the key is not a scroll key or no
  // pane is open.
  bool handleDetailScrollKey(const term::KeyMsg& key);
  void writeDetailLoadingHeader(std::string& out) const;
  void viewSceneDetail(std::string& out) const;
  void viewSourceDetail(std::string& out) const;
  void viewCharacterDetail(std::string& out) const;
  // The end of a character or location pane: its errors, related scenes
  // and hint.
  struct EntityTail {
    std::string_view what, label;  // "character", "Character"
    bool analyzing;
    const base::Error& analyze_err;
    std::string state_err;
    std::string_view state;
    std::string gate_reason;
  };
  void writeEntityTail(std::string& out, const EntityTail& tail) const;
  void clearDetailRecord();
  void viewLocationDetail(std::string& out) const;
  void updateBootLoading();
  // A failure record: "failed", the error text, one more failure, now.
  template <class A>
  void recordFailure(EntityStates<A>& states, const std::string& id, const base::Error& err);
  // The derived states with the gate read once by the caller.
  std::string_view characterProcessState(const std::string& id, bool gate_closed) const;
  std::string_view locationProcessState(const std::string& id, bool gate_closed) const;
  // Whether the open pane shows the entity id of section.
  bool paneShows(std::string_view section, const std::string& id) const;

  // Keys and selection.
  loop::Cmd handleKeyMsg(const term::KeyMsg& key);
  UIState uiSnapshot() const { return sel_.ui; }
  void applyUI(const UIState& state) { sel_.ui = state; }
  void dispatch(const UIAction& action) { applyUI(reduceUI(uiSnapshot(), action)); }
  void resetSelection();
  void moveSelection(int delta);
  void clampSelection();
  void moveNav(int delta);
  void move(int delta);
  loop::Cmd selectSection(std::string_view section, int index);
  loop::Cmd activateNavItem();
  loop::Cmd activateFocused();
  void clearDetail();
  loop::Cmd leaveOrCloseDetail();
  loop::Cmd ensureSectionLoadedCmd();
  loop::Cmd refreshCurrentSectionCmd();
  loop::Cmd refreshEverything();
  std::vector<domain::SceneSummary> scenesByIDs(const std::vector<std::string>& ids) const;
  void finishDetailLoadStep();
  // Re-renders the open pane.
  void refreshDetailContent();

  // Commands; each message names what its command was asked.
  loop::Cmd loadSummaryCmd() const;
  loop::Cmd loadScenesCmd() const;
  loop::Cmd loadCharactersCmd() const;
  loop::Cmd loadLocationsCmd() const;
  loop::Cmd loadGraphSummaryCmd() const;
  loop::Cmd loadSceneDetailCmd(const std::string& id) const;
  loop::Cmd loadSceneAnalysisCmd(const std::string& id) const;
  loop::Cmd loadCharacterAnalysisCmd(const std::string& id) const;
  loop::Cmd loadLocationAnalysisCmd(const std::string& id) const;
  loop::Cmd loadRelatedSceneIDsByCharacterCmd(const std::string& id, const std::string& name, int64_t expected) const;
  loop::Cmd loadRelatedSceneIDsByLocationCmd(const std::string& id, const std::string& name, int64_t expected) const;
  loop::Cmd loadRelatedScenesByCharacterNameCmd(const std::string& id, const std::string& name) const;
  loop::Cmd loadRelatedScenesByLocationNameCmd(const std::string& id, const std::string& name) const;
  loop::Cmd analyzeSceneCmd(const std::string& id) const;
  loop::Cmd analyzeCharacterCmd(const std::string& id) const;
  loop::Cmd analyzeLocationCmd(const std::string& id) const;
  loop::Cmd analyzeAllScenesCmd() const;
  loop::Cmd analyzeAllCharactersCmd() const;
  loop::Cmd analyzeAllLocationsCmd() const;
  loop::Cmd ingestGraphCmd() const;
  loop::Cmd loadAnalysisIndexCmd() const;
  loop::Cmd loadPackageStatusCmd() const;
  loop::Cmd loadSceneTextCmd(const std::string& id) const;
  loop::Cmd loadGraphRecordsCmd() const;
  loop::Cmd loadFountainCmd() const;
  loop::Cmd checkStateDigestCmd() const;
  static loop::Cmd sceneStatePollCmd();
  loop::Cmd graphLoadCmds();
  loop::Cmd refreshPipelineStatusCmd();
  loop::Cmd reloadSummaryCmd();

  std::chrono::system_clock::time_point now() const { return clock_(); }
  void writeGraphRecordsLine(std::string& out) const;
  std::vector<std::string> sectionAnalysisHelp() const;
  std::vector<std::string> sceneAnalysisHelp() const;
  std::vector<std::string> characterAnalysisHelp() const;
  std::vector<std::string> locationAnalysisHelp() const;

  app::ProjectServices& services_;
  const domain::Project project_;
  // The context the commands run under, ended by Stop.
  base::Context ctx_;
  base::CancelFunc cancel_;
  Clock clock_;
  WatcherFactory make_watcher_;
  std::unique_ptr<render::MarkdownRenderer> renderer_ = std::make_unique<render::MarkdownRenderer>();

  Selection sel_;
  PackageData data_;
  Pipeline pipeline_;
  Detail detail_;
  Runs runs_;
  EntityStates<domain::SceneAnalysis> scene_states_;
  EntityStates<domain::CharacterAnalysis> character_states_;
  EntityStates<domain::LocationAnalysis> location_states_;
  Boot boot_;
  Watch watch_;
};

template <class A>
void Model::recordFailure(EntityStates<A>& st, const std::string& id, const base::Error& err) {
  st.state[id] = std::string(kFailed);
  st.err[id] = err.message();
  ++st.retry_count[id];
  st.last_error[id] = now();
}

}  // namespace tui::project

#endif  // ZARNU_TUI_INTERNAL_VIEWS_PROJECT_PROJECT_H_
