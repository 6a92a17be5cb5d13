/*
 * Plays the first-run screen against fake services that keep what they are sent. Each test sets
 * the services up, starts a model with a window size and its Init command, presses keys and
 * compares the drawn text with the recorded calls. One test takes the tour with no inference
 * state; the other answers the question, including a refused answer, and then tries other
 * preferences and suggestions on new models.
 */
#include "zarnu-tui/internal/views/onboarding/onboarding.h"

#include <gtest/gtest.h>

#include "zarnu-tui/internal/look/cells_testing.h"
#include "zarnu-tui/internal/loop/feed_testing.h"
#include "zarnu-tui/internal/messages/messages.h"

namespace tui::onboarding {
namespace {

class FakeServices : public app::OnboardingServices {
 public:
  domain::Config GetConfig() override { return config; }
  base::Result<std::optional<domain::Inference>> Inference(const base::Context&) override { return inference; }
  // The daemon flag is the answer: false sends the model on to SaveConfig, true ends the save
  // here.
  base::Result<bool> MarkWelcomed(const base::Context&) override {
    ++welcomes;
    return daemon;
  }
  base::Error SaveConfig(const base::Context&, const domain::Config* c) override {
    // Stores a copy, since the pointer leads to a local variable of the save command.
    saved.push_back(*c);
    return base::Error();
  }
  base::Error SetInferencePreference(const base::Context&, const domain::InferencePreference& p) override {
    preferences.push_back(p);
    return refusal;
  }
  domain::Config config;
  std::optional<domain::Inference> inference;
  bool daemon = false;
  int welcomes = 0;
  std::vector<domain::Config> saved;
  std::vector<std::string> preferences;
  base::Error refusal;
};

class OnboardingTest : public ::testing::Test {
 protected:
  void feed(Model& m, const loop::Msg& msg) {
    for (const loop::Msg& next : loop::RunCommand(m.Update(msg))) {
      // The view change is the sign that the screen is finished; it is meant for the program
      // around the model and is not fed back.
      if (std::any_cast<messages::ViewChangeMsg>(&next)) {
        done_ = true;
        continue;
      }
      feed(m, next);
    }
  }
  void start(Model& m) {
    // The size goes first, because View gives an empty string without one.
    feed(m, loop::WindowSizeMsg{100, 30});
    for (const loop::Msg& msg : loop::RunCommand(m.Init())) feed(m, msg);
  }
  std::string screen(Model& m) { return look::StripStyles(m.View()); }
  FakeServices services_;
  bool done_ = false;
};

TEST_F(OnboardingTest, TourWithoutADaemon) {
  Model m(services_);
  start(m);
  EXPECT_FALSE(m.asking());
  std::string shown = screen(m);
  EXPECT_NE(shown.find("Welcome to Zarnu TUI"), std::string::npos);
  EXPECT_NE(shown.find("\u2014 1 / 5 \u2014  Enter next \u2022 P previous \u2022 S skip tour"), std::string::npos);
  feed(m, term::Key("p"));
  EXPECT_EQ(m.step(), 0);
  // Four presses lead from step 0 to step 4, the last page; the fifth, further down, saves instead
  // of moving on.
  for (int i = 0; i < 4; ++i) feed(m, term::Key("enter"));
  EXPECT_NE(screen(m).find("You're Ready!"), std::string::npos);
  EXPECT_NE(screen(m).find("Enter finish"), std::string::npos);
  feed(m, term::Key("enter"));
  EXPECT_TRUE(done_);
  // Exactly one save, so moving between pages writes nothing.
  ASSERT_EQ(services_.saved.size(), 1u);
  EXPECT_TRUE(services_.saved[0].onboarding_complete);
  EXPECT_EQ(StepName(2), "Workflow");
  EXPECT_EQ(StepName(7), "Unknown(7)");
}

TEST_F(OnboardingTest, TheQuestionWithADaemon) {
  services_.daemon = true;
  // The suggestion "hybrid" selects the last of the three answers, which the press of down further
  // on needs to test the lower end.
  services_.inference = domain::Inference{"", "hybrid", {"a local model was found", "it is fast", "it is free"}};
  Model m(services_);
  start(m);
  ASSERT_TRUE(m.asking());
  std::string shown = screen(m);
  EXPECT_NE(shown.find("(\u2022) Both"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Suggested because a local model was found, and 2 more."), std::string::npos);
  EXPECT_NE(shown.find("W why"), std::string::npos);
  feed(m, term::Key("w"));
  EXPECT_NE(screen(m).find("  \u2022 it is free"), std::string::npos);
  feed(m, term::Key("down"));
  EXPECT_NE(screen(m).find("(\u2022) Both"), std::string::npos) << "down on the last answer";

  services_.refusal = base::Error::New("Running AI locally needs the advanced setup.");
  feed(m, term::Key("enter"));
  // The refused value was sent once, and the question stays open.
  EXPECT_EQ(services_.preferences, std::vector<std::string>{"hybrid"});
  EXPECT_TRUE(m.asking());
  EXPECT_NE(screen(m).find("zarnud did not save that: Running AI locally needs the advanced setup."),
            std::string::npos);
  services_.refusal = base::Error();
  // Moving up after the refusal shows that the keys are released again: "hybrid" becomes "local".
  feed(m, term::Key("up"));
  feed(m, term::Key("enter"));
  EXPECT_EQ(services_.preferences.back(), "local");
  EXPECT_FALSE(m.asking());
  feed(m, term::Key("s"));
  EXPECT_TRUE(done_);
  EXPECT_EQ(services_.welcomes, 1);
  EXPECT_TRUE(services_.saved.empty()) << "with a daemon the file is not touched";

  // The saved "local" has to win over the suggested "cloud", and one reason must not be followed
  // by a count.
  services_.inference = domain::Inference{"local", "cloud", {"one reason"}};
  Model local(services_);
  start(local);
  EXPECT_NE(screen(local).find("(\u2022) On this Mac"), std::string::npos);
  EXPECT_NE(screen(local).find("Suggested because one reason."), std::string::npos);
  // A suggestion that is not among the answers falls back to the first one, and with no reasons
  // the help line drops W.
  services_.inference = domain::Inference{"", "elsewhere", {}};
  Model other(services_);
  start(other);
  EXPECT_NE(screen(other).find("(\u2022) In the cloud"), std::string::npos);
  EXPECT_EQ(screen(other).find("W why"), std::string::npos);
}

}  // namespace
}  // namespace tui::onboarding
