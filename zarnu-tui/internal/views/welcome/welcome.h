// The home screen (route "welcome"): the story packages of the projects
// folder in a filterable list, each with its parse and ingest state, counts
// and Git state, and the actions open (enter), create (c), delete (d, then
// y/enter or n/esc), settings (g) and refresh (r). Every key is swallowed
// while the loading page shows; while the filter is being typed keys go to
// the list. The listing and the deletion run as commands under a context of
// the screen's own. Used on the loop's thread.
#ifndef ZARNU_TUI_INTERNAL_VIEWS_WELCOME_WELCOME_H_
#define ZARNU_TUI_INTERNAL_VIEWS_WELCOME_WELCOME_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "zarnu-tui/internal/app/services.h"
#include "zarnu-tui/internal/loop/model.h"
#include "zarnu-tui/internal/widgets/list.h"
#include "zarnu-tui/internal/widgets/spinner.h"

namespace tui::welcome {

// A deletion's result.
struct ProjectDeletedMsg {
  std::string path;
  base::Error err;
};

// Removes the package folder at path with what it holds (a link itself,
// never what it points to): "project path is empty", "refusing to delete
// non-project path: <path>" (no ".tolq" extension), "project not found:
// ...", "project path is not a directory: <path>", "failed to delete
// project: ...".
base::Error DeleteProjectPath(const std::string& path);

// The status line of a project's row.
std::string StatusLine(const domain::Project& project);
// The Git line of a project's row; empty outside a repository.
std::string GitStatusLine(const domain::Project& project);

class Model : public loop::Model {
 public:
  explicit Model(app::WelcomeServices& services);
  ~Model() override;

  loop::Cmd Init() override;
  loop::Cmd Update(const loop::Msg& msg) override;
  std::string View() override;
  // Ends the project listing under way.
  void Stop() override;

  bool loading() const { return loading_; }
  const widgets::List& list() const { return list_; }

 private:
  loop::Cmd listCmd() const;
  loop::Cmd handleKey(const std::string& key, bool* handled);
  loop::Cmd handleDeleteConfirm(const std::string& key);
  void applyProjects(const std::vector<domain::Project>& projects, const base::Error& err);
  loop::Cmd applyDeletion(const ProjectDeletedMsg& msg);
  void setStatus(std::string text, bool error);

  app::WelcomeServices& services_;
  std::vector<domain::Project> projects_;
  widgets::List list_;
  widgets::Spinner spinner_;
  bool loading_ = true;
  base::Error last_error_;
  bool ready_ = false;
  int width_ = 0, height_ = 0;
  base::Context ctx_;
  base::CancelFunc cancel_;
  bool delete_confirm_ = false;
  domain::Project delete_target_;
  std::string deleting_path_;
  std::string status_;
  bool status_error_ = false;
};

}  // namespace tui::welcome

#endif  // ZARNU_TUI_INTERNAL_VIEWS_WELCOME_WELCOME_H_
