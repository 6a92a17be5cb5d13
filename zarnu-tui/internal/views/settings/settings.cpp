/*
 * Draws the provider and model settings screen and turns its keys into saves and background
 * checks. The constructor seeds the chosen provider, the override text and the selected row from
 * the configuration; after that, messages passed to Update change them. Work that may block, the
 * write of the configuration and the run of ollama, is returned as a command, and its result comes
 * back to Update as a message whose outcome View renders. View returns an empty string until a
 * window size has arrived.
 */
#include "zarnu-tui/internal/views/settings/settings.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <tuple>

#include "base/child.h"
#include "base/format.h"
#include "base/lookpath.h"
#include "base/utf8.h"
#include "zarnu-tui/internal/config/config.h"
#include "zarnu-tui/internal/look/layout.h"
#include "zarnu-tui/internal/messages/messages.h"
#include "zarnu-tui/internal/styles/styles.h"
#include "zarnu-tui/internal/term/keys.h"

namespace tui::settings {

namespace {

struct ProviderRow {
  const char* id;
  const char* description;
};

// Rows appear in this order. The id is also what gets saved as the provider, and KeyVariable and
// KeyInfo compare against it, so a renamed id has to change there too.
constexpr std::array<ProviderRow, 13> kProviders = {{
    {"ollama", "Local models via Ollama"},
    {"lmstudio", "Local models via LM Studio"},
    {"voicebox", "Local voice synthesis via Voicebox"},
    {"openai", "OpenAI API (text, image, voice)"},
    {"anthropic", "Anthropic API (text, chat)"},
    {"mistral", "Mistral AI API (text, chat)"},
    {"groq", "Groq API (text, voice)"},
    {"gemini", "Google Gemini API (text, image)"},
    {"elevenlabs", "ElevenLabs API (voice)"},
    {"polly", "Amazon Polly API (voice)"},
    {"suno", "Suno API (voice, music)"},
    {"nanobanana", "NanoBanana API (image)"},
    {"mock", "Mock provider for testing"},
}};

constexpr char kHelp[] =
    "\u2191\u2193 pick provider  |  tab switch  |  enter save  |  s save  |  ctrl+l console  |  b/esc back";

std::string trimmed(std::string_view s) { return std::string(base::TrimWhiteSpace(s)); }

}  // namespace

// The match is exact: "openai" finds its variable, "OpenAI" gives "". Four ids of kProviders have
// no entry here (ollama, lmstudio, voicebox and mock), and KeyInfo words those cases itself.
std::string KeyVariable(const std::string& provider) {
  static const std::array<std::pair<const char*, const char*>, 9> kKeys = {{
      {"openai", "OPENAI_API_KEY"},
      {"mistral", "MISTRAL_API_KEY"},
      {"anthropic", "ANTHROPIC_API_KEY"},
      {"groq", "GROQ_API_KEY"},
      {"gemini", "GEMINI_API_KEY"},
      {"elevenlabs", "ELEVENLABS_API_KEY"},
      {"polly", "AWS_ACCESS_KEY_ID"},
      {"suno", "SUNO_API_KEY"},
      {"nanobanana", "NANOBANANA_API_KEY"},
  }};
  for (const auto& [id, variable] : kKeys) {
    if (provider == id) return variable;
  }
  return "";
}

OllamaStatusMsg CheckOllama(const base::Context& ctx) {
  base::Result<std::string> program = base::LookPath("ollama");
  if (!program.ok() || program->empty()) return OllamaStatusMsg{};
  base::ChildSpec spec;
  spec.argv = {*program, "list"};
  spec.merge_stderr = true;
  base::ChildRun run;
  if (base::RunChild(ctx, spec, &run)) {
    // installed stays true here, so KeyInfo still says yes for the program and puts this error in
    // the model half of its line.
    return OllamaStatusMsg{true, false, base::Error::New("failed to run `ollama list`")};
  }
  std::string lower = run.out;
  // The lambda takes an unsigned char because tolower is undefined for negative char values.
  // "Qwen3:8b" becomes "qwen3:8b" and so matches.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return OllamaStatusMsg{true, lower.find("qwen3") != std::string::npos, base::Error()};
}

// The list starts at 28 by 10 until resize sizes it from the window. The field is filled with the
// configured override, so a save without edits writes the same model back, trimmed.
Model::Model(app::SettingsServices& services) : services_(services), list_(28, 10) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  list_.SetTitle("Providers");
  list_.Styles().title = styles::TitleStyle;
  list_.SetShowStatusBar(false);
  list_.SetShowHelp(false);
  list_.SetFilteringEnabled(false);
  input_.SetPrompt("> ");
  input_.SetPlaceholder("Optional model override");
  config_ = services_.GetConfig();
  provider_ = trimmed(config_->provider);
  if (provider_.empty()) provider_ = std::string(config::kDefaultProvider);
  model_ = trimmed(config_->model);
  input_.SetValue(model_);
  std::vector<widgets::ListItem> items;
  int selected = 0;
  for (size_t i = 0; i < kProviders.size(); ++i) {
    // The title has to be the id, because selectedID reads it back as the provider.
    items.push_back({kProviders[i].id, kProviders[i].description, kProviders[i].id});
    if (provider_ == kProviders[i].id) selected = static_cast<int>(i);
  }
  list_.SetItems(std::move(items));
  list_.Select(selected);
}

std::string Model::selectedID() const {
  const widgets::ListItem* item = list_.SelectedItem();
  return item == nullptr ? provider_ : item->title;
}

// The command captures its own copy of the context and not the model, so a result reaches the
// model's fields only through Update.
loop::Cmd Model::check() {
  return loop::Cmd([ctx = ctx_] { return loop::Msg(CheckOllama(ctx)); });
}

// ctx_ is made once, in the constructor, so a check started after this gets a context that has
// already ended.
void Model::Stop() { cancel_(); }

loop::Cmd Model::Init() { return provider_ == "ollama" ? check() : loop::Cmd(); }

// Starts from a copy of the held configuration, so that fields this screen does not edit are
// written back unchanged.
loop::Cmd Model::save() {
  if (!config_) return loop::Cmd::Message(SaveCompletedMsg{base::Error::New("config not available")});
  domain::Config copy = *config_;
  copy.provider = trimmed(provider_);
  copy.model = trimmed(model_);
  config_ = copy;
  // The command holds a pointer to the services and its own copy of the values: later edits cannot
  // alter a save under way, but the services must outlive it. It runs on the background context,
  // which is why Stop does not end it.
  app::SettingsServices* services = &services_;
  return loop::Cmd(
      [services, copy] { return loop::Msg(SaveCompletedMsg{services->SaveConfig(base::Background(), &copy)}); });
}

void Model::resize(int width, int height) {
  width_ = width;
  height_ = height;
  ready_ = true;
  // From 72 columns on, the list is as wide as the text of its panel (a
  // third of the width, less the panel's padding), so that the rows it cuts
  // fit the panel unwrapped.
  const int list_width = width >= 72 ? width / 3 - 2 : std::max(width / 3, 24);
  // In a window of 100 by 30 the list becomes 31 by 20 and the field 55 wide (100 - 33 - 12).
  list_.SetSize(list_width, std::max(height - 10, 8));
  input_.SetWidth(std::max(width - std::max(width / 3, 24) - 12, 20));
}

loop::Cmd Model::Update(const loop::Msg& msg) {
  if (const auto* size = std::any_cast<loop::WindowSizeMsg>(&msg)) {
    resize(size->width, size->height);
    return loop::Cmd();
  }
  if (const auto* status = std::any_cast<OllamaStatusMsg>(&msg)) {
    ollama_checked_ = true;
    ollama_installed_ = status->installed;
    ollama_model_ok_ = status->model_ok;
    ollama_err_ = status->err;
    return loop::Cmd();
  }
  if (const auto* saved = std::any_cast<SaveCompletedMsg>(&msg)) {
    save_err_ = saved->err;
    // A success stores an empty error and a failure empties the status, so View shows only the
    // outcome of the latest save.
    save_status_ = saved->err ? "" : "Configuration saved.";
    return loop::Cmd();
  }
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) {
    const std::string& k = key->name;
    if (k == "b" || k == "esc") return loop::Cmd::Message(messages::ViewChangeMsg{"welcome", std::any()});
    if (k == "s" || k == "ctrl+s") {
      // Both values are read from the widgets again, so the save takes what is selected and typed
      // in either focus.
      provider_ = selectedID();
      model_ = trimmed(input_.Value());
      return save();
    }
    if (k == "enter" && !focus_model_) {
      provider_ = selectedID();
      focus_model_ = true;
      return input_.Focus();
    }
    if (k == "enter") {
      model_ = trimmed(input_.Value());
      return save();
    }
    if (k == "tab" || k == "shift+tab") {
      focus_model_ = !focus_model_;
      if (focus_model_) return input_.Focus();
      input_.Blur();
      return loop::Cmd();
    }
  }
  // What the keys above did not take, pastes included, goes to the focused widget alone. model_
  // follows the field after each such message, so the effective model in View changes as text
  // arrives.
  if (focus_model_) {
    loop::Cmd cmd = input_.Update(msg);
    model_ = trimmed(input_.Value());
    return cmd;
  }
  loop::Cmd cmd = list_.Update(msg);
  std::string before = provider_;
  provider_ = selectedID();
  // A check starts only on arrival at ollama: moving from "lmstudio" to "ollama" runs one, a
  // message that leaves the row alone does not. Clearing ollama_checked_ makes KeyInfo say it is
  // checking instead of showing the previous result.
  if (provider_ != before && provider_ == "ollama") {
    ollama_checked_ = false;
    ollama_err_ = base::Error();
    return loop::Batch({cmd, check()});
  }
  return cmd;
}

std::string Model::KeyInfo() const {
  std::string variable = KeyVariable(provider_);
  if (!variable.empty()) {
    const char* value = std::getenv(variable.c_str());
    // A variable that holds only blanks counts as missing.
    if (value != nullptr && !base::TrimWhiteSpace(value).empty()) return "API key status: " + variable + " is set.";
    return "API key status: missing " + variable + ". Set it: export " + variable + "=...";
  }
  if (provider_ == "ollama") {
    if (!ollama_checked_) return "Ollama status: checking installation and qwen3 model...";
    std::string install = ollama_installed_ ? "Ollama installed: yes."
                                            : std::string("Ollama installed: no. Install from ") + kOllamaDownload;
    // The error is tested first, because a failed run leaves model_ok false and would otherwise
    // read as a missing model.
    std::string model = ollama_err_        ? "qwen3 model check: " + ollama_err_.message()
                        : ollama_model_ok_ ? "qwen3 model: available."
                                           : "qwen3 model: missing. Run: ollama pull qwen3";
    return install + "  " + model;
  }
  if (provider_ == "voicebox" || provider_ == "lmstudio") return "No API key required \u2014 local provider.";
  return "API key status: not required.";
}

std::string Model::View() {
  if (!ready_) return "";
  const int third = width_ / 3;
  std::string left = styles::BoxStyle.Width(third).Render(list_.View());
  std::string effective = trimmed(model_);
  if (effective.empty()) effective = std::string(config::DefaultModelForProvider(provider_));
  if (effective.empty()) effective = "(provider default)";
  std::vector<std::string> lines = {
      "Selected Provider: " + provider_,
      "Model (optional override): " + input_.View(),
      "Effective Model: " + effective,
      KeyInfo(),
      styles::MutedStyle.Render(focus_model_ ? "Focus: model" : "Focus: providers"),
  };
  if (save_err_) lines.push_back(styles::ErrorStyle.Render("Save error: " + save_err_.message()));
  if (!save_status_.empty()) lines.push_back(styles::SuccessStyle.Render(save_status_));
  // These views point into lines, so lines must not change until the panel is rendered.
  std::vector<std::string_view> views(lines.begin(), lines.end());
  // The 6 covers the borders of both panels, two columns each, and the two spaces between them: at
  // 100 columns, 33 + 2 + 2 + 61 + 2 = 100.
  std::string right = styles::BoxStyle.Width(std::max(width_ - (third + 6), 36)).Render(look::JoinVertical(views));
  std::string panels = look::JoinHorizontal({left, "  ", right});
  return look::Place(
      width_, height_,
      look::JoinVertical({styles::TitleStyle.Render("Settings"),
                          styles::MutedStyle.Render("Provider/model configuration for analysis commands."), panels,
                          styles::RenderHelp(kHelp, width_)}));
}

}  // namespace tui::settings
