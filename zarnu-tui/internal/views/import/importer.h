// The import wizard (route "import"): the screenplay file (typed or pasted;
// where the system has a file chooser, "o" asks it), the project title, the target
// package (confirmed, or, when a package is already there, overwritten,
// renamed to one of up to five free names, or the title changed), then the
// import through the backend's ParseScreenplay with the tool's lines in a
// scrolling log, and a result page. "esc" leaves (cancelling a running
// import), "c" cancels a running import. A wizard lives for one visit.
//
// The import runs on a task of its own that feeds a queue of 100 events,
// which the wizard reads one poll command at a time; while the queue is full
// the task waits, but gives up as soon as the wizard's context is cancelled
// (the cancelled context also ends the tool), so no task waits on a queue
// nobody reads. Used on the loop's thread.
#ifndef ZARNU_TUI_INTERNAL_VIEWS_IMPORT_IMPORTER_H_
#define ZARNU_TUI_INTERNAL_VIEWS_IMPORT_IMPORTER_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tui/internal/app/services.h"
#include "zarnu-tui/internal/loop/model.h"
#include "zarnu-tui/internal/messages/messages.h"
#include "zarnu-tui/internal/widgets/confirm.h"
#include "zarnu-tui/internal/widgets/select.h"
#include "zarnu-tui/internal/widgets/spinner.h"
#include "zarnu-tui/internal/widgets/textinput.h"
#include "zarnu-tui/internal/widgets/viewport.h"

namespace tui::importer {

// What the file chooser answered.
struct NativeSelection {
  std::string path;
  bool cancelled = false;
  base::Error err;
};

// Whether the system has a file chooser: on macOS, or while a test has set
// one. Where it has one, "o" in the file step asks it and the help line
// offers it; elsewhere "o" is typed into the field like any other letter.
bool HasNativeFilePicker();

// The system's file chooser. It exists on macOS only; here it fails at once
// with "native file picker is only implemented on macOS" (the welcome
// screen's "c" still asks it, and shows that answer under the field).
NativeSelection SelectNativeFountainFile();

// Replaces the chooser (for tests), which makes HasNativeFilePicker true; an
// empty function puts the system's back.
void SetNativeFilePickerForTesting(std::function<NativeSelection()> picker);

// The path the text names: trimmed; a "file://" URL (scheme in any case,
// optional host, percent-decoded; "invalid file URL: ..." for a malformed
// escape) gives its path; "~" and "~/..." the home folder ("failed to
// resolve home directory: ..."); then cleaned lexically.
base::Result<std::string> NormalizeInputPath(std::string_view raw);

// The free names "<stem>_1" .. "<stem>_5" of the title in the projects
// folder (those whose package does not exist), in order.
std::vector<std::string> GenerateSuggestedNames(const std::string& projects_dir, const std::string& title);

// A line of the import's output.
struct PollLineMsg {
  std::string line;
};
// The chooser's answer.
struct NativeFileSelectedMsg {
  NativeSelection selection;
};

class ImportQueue;

class Model : public loop::Model {
 public:
  Model(app::ImportServices& services, const messages::ImportStartOptions& options);
  ~Model() override;

  loop::Cmd Init() override;
  loop::Cmd Update(const loop::Msg& msg) override;
  std::string View() override;
  // Ends the import under way, as leaving the wizard does.
  void Stop() override;

  const domain::ImportState& state() const { return state_; }
  const std::vector<std::string>& suggestedNames() const { return suggested_; }
  const std::string& inputError() const { return input_error_; }
  // The text of the file step's field.
  const std::string& fileValue() const { return file_input_.Value(); }

 private:
  loop::Cmd pickerCmd();
  loop::Cmd acceptSelectedFile(const std::string& raw);
  loop::Cmd acceptTitle();
  loop::Cmd backToTitle();
  loop::Cmd startImport();
  loop::Cmd executeImportCmd();
  loop::Cmd pollCmd() const;
  loop::Cmd leave();
  loop::Cmd updateStep(const loop::Msg& msg);
  std::string renderFrame(const std::string& subtitle, const std::string& body, const std::string& help) const;

  app::ImportServices& services_;
  domain::ImportState state_;
  widgets::TextInput file_input_, title_input_;
  std::string input_error_;
  std::optional<widgets::Confirm> confirm_;
  std::optional<widgets::Select> collision_;
  std::vector<std::string> suggested_;
  widgets::Spinner spinner_;
  widgets::Viewport log_;
  std::vector<std::string> log_lines_;
  std::shared_ptr<ImportQueue> queue_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  int width_ = 80, height_ = 24;
  messages::ImportStartOptions options_;
  bool picker_in_flight_ = false;
};

}  // namespace tui::importer

#endif  // ZARNU_TUI_INTERNAL_VIEWS_IMPORT_IMPORTER_H_
