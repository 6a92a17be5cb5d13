/*
 * Lists the projects, opens or deletes them, and leads to the import and settings screens. Init
 * and "r" start a listing command, whose ProjectsUpdatedMsg applyProjects turns into list rows. A
 * deletion goes in stages: "d" stores the target and opens a prompt, a yes returns the command
 * that removes the directory, and its ProjectDeletedMsg starts a new listing. loading_ ties these
 * together: while it is set, keys are swallowed, the spinner runs and View shows it in place of
 * the list.
 */
#include "zarnu-tui/internal/views/welcome/welcome.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/filepath.h"
#include "base/format.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/config/config.h"
#include "zarnu-tui/internal/look/layout.h"
#include "zarnu-tui/internal/messages/messages.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::welcome {

namespace {

constexpr char kHelp[] =
    "c create new project  |  d delete project  |  g settings  |  ctrl+l console  |  enter open project  |  r refresh  "
    "|  q quit";

std::string colored(look::Color c, std::string_view text) { return look::Style().Foreground(c).Render(text); }

// Any value other than the two known ones shows as unknown, in the error colour.
std::string statusValue(const std::string& value) {
  if (value == domain::kProjectComplete) return colored(styles::ColorSuccess, "complete");
  if (value == domain::kProjectIncomplete) return colored(styles::ColorMuted, "pending");
  return colored(styles::ColorError, "unknown");
}

// The result points into path and must not outlive it. "/a/b.tolq" gives "b.tolq", and a path
// without a slash comes back whole.
std::string_view lastElement(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Nothing is removed until the path has passed every check: not blank, the project extension,
// present on disk, and a directory. Each failure returns its own message, which applyDeletion
// shows as the status.
base::Error DeleteProjectPath(const std::string& path) {
  if (base::TrimWhiteSpace(path).empty()) return base::Error::New("project path is empty");
  if (base::filepath::Ext(path) != ".tolq") return base::Errorf("refusing to delete non-project path: %s", path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return base::Errorf("project not found: %w",
                        base::Error::New(base::Sprintf("stat %s: %s", path, std::strerror(errno))));
  }
  if (!S_ISDIR(st.st_mode)) return base::Errorf("project path is not a directory: %s", path);
  std::error_code ec;
  // The error_code form reports a failure without throwing. After an error, part of the directory
  // may already be gone.
  std::filesystem::remove_all(path, ec);
  if (ec) return base::Errorf("failed to delete project: %w", base::Error::New(ec.message()));
  return base::Error();
}

std::string StatusLine(const domain::Project& p) {
  return base::Sprintf("parsed:%s  ingested:%s  |  scenes:%d  chars:%d  locations:%d", statusValue(p.parsed),
                       statusValue(p.ingested), p.scene_count, p.character_count, p.location_count);
}

// Builds the parts from left to right and joins them with two spaces. With an upstream, 3 changed
// files, 2 commits ahead and 10 added, it reads "3 files  ahead 2  +10"; counts of zero are left
// out, except that no changed files reads "no changes". Without a repository it is empty, and
// applyProjects then adds no second line.
std::string GitStatusLine(const domain::Project& p) {
  if (!p.git_repo) return "";
  std::vector<std::string> parts;
  parts.push_back(styles::MutedStyle.Render(p.git_changed_files == 1 ? std::string("1 file")
                                            : p.git_changed_files == 0
                                                ? std::string("no changes")
                                                : base::Sprintf("%d files", p.git_changed_files)));
  // Without a remote the ahead and behind counts are not looked at.
  if (!p.git_has_remote) {
    parts.push_back(styles::MutedStyle.Render("local-only"));
  } else if (p.git_has_upstream) {
    std::vector<std::string> remote;
    if (p.git_ahead_count > 0)
      remote.push_back(colored(styles::ColorSuccess, base::Sprintf("ahead %d", p.git_ahead_count)));
    if (p.git_behind_count > 0)
      remote.push_back(colored(styles::ColorError, base::Sprintf("behind %d", p.git_behind_count)));
    if (remote.empty()) remote.push_back(styles::MutedStyle.Render("synced"));
    parts.insert(parts.end(), remote.begin(), remote.end());
  } else {
    parts.push_back(styles::MutedStyle.Render("no-upstream"));
  }
  if (p.git_added_count > 0) parts.push_back(colored(styles::ColorSuccess, base::Sprintf("+%d", p.git_added_count)));
  if (p.git_deleted_count > 0) parts.push_back(colored(styles::ColorError, base::Sprintf("-%d", p.git_deleted_count)));
  std::string line;
  for (const std::string& part : parts) line += (line.empty() ? "" : "  ") + part;
  return line;
}

Model::Model(app::WelcomeServices& services)
    : services_(services),
      list_(20, 8),
      spinner_(widgets::DotSpinner().WithStyle(look::Style().Foreground(styles::ColorPrimary))) {
  list_.SetDelegate(3, 0);
  list_.SetTitle("Projects");
  list_.Styles().title = styles::TitleStyle;
  list_.Styles().empty = styles::MutedStyle;
  // These entries are only help text; the keys themselves act in handleKey, so the two have to be
  // changed together.
  list_.SetExtraHelp({{"c", "create"}, {"d", "delete"}, {"g", "settings"}, {"r", "refresh"}});
  auto [ctx, cancel] = base::WithCancel(base::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

// Ends a listing still under way when the model goes without a Stop. After a Stop this is a second
// call, which cancel_ has to accept.
Model::~Model() { cancel_(); }

void Model::Stop() { cancel_(); }

// The command captures the services pointer and a copy of the context, not the model, so it does
// not depend on the model's lifetime; the services must outlive it. A failure travels inside the
// message, next to an empty project list.
loop::Cmd Model::listCmd() const {
  app::WelcomeServices* services = &services_;
  base::Context ctx = ctx_;
  return loop::Cmd([services, ctx] {
    base::Result<std::vector<domain::Project>> projects = services->GetProjects(ctx);
    if (!projects.ok()) {
      return loop::Msg(
          messages::ProjectsUpdatedMsg{{}, base::Errorf("failed to discover projects: %w", projects.error())});
    }
    return loop::Msg(messages::ProjectsUpdatedMsg{std::move(*projects), base::Error()});
  });
}

loop::Cmd Model::Init() { return loop::Batch({spinner_.Tick(), listCmd()}); }

void Model::setStatus(std::string text, bool error) {
  status_ = std::move(text);
  status_error_ = error;
}

void Model::applyProjects(const std::vector<domain::Project>& projects, const base::Error& err) {
  loading_ = false;
  // A deletion is reported only once a listing has succeeded. If that listing fails,
  // deleting_path_ stays set and the next successful one reports it. The text is built before the
  // path is cleared, since lastElement points into it.
  if (!deleting_path_.empty() && !err) {
    setStatus("Deleted project: " + std::string(lastElement(deleting_path_)), false);
    deleting_path_.clear();
  }
  // On an error the earlier projects and rows stay as they were, while View shows the error.
  if (err) {
    last_error_ = err;
    return;
  }
  projects_ = projects;
  last_error_ = base::Error();
  std::vector<widgets::ListItem> items;
  for (const domain::Project& p : projects_) {
    std::string description = StatusLine(p);
    std::string git = GitStatusLine(p);
    if (!git.empty()) description += "\n" + git;
    // handleKey uses the list's index on projects_, so there must be one item per project, in the
    // same order.
    items.push_back({p.title, description, p.title});
  }
  list_.SetItems(std::move(items));
  list_.SetTitle(base::Sprintf("Projects (%d)", projects_.size()));
}

// A failed deletion ends here with its message as the status and no new listing. After a success
// the rows are out of date, so the projects are listed again.
loop::Cmd Model::applyDeletion(const ProjectDeletedMsg& msg) {
  if (msg.err) {
    loading_ = false;
    deleting_path_.clear();
    setStatus(msg.err.message(), true);
    return loop::Cmd();
  }
  deleting_path_ = msg.path;
  loading_ = true;
  last_error_ = base::Error();
  return loop::Batch({spinner_.Tick(), listCmd()});
}

// Keys other than these four are ignored, and the prompt stays open.
loop::Cmd Model::handleDeleteConfirm(const std::string& key) {
  if (key == "n" || key == "esc") {
    delete_confirm_ = false;
    setStatus("Delete cancelled", false);
  } else if (key == "y" || key == "enter") {
    delete_confirm_ = false;
    setStatus("", false);
    // The command gets its own copy of the path, so a later change of delete_target_ cannot
    // redirect a deletion under way.
    std::string path = delete_target_.path;
    return loop::Cmd([path] { return loop::Msg(ProjectDeletedMsg{path, DeleteProjectPath(path)}); });
  }
  return loop::Cmd();
}

// handled tells Update what to do next: true returns the command at once, false lets the list see
// the key as well. While loading, a key counts as handled and does nothing.
loop::Cmd Model::handleKey(const std::string& key, bool* handled) {
  *handled = true;
  if (loading_) return loop::Cmd();
  if (delete_confirm_) return handleDeleteConfirm(key);
  *handled = false;
  // While a filter is being typed the letters belong to it, so "c", "d", "g" and "r" must reach
  // the list and not act here.
  if (list_.Filtering()) return loop::Cmd();
  const int index = list_.Index();
  if (key == "enter") {
    if (index < 0) return loop::Cmd();
    *handled = true;
    return loop::Cmd::Message(messages::ViewChangeMsg{"project", projects_[static_cast<size_t>(index)]});
  }
  *handled = true;
  if (key == "c") return loop::Cmd::Message(messages::ViewChangeMsg{"import", messages::ImportStartOptions{true}});
  if (key == "d") {
    if (index >= 0) {
      // A copy of the project, so the title in the prompt and the path deleted belong together
      // even if projects_ is replaced meanwhile.
      delete_target_ = projects_[static_cast<size_t>(index)];
      delete_confirm_ = true;
    }
    return loop::Cmd();
  }
  if (key == "g") return loop::Cmd::Message(messages::ViewChangeMsg{"settings", std::any()});
  if (key == "r") {
    loading_ = true;
    last_error_ = base::Error();
    setStatus("", false);
    return loop::Batch({spinner_.Tick(), listCmd()});
  }
  *handled = false;
  return loop::Cmd();
}

loop::Cmd Model::Update(const loop::Msg& msg) {
  if (const auto* deleted = std::any_cast<ProjectDeletedMsg>(&msg)) return applyDeletion(*deleted);
  // Once loading ends, ticks no longer reach the spinner, so it is not asked for another and the
  // animation stops.
  if (std::any_cast<widgets::SpinnerTickMsg>(&msg) && loading_) return spinner_.Update(msg);
  std::vector<loop::Cmd> cmds;
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) {
    bool handled = false;
    loop::Cmd cmd = handleKey(key->name, &handled);
    if (handled) return cmd;
  } else if (const auto* size = std::any_cast<loop::WindowSizeMsg>(&msg)) {
    width_ = size->width;
    height_ = size->height;
    // In a window of 100 by 30 the list gets 96 by 22; small windows stop at 20 by 8.
    list_.SetSize(std::max(width_ - 4, 20), std::max(height_ - 8, 8));
    ready_ = true;
  } else if (const auto* updated = std::any_cast<messages::ProjectsUpdatedMsg>(&msg)) {
    applyProjects(updated->projects, updated->err);
  }
  // loading_ is read after the handling above, so the message that ends a loading also reaches the
  // list, now holding the new rows.
  if (!loading_) cmds.push_back(list_.Update(msg));
  return loop::Batch(std::move(cmds));
}

std::string Model::View() {
  if (!ready_) return "";
  // Loading is tested before the error, so a retry shows the spinner.
  if (loading_) {
    std::string box =
        styles::BoxStyle.Width(std::max(width_ - 4, 24)).Render(spinner_.View() + " Discovering projects...");
    return look::Place(width_, height_, look::JoinVertical({styles::TitleStyle.Render("Zarnu TUI"), box}));
  }
  if (last_error_) {
    return base::Sprintf("\n  %s\n\n  %s\n", styles::ErrorStyle.Render("Error: " + last_error_.message()),
                         styles::MutedStyle.Render("Press r to retry"));
  }
  std::string status = status_.empty() ? "" : (status_error_ ? styles::ErrorStyle : styles::MutedStyle).Render(status_);
  // The open prompt takes the place of the help line, since the usual keys do not act until it is
  // answered.
  std::string help = delete_confirm_ ? "Delete '" + delete_target_.title + "'? y confirm  |  n cancel" : kHelp;
  std::string list = list_.View();
  return look::Place(
      width_, height_,
      look::JoinVertical({styles::TitleStyle.Render("Zarnu Projects"),
                          styles::MutedStyle.Render("Open an existing project or create one from a screenplay file."),
                          styles::MutedStyle.Render("Active AI: " + config::ActiveAIConfigLabel(services_.GetConfig())),
                          status, list, styles::RenderHelp(help, width_)}));
}

}  // namespace tui::welcome
