/*
 * Runs the first-run screen as a small state machine over messages. Init asks for the inference
 * state; if one arrives, the question is shown and takes the keys, otherwise the tour does. Calls
 * to the services happen inside commands, which hold a pointer to the services and copied values
 * but never the model, and their results come back as messages for Update to apply. The end of the
 * tour and a skip from either part both go through saveAndComplete, and the view changes only once
 * that has reported no error.
 */
#include "zarnu-tui/internal/views/onboarding/onboarding.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "base/format.h"
#include "zarnu-tui/internal/look/layout.h"
#include "zarnu-tui/internal/look/wrap.h"
#include "zarnu-tui/internal/messages/messages.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::onboarding {

namespace {

// value is what is sent as the preference and compared with the one that arrives; the other two
// are only drawn.
struct Answer {
  const char* value;
  const char* label;
  const char* description;
};

// choice_ indexes this table, and its order is the order on the screen. The first entry is also
// the one chosen when the wanted value matches none.
constexpr std::array<Answer, 3> kAnswers = {{
    {"cloud", "In the cloud",
     "Use services like OpenAI, Anthropic or OpenRouter with your account. Nothing to install. Quickest to start."},
    {"local", "On this Mac",
     "Run models on your own computer. Private and free to run. Needs downloads and setup, and works best on Apple "
     "Silicon."},
    {"hybrid", "Both", "Use the cloud for some things and this Mac for others."},
}};

struct Page {
  const char* title;
  const char* body;
};

// step_ indexes this table. A page added here needs a name in StepName too, where the range check
// goes by the length of this table and not by that of the names.
constexpr std::array<Page, 5> kPages = {{
    {"Welcome to Zarnu TUI",
     "Zarnu Machine is a screenplay analysis platform. It parses screenplay files, builds a knowledge graph of "
     "scenes, characters, and locations, then uses AI to generate deep narrative analysis.\n\nThis quick tour will "
     "show you how to get started."},
    {"Creating a Project",
     "A project starts with a screenplay file (.fountain, .fdx, .sbx, .pdf, or .txt).\n\n1. From the project list, "
     "press 'c' to create a new project\n2. Select or enter the path to your screenplay file\n3. Give your project a "
     "title\n4. Zarnu will create a .tolq project directory\n\nProjects are stored in your configured projects "
     "directory."},
    {"Parse \u2192 Ingest \u2192 Analyze",
     "Once a project is created, the analysis pipeline has three stages:\n\n\u2022 Parse \u2014 extracts scenes, "
     "characters, and locations from the screenplay\n\u2022 Ingest \u2014 builds a knowledge graph connecting all "
     "entities\n\u2022 Analyze \u2014 uses AI to generate narrative insights for each entity."},
    {"Exploring Your Project",
     "After analysis, you can explore:\n\n\u2022 Scene details \u2014 summary, pacing, emotional tone, "
     "themes\n\u2022 Character profiles \u2014 arc, dialogue voice, relationships\n\u2022 Location analysis \u2014 "
     "atmosphere, narrative role, symbols\n\u2022 Console \u2014 activity log and operation history "
     "(Ctrl+L)\n\nPress 'g' from the project list to configure AI provider settings."},
    {"You're Ready!",
     "Press Enter to start exploring your projects.\n\nYou can always access settings with 'g' and the console with "
     "Ctrl+L."},
}};

// Cast to int so that it compares with step_ without mixing signs: five pages give 4.
constexpr int kLastStep = static_cast<int>(kPages.size()) - 1;

}  // namespace

std::string StepName(int step) {
  static const std::array<const char*, 5> kNames = {"Welcome", "Project", "Workflow", "Features", "Complete"};
  // Checked before the cast below, which would turn a negative step into a huge index.
  if (step < 0 || step > kLastStep) return base::Sprintf("Unknown(%d)", step);
  return kNames[static_cast<size_t>(step)];
}

Model::Model(app::OnboardingServices& services) : services_(services) {
  // Init's read is the one user of this context; the saves take the background context, so Stop
  // does not reach them.
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
}

void Model::Stop() { cancel_(); }

loop::Cmd Model::Init() {
  app::OnboardingServices* services = &services_;
  // The command takes its own copy of the context and a plain pointer to the services, so it
  // touches no field of the model while it runs; the services have to outlive it.
  return loop::Cmd([services, ctx = ctx_] {
    base::Result<std::optional<domain::Inference>> inference = services->Inference(ctx);
    // A failed read is passed on as no state at all, so the user gets the tour rather than an
    // error.
    return loop::Msg(InferenceLoadedMsg{inference.ok() ? *inference : std::nullopt});
  });
}

// MarkWelcomed decides the way: an error is reported as it is, true means that the welcome is
// recorded and the file is left alone, and false falls back to the config file.
loop::Cmd Model::saveAndComplete() {
  app::OnboardingServices* services = &services_;
  return loop::Cmd([services] {
    base::Context ctx = base::Background();
    base::Result<bool> welcomed = services->MarkWelcomed(ctx);
    if (!welcomed.ok()) return loop::Msg(SaveCompletedMsg{welcomed.error()});
    if (*welcomed) return loop::Msg(SaveCompletedMsg{});
    // Read inside the command, just before the save, so that the one flag is changed on the config
    // as it is then and the other settings are written back with it.
    domain::Config config = services->GetConfig();
    config.onboarding_complete = true;
    return loop::Msg(SaveCompletedMsg{services->SaveConfig(ctx, &config)});
  });
}

loop::Cmd Model::Update(const loop::Msg& msg) {
  if (const auto* size = std::any_cast<loop::WindowSizeMsg>(&msg)) {
    width_ = size->width;
    height_ = size->height;
    ready_ = true;
    return loop::Cmd();
  }
  if (const auto* loaded = std::any_cast<InferenceLoadedMsg>(&msg)) {
    // asking_ stays false, so keys go on reaching the tour.
    if (!loaded->inference) return loop::Cmd();
    inference_ = loaded->inference;
    asking_ = true;
    // A saved preference goes before the suggestion: "local" saved and "cloud" suggested selects
    // index 1.
    const std::string& wanted = inference_->preference.empty() ? inference_->suggested : inference_->preference;
    // Reset before the search, so a value that is not in the table selects the first answer and
    // not a stale one.
    choice_ = 0;
    for (size_t i = 0; i < kAnswers.size(); ++i) {
      if (wanted == kAnswers[i].value) choice_ = static_cast<int>(i);
    }
    return loop::Cmd();
  }
  if (const auto* saved = std::any_cast<PreferenceSavedMsg>(&msg)) {
    // Cleared on failure as well, or updateQuestion would go on ignoring every key and the user
    // could not try again.
    saving_ = false;
    if (saved->err) {
      refusal_ = saved->err.message();
    } else {
      refusal_.clear();
      // The tour opens at step_, which is 0 unless keys moved it before the inference state
      // arrived.
      asking_ = false;
    }
    return loop::Cmd();
  }
  if (const auto* done = std::any_cast<SaveCompletedMsg>(&msg)) {
    if (done->err) {
      // The screen stays where it is and shows the error; Enter on the last page, or S before it,
      // runs the save again.
      save_err_ = done->err;
      return loop::Cmd();
    }
    return loop::Cmd::Message(messages::ViewChangeMsg{"welcome", std::any()});
  }
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) {
    return asking_ ? updateQuestion(key->name) : updateTour(key->name);
  }
  return loop::Cmd();
}

loop::Cmd Model::updateQuestion(const std::string& key) {
  // No key counts while a preference is on its way, so the choice on the screen stays the one that
  // was sent and it is not sent twice.
  if (saving_) return loop::Cmd();
  if (key == "up" || key == "k") {
    if (choice_ > 0) --choice_;
  } else if (key == "down" || key == "j") {
    // The selection stops at both ends and does not wrap: at index 2, 2 + 1 < 3 fails and it
    // stays.
    if (choice_ + 1 < static_cast<int>(kAnswers.size())) ++choice_;
  } else if (key == "w") {
    show_reasons_ = !show_reasons_;
  } else if (key == "s") {
    // Skipping sends no preference and passes over the tour as well.
    return saveAndComplete();
  } else if (key == "enter") {
    // Set here and not in the command, so the very next key already finds it.
    saving_ = true;
    app::OnboardingServices* services = &services_;
    std::string value = kAnswers[static_cast<size_t>(choice_)].value;
    return loop::Cmd([services, value] {
      return loop::Msg(PreferenceSavedMsg{services->SetInferencePreference(base::Background(), value)});
    });
  }
  return loop::Cmd();
}

loop::Cmd Model::updateTour(const std::string& key) {
  if (key == "enter" || key == "right" || key == "n") {
    if (step_ == kLastStep) return saveAndComplete();
    ++step_;
  } else if (key == "left" || key == "p") {
    // Going back takes the error away, even on the first page, where the step itself does not
    // change.
    save_err_ = base::Error();
    if (step_ > 0) --step_;
  } else if (key == "s") {
    return saveAndComplete();
  }
  return loop::Cmd();
}

// The width has a floor of 20 columns: a window of 100 gives 98, one of 15 still gives 20.
look::Style Model::frame() const {
  // Long lines wrap inside the window rather than run past its edge.
  return styles::BoxStyle.Width(std::max(width_ - 2, 20));
}

std::string Model::viewQuestion() const {
  std::vector<std::string> lines = {styles::TitleStyle.Render("How do you want to run AI?"),
                                    styles::MutedStyle.Render("You can change this any time."), ""};
  for (size_t i = 0; i < kAnswers.size(); ++i) {
    lines.push_back(std::string(static_cast<int>(i) == choice_ ? "(\u2022)" : "( )") + " " + kAnswers[i].label);
    // Wrapped here rather than left to the box, so that each continuation line gets the indent
    // too. At a width of 100 the text has 90 columns.
    for (const std::string& part : look::WrapLines(kAnswers[i].description, std::max(width_ - 10, 20))) {
      lines.push_back("    " + styles::MutedStyle.Render(part));
    }
  }
  // Read without a check: Update fills inference_ before it sets asking_, and View comes here only
  // while asking_ is set.
  const std::vector<std::string>& because = inference_->because;
  if (!because.empty()) {
    std::string line = "Suggested because " + because[0];
    // Three reasons read "Suggested because <first>, and 2 more."; a single one gets no count.
    if (because.size() >= 2) line += base::Sprintf(", and %d more", because.size() - 1);
    lines.push_back("");
    lines.push_back(styles::MutedStyle.Render(line + "."));
  }
  if (show_reasons_) {
    for (const std::string& reason : because) lines.push_back(styles::MutedStyle.Render("  \u2022 " + reason));
  }
  // This comes from a refused preference and the error below from a failed skip, so both can be on
  // the screen together.
  if (!refusal_.empty()) {
    lines.push_back("");
    lines.push_back(styles::ErrorStyle.Render("zarnud did not save that: " + refusal_));
  }
  if (save_err_) {
    lines.push_back("");
    lines.push_back(styles::ErrorStyle.Render("Could not save: " + save_err_.message()));
  }
  // The views point into lines, which must not change or go away until they are joined.
  std::vector<std::string_view> views(lines.begin(), lines.end());
  std::string box = frame().Render(look::JoinVertical(views));
  // Saving comes first, since no key works then; W is offered only when there are reasons to show.
  std::string help = saving_           ? "Saving\u2026"
                     : because.empty() ? "\u2191/\u2193 choose \u2022 Enter continue \u2022 S skip"
                                       : "\u2191/\u2193 choose \u2022 Enter continue \u2022 W why \u2022 S skip";
  return look::JoinVertical({box, styles::HelpStyle.Render(help)});
}

std::string Model::viewTour() const {
  // updateTour keeps step_ between 0 and kLastStep, so the index needs no check.
  const Page& page = kPages[static_cast<size_t>(step_)];
  std::string body = styles::MutedStyle.Render(page.body);
  if (save_err_) body += "\n" + styles::ErrorStyle.Render("Could not save: " + save_err_.message());
  std::string box = frame().Render(look::JoinVertical({styles::TitleStyle.Render(page.title), body}));
  std::string keys = step_ != kLastStep ? "Enter next \u2022 P previous \u2022 S skip tour"
                     : save_err_        ? "Enter retry \u2022 P previous"
                                        : "Enter finish";
  std::string progress = styles::MutedStyle.Render(base::Sprintf("\u2014 %d / %d \u2014", step_ + 1, kPages.size()));
  return look::JoinVertical({box, styles::HelpStyle.Render(progress + "  " + keys)});
}

std::string Model::View() {
  // The layout depends on the window's width, so nothing is drawn until a size has arrived.
  if (!ready_) return "";
  return asking_ ? viewQuestion() : viewTour();
}

}  // namespace tui::onboarding
