/*
 * Takes a screenplay file and a title from the user, settles the target package and runs the
 * backend's import while showing its output. Update handles the messages that do not depend on the
 * step, then hands the rest to updateStep, which moves state_.step forward or back to the title.
 * Once execution starts, a worker command pushes lines into a shared ImportQueue and a chain of
 * poll commands, one at a time, turns them into messages for Update. The final event becomes the
 * result page. One context, made in the constructor, cancels the work on leaving, Stop or
 * destruction.
 */
#include "zarnu-tui/internal/views/import/importer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "base/encoding.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/homedir.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/cli/adapter.h"
#include "zarnu-tui/internal/domain/titles.h"
#include "zarnu-tui/internal/look/layout.h"
#include "zarnu-tui/internal/look/width.h"
#include "zarnu-tui/internal/look/wrap.h"
#include "zarnu-tui/internal/projects/discovery.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::importer {

// The import's events between its task and the wizard: lines, then one
// final event; at most capacity waiting.
class ImportQueue {
 public:
  // An output line while done is false; with done set it ends the import, and err tells failure
  // from success.
  struct Event {
    std::string line;
    bool done = false;
    base::Error err;
  };

  explicit ImportQueue(size_t capacity) : capacity_(capacity) {}

  // Waits for room; false when ctx ended first.
  bool Push(Event e, const base::Context& ctx) {
    std::unique_lock<std::mutex> hold(mu_);
    // Cancelling ctx does not signal room_, so the wait wakes every 20 ms to look at ctx again.
    // ctx is checked only while the queue is full; with room, a line is still queued after
    // cancellation.
    while (events_.size() >= capacity_) {
      if (ctx.Done()) return false;
      room_.wait_for(hold, std::chrono::milliseconds(20));
    }
    events_.push_back(std::move(e));
    ready_.notify_one();
    return true;
  }
  // The final event, whatever the room: it never waits.
  void Finish(Event e) {
    std::lock_guard<std::mutex> hold(mu_);
    // May go one past capacity_: waiting for room here could hang the worker when the wizard has
    // gone and nobody pops. Event and closed_ change under one lock, so a reader cannot see the
    // queue closed without its final event.
    events_.push_back(std::move(e));
    closed_ = true;
    ready_.notify_all();
  }
  // The next event, waiting for it; none once closed and empty.
  std::optional<Event> Pop() {
    std::unique_lock<std::mutex> hold(mu_);
    ready_.wait(hold, [&] { return !events_.empty() || closed_; });
    // Reached only when closed; events still waiting at closing time are handed out first.
    if (events_.empty()) return std::nullopt;
    Event e = std::move(events_.front());
    events_.pop_front();
    room_.notify_one();
    return e;
  }

 private:
  std::mutex mu_;
  std::condition_variable room_, ready_;
  std::deque<Event> events_;
  size_t capacity_;
  bool closed_ = false;
};

namespace {

constexpr std::array<std::string_view, 6> kExtensions = {".fountain", ".fdx", ".sbx", ".pdf", ".txt", ".md"};

constexpr char kRunningHelp[] = "c cancel  |  ctrl+l console  |  scroll with arrow keys";

// Guards the function behind pickerOverride(); callers take it before they touch the reference.
std::mutex pickerMu;
std::function<NativeSelection()>& pickerOverride() {
  // Allocated once and never freed, so no destructor runs at exit while a command might still use
  // it.
  static auto* picker = new std::function<NativeSelection()>();
  return *picker;
}

// Turns "%20" into the byte 32 (2 * 16 + 0), a space. Other bytes, "+" among them, pass unchanged.
// A "%" without two hex digits after it fails the whole text, and the error quotes up to three
// bytes from the "%".
base::Result<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    int hi = i + 2 < s.size() ? base::HexValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? base::HexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return base::Error::New(
          base::Sprintf("invalid URL escape %q", std::string(s.substr(i, std::min<size_t>(3, s.size() - i)))));
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own step passes the "%".
    i += 2;
  }
  return out;
}

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of UTF-8 text can be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string subtitle(std::string_view text) { return styles::MutedStyle.Render(text); }

}  // namespace

bool HasNativeFilePicker() {
#ifdef __APPLE__
  return true;
#else
  std::lock_guard<std::mutex> hold(pickerMu);
  return static_cast<bool>(pickerOverride());
#endif
}

NativeSelection SelectNativeFountainFile() {
  {
    std::lock_guard<std::mutex> hold(pickerMu);
    // The replacement runs with pickerMu held, so it must not call SetNativeFilePickerForTesting
    // itself.
    if (pickerOverride()) return pickerOverride()();
  }
  return NativeSelection{"", false, base::Error::New("native file picker is only implemented on macOS")};
}

void SetNativeFilePickerForTesting(std::function<NativeSelection()> picker) {
  std::lock_guard<std::mutex> hold(pickerMu);
  pickerOverride() = std::move(picker);
}

base::Result<std::string> NormalizeInputPath(std::string_view raw) {
  std::string text(base::TrimWhiteSpace(raw));
  // Blank input gives an empty path and no error; acceptSelectedFile relies on that to ask for a
  // path.
  if (text.empty()) return std::string();
  if (lower(text.substr(0, std::min<size_t>(7, text.size()))) == "file://") {
    std::string_view rest = std::string_view(text).substr(7);
    size_t slash = rest.find('/');
    std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Query and fragment are cut before decoding, so an escaped "%3F" or "%23" stays part of the
    // file name.
    path = path.substr(0, path.find_first_of("?#"));
    base::Result<std::string> decoded = percentDecode(path);
    if (!decoded.ok()) return base::Errorf("invalid file URL: %w", decoded.error());
    if (!decoded->empty()) text = *decoded;
  }
  // Only the user's own home is expanded; "~name/x" is kept as a plain relative path.
  if (text == "~" || text.rfind("~/", 0) == 0) {
    base::Result<std::string> home = base::homedir::Get();
    if (!home.ok()) return base::Errorf("failed to resolve home directory: %w", home.error());
    text = text == "~" ? *home : base::filepath::Join({*home, text.substr(2)});
  }
  return base::filepath::Clean(text);
}

std::vector<std::string> GenerateSuggestedNames(const std::string& projects_dir, const std::string& title) {
  std::vector<std::string> names;
  const std::string stem = domain::NormalizeProjectFilename(title);
  for (int i = 1; i <= 5; ++i) {
    std::string name = base::Sprintf("%s_%d", stem, i);
    // Taken numbers are skipped, not replaced: with _1 and _3 present the result is _2, _4 and _5.
    // With five taken it is empty, and the collision step offers just overwrite and back.
    if (!projects::IsTOLQ(base::filepath::Join({projects_dir, name + ".tolq"}))) names.push_back(name);
  }
  return names;
}

Model::Model(app::ImportServices& services, const messages::ImportStartOptions& options)
    : services_(services), spinner_(widgets::DotSpinner()), log_(80, 10), options_(options) {
  file_input_.SetPrompt("> ");
  file_input_.SetPlaceholder("path/to/screenplay.fountain|fdx|sbx|md");
  title_input_.SetPrompt("> ");
  title_input_.SetPlaceholder("My Screenplay");
  (void)file_input_.Focus();
  // This context lasts as long as the wizard. Once cancelled it stays so, which is why cancelling
  // goes together with leaving and a new visit needs a new Model.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

Model::~Model() { cancel_(); }

void Model::Stop() { cancel_(); }

// Asks the chooser from a command, so that Update does not wait for the answer. The flag stops "o"
// from asking twice and is cleared when NativeFileSelectedMsg arrives.
loop::Cmd Model::pickerCmd() {
  picker_in_flight_ = true;
  return loop::Cmd([] { return loop::Msg(NativeFileSelectedMsg{SelectNativeFountainFile()}); });
}

loop::Cmd Model::Init() {
  if (options_.open_native_file_picker) {
    // Cleared first, so another Init does not open the chooser again.
    options_.open_native_file_picker = false;
    return pickerCmd();
  }
  return file_input_.Blink();
}

loop::Cmd Model::leave() {
  cancel_();
  return loop::Cmd::Message(messages::ViewChangeMsg{"welcome", std::any()});
}

// Shared by the typed path and the chooser's answer. Checks run from cheap to costly: path form,
// extension, then the disk. A failed check sets input_error_ and keeps the step, so the user can
// correct the field.
loop::Cmd Model::acceptSelectedFile(const std::string& raw) {
  base::Result<std::string> path = NormalizeInputPath(raw);
  if (!path.ok()) {
    input_error_ = path.error().message();
    return loop::Cmd();
  }
  if (path->empty()) {
    input_error_ = "Please enter a file path";
    return loop::Cmd();
  }
  std::string ext = lower(base::filepath::Ext(*path));
  if (!base::OneOf(ext, kExtensions)) {
    input_error_ = base::Sprintf("Unsupported file type %q. Allowed: .fountain, .fdx, .sbx, .pdf, .txt, .md", ext);
    return loop::Cmd();
  }
  // stat follows symbolic links, so a link to a directory is refused like the directory, and a
  // dangling link counts as not found.
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) {
    input_error_ = "File not found: " + *path;
    return loop::Cmd();
  }
  if (S_ISDIR(st.st_mode)) {
    input_error_ = "Please select a file, not a directory: " + *path;
    return loop::Cmd();
  }
  // The field now shows the normalised path, for example with "~" expanded, matching what the
  // import will read.
  file_input_.SetValue(*path);
  state_.input_path = *path;
  state_.step = domain::ImportStep::kTitleInput;
  input_error_.clear();
  file_input_.Blur();
  return title_input_.Focus();
}

loop::Cmd Model::acceptTitle() {
  const std::string title = title_input_.Value();
  if (title.empty()) {
    input_error_ = "Please enter a project title";
    return loop::Cmd();
  }
  if (base::Error err = domain::ValidateTitle(title)) {
    input_error_ = err.message();
    return loop::Cmd();
  }
  // Stored before the next step is chosen, because backToTitle fills the field from it again.
  state_.title = title;
  input_error_.clear();
  title_input_.Blur();
  const std::string dir = services_.GetProjectsDir();
  state_.output_path = cli::ResolveTargetPath(dir, title);
  // An existing package leads to the collision choice; otherwise a plain confirmation follows. No
  // import starts from here directly.
  if (projects::IsTOLQ(state_.output_path)) {
    suggested_ = GenerateSuggestedNames(dir, title);
    std::vector<widgets::SelectOption> options = {{"Overwrite existing project", "overwrite"}};
    for (const std::string& s : suggested_) options.push_back({"Rename to: " + s, s});
    options.push_back({"Go back and change title", "back"});
    collision_.emplace("A project already exists at this path. Choose an action:", options, "overwrite");
    // The widget is created after the size message was handled, so it gets the known width here.
    if (width_ > 0) collision_->SetWidth(width_);
    state_.step = domain::ImportStep::kCollisionResolution;
    return loop::Cmd();
  }
  confirm_.emplace("Import to " + state_.output_path + "?", true);
  if (width_ > 0) confirm_->SetWidth(width_);
  state_.step = domain::ImportStep::kDestinationConfirmation;
  return loop::Cmd();
}

// Serves a refusal, an abort and the "back" choice. Dropping both widgets makes the next
// acceptTitle build its question anew from the current title.
loop::Cmd Model::backToTitle() {
  state_.step = domain::ImportStep::kTitleInput;
  title_input_.SetValue(state_.title);
  confirm_.reset();
  collision_.reset();
  return title_input_.Focus();
}

loop::Cmd Model::startImport() {
  state_.step = domain::ImportStep::kExecution;
  // Must exist before the first PollLineMsg is handled, since Update polls only when queue_ is
  // set. The worker and the polls share ownership, so the queue outlives the wizard if they do.
  queue_ = std::make_shared<ImportQueue>(100);
  return loop::Batch({spinner_.Tick(), executeImportCmd()});
}

loop::Cmd Model::executeImportCmd() {
  // The command captures copies and never the wizard, which may be destroyed while it runs. The
  // backend is a plain pointer and has to outlive the command.
  domain::Backend* backend = &services_.GetBackend();
  std::shared_ptr<ImportQueue> queue = queue_;
  base::Context ctx = ctx_;
  const std::string input = state_.input_path, output = state_.output_path;
  // The import runs as a command of its own, so that the end of a run waits
  // for it once Stop has cancelled it; its lines and its end reach the
  // wizard through the queue, which the first poll begins to read.
  loop::Cmd run([backend, queue, ctx, input, output] {
    // The missing tool is reported through the queue as well, so it reaches the result page by the
    // same path as a failed import.
    if (backend->GetCLIPath().empty()) {
      queue->Finish(ImportQueue::Event{"", true, base::Error::New("CLI adapter not available")});
      return loop::Msg();
    }
    base::Error err = backend->ParseScreenplay(ctx, input, output, [queue, ctx](const std::string& line) {
      if (!queue->Push(ImportQueue::Event{line, false, base::Error()}, ctx)) {
        // Push gave up because the context ended with the queue full; the error tells
        // ParseScreenplay so.
        return base::Error::New("import cancelled");
      }
      return base::Error();
    });
    queue->Finish(ImportQueue::Event{"", true, err});
    return loop::Msg();
  });
  return loop::Batch({run, loop::Cmd::Message(PollLineMsg{"Starting import..."})});
}

// Pop blocks until there is an event, so it runs in a command rather than in Update. One command
// delivers one event; the next is issued when Update handles the line, which keeps the lines in
// order.
loop::Cmd Model::pollCmd() const {
  std::shared_ptr<ImportQueue> queue = queue_;
  return loop::Cmd([queue] {
    std::optional<ImportQueue::Event> e = queue->Pop();
    // Finish queues its event as it closes, so this needs another Pop after the final event was
    // taken.
    if (!e) {
      return loop::Msg(messages::ImportCompleteMsg{domain::ImportStatus::kFailed,
                                                   base::Error::New("import channel closed unexpectedly")});
    }
    if (!e->done) return loop::Msg(PollLineMsg{e->line});
    return loop::Msg(
        messages::ImportCompleteMsg{e->err ? domain::ImportStatus::kFailed : domain::ImportStatus::kSuccess, e->err});
  });
}

loop::Cmd Model::Update(const loop::Msg& msg) {
  if (const auto* picked = std::any_cast<NativeFileSelectedMsg>(&msg)) {
    picker_in_flight_ = false;
    // The user may have typed a path and moved on while the chooser was open; a late answer must
    // not pull the wizard back.
    if (state_.step != domain::ImportStep::kFileSelection) return loop::Cmd();
    const NativeSelection& s = picked->selection;
    if (s.cancelled || s.err) {
      input_error_ = s.cancelled ? "File selection canceled" : s.err.message();
      return file_input_.Focus();
    }
    return acceptSelectedFile(s.path);
  }
  if (std::any_cast<widgets::SpinnerTickMsg>(&msg)) {
    // Outside execution the tick is dropped without a successor, which ends the spinner's chain.
    return state_.step == domain::ImportStep::kExecution ? spinner_.Update(msg) : loop::Cmd();
  }
  if (const auto* size = std::any_cast<loop::WindowSizeMsg>(&msg)) {
    width_ = size->width;
    height_ = size->height;
    if (width_ >= 72 && height_ >= 20) {
      // The log as wide as the text of its box, and as tall as the page
      // leaves it beside the title, the box's first lines and the help.
      const int help_rows = look::Height(look::WrapItems(kRunningHelp, "  |  ", width_ - 4));
      // At 72 x 20 the running help (54 columns) fits one row, so the log becomes 64 x 11.
      log_.SetSize(width_ - 8, height_ - 8 - help_rows);
    } else {
      log_.SetSize(std::max(width_ - 4, 10), std::max(height_ - 8, 3));
    }
    return loop::Cmd();
  }
  if (const auto* line = std::any_cast<PollLineMsg>(&msg)) {
    // Blank lines are left out of the log, yet the poll below must still go on or the import's end
    // would not be read.
    if (!line->line.empty()) {
      log_lines_.push_back(line->line);
      state_.logs.push_back(line->line);
      log_.SetContent(base::Join(log_lines_, "\n"));
      log_.GotoBottom();
    }
    return queue_ != nullptr ? pollCmd() : loop::Cmd();
  }
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) {
    // In these two steps "esc" belongs to the open widget, whose aborted state leads back to the
    // title instead of out of the wizard.
    if (key->name == "esc" && state_.step != domain::ImportStep::kDestinationConfirmation &&
        state_.step != domain::ImportStep::kCollisionResolution) {
      return leave();
    }
  }
  if (const auto* done = std::any_cast<messages::ImportCompleteMsg>(&msg)) {
    state_.status = done->status;
    state_.error = done->err;
    // No new poll is returned, so the chain stops with the final event.
    state_.step = domain::ImportStep::kResult;
    return loop::Cmd();
  }
  return updateStep(msg);
}

loop::Cmd Model::updateStep(const loop::Msg& msg) {
  const auto* key = std::any_cast<term::KeyMsg>(&msg);
  // Empty for messages that are not keys; they match no shortcut and go on to the step's widget.
  const std::string name = key != nullptr ? key->name : "";
  switch (state_.step) {
    case domain::ImportStep::kFileSelection:
      // Where the system has a file chooser "o" asks it; elsewhere "o" is a
      // letter of the path like any other.
      if (name == "o" && HasNativeFilePicker()) return picker_in_flight_ ? loop::Cmd() : pickerCmd();
      if (name == "enter") return acceptSelectedFile(file_input_.Value());
      return file_input_.Update(msg);
    case domain::ImportStep::kTitleInput:
      if (name == "enter") return acceptTitle();
      return title_input_.Update(msg);
    case domain::ImportStep::kDestinationConfirmation: {
      loop::Cmd cmd = confirm_->Update(msg);
      // Only a completed "yes" starts the import; "no" and an abort both go back to the title.
      if (confirm_->State() == widgets::FormState::kCompleted && confirm_->Value()) return startImport();
      if (confirm_->State() != widgets::FormState::kRunning) return backToTitle();
      return cmd;
    }
    case domain::ImportStep::kCollisionResolution: {
      loop::Cmd cmd = collision_->Update(msg);
      if (collision_->State() == widgets::FormState::kAborted) return backToTitle();
      if (collision_->State() != widgets::FormState::kCompleted) return cmd;
      // Copied, since backToTitle destroys the widget. Suggested names end in _1 to _5, so none
      // can be mistaken for "back" or "overwrite".
      const std::string choice = collision_->Value();
      if (choice == "back") return backToTitle();
      if (choice == "overwrite") {
        state_.overwrite_confirmed = true;
      } else {
        state_.output_path = base::filepath::Join({services_.GetProjectsDir(), choice + ".tolq"});
      }
      return startImport();
    }
    case domain::ImportStep::kExecution:
      // Leaves at once instead of waiting for the worker: leave cancels the context and shows the
      // welcome view.
      if (name == "c") return leave();
      return log_.Update(msg);
    case domain::ImportStep::kResult:
      if (name == "enter" || name == "o") return loop::Cmd::Message(messages::ViewChangeMsg{"welcome", std::any()});
      return loop::Cmd();
  }
  return loop::Cmd();
}

std::string Model::renderFrame(const std::string& sub, const std::string& body, const std::string& help) const {
  // The page is laid out for at least 72 x 20, even on a smaller window. The box is w - 6 wide and
  // the help wraps at w - 4, the figures Update's log size counts on.
  const int w = std::max(width_, 72);
  return look::Place(w, std::max(height_, 20),
                     look::JoinVertical({styles::TitleStyle.Render("Import Project"), sub,
                                         styles::BoxStyle.Width(w - 6).Render(body), styles::RenderHelp(help, w - 4)}));
}

std::string Model::View() {
  // Used by the two steps with a text field, the ones that set input_error_.
  auto withError = [&](std::string body) {
    if (!input_error_.empty()) body += "\n\n" + styles::ErrorStyle.Render(input_error_);
    return body;
  };
  const std::string titleLines = styles::MutedStyle.Render("Title:  " + state_.title) + "\n" +
                                 styles::MutedStyle.Render("Output: " + state_.output_path);
  switch (state_.step) {
    case domain::ImportStep::kFileSelection:
      return renderFrame(subtitle("Step 1 of 2: Select screenplay file"),
                         withError(styles::SubtitleStyle.Render("Enter screenplay path (.fountain, .fdx, .sbx, .md):") +
                                   "\n\n" + file_input_.View()),
                         HasNativeFilePicker()
                             ? "o browse native picker  |  enter confirm  |  ctrl+l console  |  esc cancel"
                             : "enter confirm  |  ctrl+l console  |  esc cancel");
    case domain::ImportStep::kTitleInput:
      return renderFrame(subtitle("Step 2 of 2: Name project"),
                         withError(styles::MutedStyle.Render("File: " + state_.input_path) + "\n\n" +
                                   styles::SubtitleStyle.Render("Enter project title:") + "\n\n" + title_input_.View()),
                         "enter confirm  |  ctrl+l console  |  esc cancel");
    case domain::ImportStep::kDestinationConfirmation:
      return renderFrame(subtitle("Confirm destination"), titleLines + "\n\n" + confirm_->View(),
                         "enter confirm  |  ctrl+l console  |  esc cancel");
    case domain::ImportStep::kCollisionResolution:
      return renderFrame(subtitle("Resolve name collision"), titleLines + "\n\n" + collision_->View(),
                         "enter select  |  ctrl+l console  |  esc cancel");
    case domain::ImportStep::kExecution:
      return renderFrame(subtitle("Import in progress"), spinner_.View() + " Running import...\n\n" + log_.View(),
                         kRunningHelp);
    case domain::ImportStep::kResult:
      if (state_.status == domain::ImportStatus::kSuccess) {
        return renderFrame(styles::SuccessStyle.Render("Import Successful"),
                           styles::SuccessStyle.Render("Project imported successfully!") + "\n\n" +
                               styles::MutedStyle.Render("Output: " + state_.output_path),
                           "enter return to projects  |  ctrl+l console");
      } else {
        std::string body = styles::ErrorStyle.Render("The import could not be completed.");
        if (state_.error) body += "\n\n" + styles::ErrorStyle.Render("Error: " + state_.error.message());
        return renderFrame(styles::ErrorStyle.Render("Import Failed"), body,
                           "enter return to projects  |  ctrl+l console");
      }
  }
  return "Unknown step";
}

}  // namespace tui::importer
