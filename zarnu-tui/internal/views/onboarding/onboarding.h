// The first-run screen (route "onboarding"): when the daemon answers, the
// question how AI work should run (in the cloud, on this machine or both),
// saved in the daemon's settings; then a five-page tour; at its end, or on
// "s", the welcome is recorded (in the daemon, or in config.json without
// one) and the project list follows. Used on the loop's thread; the daemon
// and the file are reached from commands.
#ifndef ZARNU_TUI_INTERNAL_VIEWS_ONBOARDING_ONBOARDING_H_
#define ZARNU_TUI_INTERNAL_VIEWS_ONBOARDING_ONBOARDING_H_

#include <optional>
#include <string>

#include "base/context.h"
#include "zarnu-tui/internal/app/services.h"
#include "zarnu-tui/internal/look/style.h"
#include "zarnu-tui/internal/loop/model.h"

namespace tui::onboarding {

// "Welcome", "Project", "Workflow", "Features", "Complete"; "Unknown(<n>)".
std::string StepName(int step);

// The daemon's inference state arrived (none without a daemon).
struct InferenceLoadedMsg {
  std::optional<domain::Inference> inference;
};
// The chosen preference was sent.
struct PreferenceSavedMsg {
  base::Error err;
};
// The welcome was recorded.
struct SaveCompletedMsg {
  base::Error err;
};

class Model : public loop::Model {
 public:
  explicit Model(app::OnboardingServices& services);

  loop::Cmd Init() override;
  loop::Cmd Update(const loop::Msg& msg) override;
  std::string View() override;
  // Ends the read of the daemon's inference state under way; a save goes
  // on.
  void Stop() override;

  int step() const { return step_; }
  bool asking() const { return asking_; }

 private:
  loop::Cmd saveAndComplete();
  loop::Cmd updateQuestion(const std::string& key);
  loop::Cmd updateTour(const std::string& key);
  std::string viewQuestion() const;
  std::string viewTour() const;
  look::Style frame() const;

  app::OnboardingServices& services_;
  // The context of the reads, ended by Stop.
  base::Context ctx_;
  base::CancelFunc cancel_;
  int step_ = 0;
  int width_ = 0, height_ = 0;
  bool ready_ = false;
  base::Error save_err_;
  std::optional<domain::Inference> inference_;
  bool asking_ = false;
  int choice_ = 0;
  bool show_reasons_ = false;
  bool saving_ = false;
  std::string refusal_;
};

}  // namespace tui::onboarding

#endif  // ZARNU_TUI_INTERNAL_VIEWS_ONBOARDING_ONBOARDING_H_
