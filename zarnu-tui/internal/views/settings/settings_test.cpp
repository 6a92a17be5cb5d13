/*
 * Drives the settings model with messages, as the loop would, and checks its state, its
 * information line and the rendered text. The fixture swaps in services that record saves and a
 * PATH on which only a script written by the test can be ollama. feed carries commands through to
 * their results, so an expectation after it sees the finished save or check. What Init returns is
 * run by the tests themselves, which lets them look at the state before the check.
 */
#include "zarnu-tui/internal/views/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/env_testing.h"
#include "base/tempdir_testing.h"
#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/loop/feed_testing.h"
#include "zarnu-tui/internal/messages/messages.h"

namespace tui::settings {
namespace {

class FakeServices : public app::SettingsServices {
 public:
  domain::Config GetConfig() override { return config; }
  // Records the configuration before returning err, so a save told to fail is counted in saved
  // too.
  base::Error SaveConfig(const base::Context&, const domain::Config* c) override {
    saved.push_back(*c);
    return err;
  }
  domain::Config config;
  std::vector<domain::Config> saved;
  base::Error err;
};

class SettingsTest : public ::testing::Test {
 protected:
  // PATH becomes the temporary directory alone, so an ollama installed on the machine is not
  // picked up. dir_ has to be declared before path_, because members are initialised in that order
  // and this reads dir_.
  SettingsTest() : path_("PATH", dir_.path().c_str()) {}
  // Feeds the messages of each returned command back in until none are left. Blinks are dropped so
  // that the recursion does not follow them, and a view change is only noted in left_.
  void feed(Model& m, const loop::Msg& msg) {
    for (const loop::Msg& next : loop::RunCommand(m.Update(msg))) {
      if (std::any_cast<widgets::BlinkMsg>(&next)) continue;
      if (std::any_cast<messages::ViewChangeMsg>(&next)) {
        left_ = true;
        continue;
      }
      feed(m, next);
    }
  }
  void fakeOllama(const std::string& output, int status = 0) {
    std::string script = dir_.path() + "/ollama";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete before it is run. output stands inside single quotes and must not contain one.
    std::ofstream(script) << "#!/bin/sh\necho '" << output << "'\nexit " << status << "\n";
    ::chmod(script.c_str(), 0755);
  }
  std::string screen(Model& m) { return look::StripStyles(m.View()); }

  base::ScopedTempDir dir_;
  base::ScopedEnv path_;
  FakeServices services_;
  bool left_ = false;
};

TEST_F(SettingsTest, KeyLinesNeverShowTheKey) {
  // The blanks check that the constructor trims the configured id.
  services_.config.provider = " openai ";
  base::ScopedEnv key("OPENAI_API_KEY", "sk-very-secret");
  Model m(services_);
  feed(m, loop::WindowSizeMsg{100, 30});
  EXPECT_EQ(m.provider(), "openai");
  std::string shown = screen(m);
  EXPECT_NE(shown.find("API key status: OPENAI_API_KEY is set."), std::string::npos) << shown;
  EXPECT_NE(shown.find("Effective Model: gpt-4o-mini"), std::string::npos);
  EXPECT_EQ(shown.find("sk-very-secret"), std::string::npos);
  // The same model now gives another answer, which shows that KeyInfo reads the environment when
  // called.
  base::ScopedEnv unset("OPENAI_API_KEY", nullptr);
  EXPECT_EQ(m.KeyInfo(), "API key status: missing OPENAI_API_KEY. Set it: export OPENAI_API_KEY=...");
}

TEST_F(SettingsTest, OllamaChecks) {
  EXPECT_EQ(CheckOllama(base::Background()).installed, false);
  // The capital Q matches only because the output is lower-cased before the search.
  fakeOllama("NAME  ID\nQwen3:8b  abc");
  OllamaStatusMsg found = CheckOllama(base::Background());
  EXPECT_TRUE(found.installed && found.model_ok);
  fakeOllama("llama3:latest", 0);
  EXPECT_FALSE(CheckOllama(base::Background()).model_ok);
  fakeOllama("boom", 1);
  EXPECT_EQ(CheckOllama(base::Background()).err.message(), "failed to run `ollama list`");

  fakeOllama("qwen3:8b");
  Model m(services_);  // no provider: ollama, checked at once
  feed(m, loop::WindowSizeMsg{100, 30});
  // The constructor starts no check, so the line says this until the result of Init's command is
  // fed in.
  EXPECT_EQ(m.KeyInfo(), "Ollama status: checking installation and qwen3 model...");
  for (const loop::Msg& msg : loop::RunCommand(m.Init())) feed(m, msg);
  EXPECT_EQ(m.KeyInfo(), "Ollama installed: yes.  qwen3 model: available.");
  std::remove((dir_.path() + "/ollama").c_str());
  // This model gets no window size: KeyInfo works without one, unlike View.
  Model missing(services_);
  for (const loop::Msg& msg : loop::RunCommand(missing.Init())) feed(missing, msg);
  EXPECT_EQ(missing.KeyInfo(), std::string("Ollama installed: no. Install from ") + kOllamaDownload +
                                   "  qwen3 model: missing. Run: ollama pull qwen3");
}

TEST_F(SettingsTest, KeysActInEitherFocusAndPastesReachTheField) {
  services_.config.provider = "groq";
  Model m(services_);
  feed(m, loop::WindowSizeMsg{100, 30});
  // Without this switch of focus the paste below would go to the list.
  feed(m, term::Key("tab"));
  ASSERT_TRUE(m.modelFocused());
  feed(m, term::PasteMsg{"qwen/qwen3-32b"});
  feed(m, term::Key("ctrl+s"));
  ASSERT_EQ(services_.saved.size(), 1u);
  EXPECT_EQ(services_.saved[0].provider, "groq");
  EXPECT_EQ(services_.saved[0].model, "qwen/qwen3-32b");
  EXPECT_NE(screen(m).find("Configuration saved."), std::string::npos);
  feed(m, term::PasteMsg{" bs"});
  EXPECT_EQ(m.modelInput().Value(), "qwen/qwen3-32b bs") << "a paste is text, b and s inside it too";
  feed(m, term::Key("b"));
  EXPECT_TRUE(left_);
  EXPECT_EQ(services_.saved.size(), 1u) << "b leaves without saving";

  services_.err = base::Error::New("disk full");
  // A new model saves from the list this time, and the error set above comes back to it in a
  // SaveCompletedMsg.
  Model failing(services_);
  feed(failing, loop::WindowSizeMsg{100, 30});
  feed(failing, term::Key("s"));
  EXPECT_NE(screen(failing).find("Save error: disk full"), std::string::npos);
}

TEST_F(SettingsTest, NarrowWindow) {
  services_.config.provider = "mock";
  Model m(services_);
  feed(m, loop::WindowSizeMsg{60, 30});
  // 60 / 3 is 20, so the list takes its minimum of 24. The field's 24 is computed: 60 - 24 - 12.
  EXPECT_EQ(m.list().width(), 24);
  EXPECT_EQ(m.modelInput().width(), 24);
  look::Cells cells = look::ReadCells(m.View());
  auto [row, col] = look::Find(cells, "Selected Provider: mock");
  ASSERT_GE(row, 0);
  EXPECT_EQ(col, 20 + 2 + 2 + 2)
      << "a left panel of 20 (and its border), two spaces, the right panel's border and padding";
  EXPECT_NE(m.KeyInfo().find("not required"), std::string::npos);
}

}  // namespace
}  // namespace tui::settings
