// The settings screen (route "settings"): the provider list on the left,
// on the right the chosen provider, the model field, the model that will be
// used, whether the provider's key is in the environment (or, for ollama,
// whether the program is there and has the qwen3 model) and the result of
// the last save. "b"/"esc" leave without saving; "s"/"ctrl+s" save; tab
// switches between the list and the field; enter on the list moves to the
// field and on the field saves. These keys act in either focus, so a typed
// "b" or "s" is never text in the field (a paste is). The environment is
// read at each render and a key's value is never shown. Used on the loop's
// thread; the save and the ollama check run as commands.
#ifndef ZARNU_TUI_INTERNAL_VIEWS_SETTINGS_SETTINGS_H_
#define ZARNU_TUI_INTERNAL_VIEWS_SETTINGS_SETTINGS_H_

#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "zarnu-tui/internal/app/services.h"
#include "zarnu-tui/internal/loop/model.h"
#include "zarnu-tui/internal/widgets/list.h"
#include "zarnu-tui/internal/widgets/textinput.h"

namespace tui::settings {

// The download address shown when ollama is missing.
inline constexpr char kOllamaDownload[] = "https://ollama.com/download";

struct SaveCompletedMsg {
  base::Error err;
};
struct OllamaStatusMsg {
  bool installed = false;
  bool model_ok = false;
  base::Error err;
};

// The ollama check: not installed when "ollama" is not on PATH; installed
// and the model present when the lower-cased output of "ollama list" holds
// "qwen3"; "failed to run `ollama list`" when it fails (or ctx ends, which
// stops it).
OllamaStatusMsg CheckOllama(const base::Context& ctx);

// The environment variable of a provider's key, or "" for none.
std::string KeyVariable(const std::string& provider);

class Model : public loop::Model {
 public:
  explicit Model(app::SettingsServices& services);

  loop::Cmd Init() override;
  loop::Cmd Update(const loop::Msg& msg) override;
  std::string View() override;
  // Ends the ollama check under way; a save goes on.
  void Stop() override;

  const std::string& provider() const { return provider_; }
  const std::string& model() const { return model_; }
  bool modelFocused() const { return focus_model_; }
  const widgets::List& list() const { return list_; }
  const widgets::TextInput& modelInput() const { return input_; }

  // The key information line for the current provider.
  std::string KeyInfo() const;

 private:
  loop::Cmd save();
  loop::Cmd check();
  void resize(int width, int height);
  std::string selectedID() const;

  app::SettingsServices& services_;
  // The context of the checks, ended by Stop.
  base::Context ctx_;
  base::CancelFunc cancel_;
  std::optional<domain::Config> config_;
  widgets::List list_;
  widgets::TextInput input_;
  bool focus_model_ = false;
  std::string provider_, model_;
  int width_ = 0, height_ = 0;
  bool ready_ = false;
  base::Error save_err_;
  std::string save_status_;
  bool ollama_checked_ = false, ollama_installed_ = false, ollama_model_ok_ = false;
  base::Error ollama_err_;
};

}  // namespace tui::settings

#endif  // ZARNU_TUI_INTERNAL_VIEWS_SETTINGS_SETTINGS_H_
