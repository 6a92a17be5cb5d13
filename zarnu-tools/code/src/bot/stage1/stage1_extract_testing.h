// Test support of stage-one extraction: the sample screenplay imported into
// a package, the shipped prompts as a registry, an "ollama"-type chat client
// and a decision client on two provider stand-ins, the measured presence
// record, and small readers of what a publish left in the package.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_STAGE1_EXTRACT_TESTING_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_STAGE1_EXTRACT_TESTING_H_

#include <memory>
#include <string>
#include <vector>

#include "base/tempdir_testing.h"
#include "providercatalog/catalog.h"
#include "tolqprotocol/entity/stage_one.h"
#include "tolqprotocol/ledger/ledger.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/providers/openai.h"
#include "zarnu-tools/code/src/bot/providers/standin_testing.h"
#include "zarnu-tools/code/src/decision/client.h"

namespace tools::bot::stage1::testing {

// One package of the sample with everything a publish needs.
class ExtractFixture {
 public:
  ExtractFixture();

  const std::string& root() const { return root_; }
  const std::string& dir() const { return dir_.path(); }
  PromptRegistry& registry() { return *registry_; }
  providers::StandIn& chat() { return chat_; }
  providers::StandIn& decide() { return decide_; }
  // An "ollama"-type client of the chat stand-in, retries off.
  std::shared_ptr<providers::OpenAICompatProvider> Provider(std::chrono::milliseconds timeout = {});
  // A decision client of the decision stand-in with the record's model.
  std::shared_ptr<decision::Client> Client();
  const ::providercatalog::MeasuredModel& record() const { return record_; }
  // Decision rules answering as the measured record's service and build.
  providers::StandIn::DecisionRules Rules() const;

  // The scene ids in story order.
  std::vector<std::string> SceneIDs() const;
  // The committed attempts of a scene (empty when it has none).
  std::vector<tolq::StageOneSceneAttempt> Attempts(const std::string& scene_id) const;
  // The committed ledger.
  tolq::Ledger Ledger() const;
  // The chat requests the stand-in saw.
  std::vector<providers::StandIn::Recorded> ChatRequests() { return chat_.Requests(); }
  // Rewrites the screenplay text with one line replaced and re-imports it.
  void Reimport(int line, const std::string& text);

 private:
  base::ScopedTempDir dir_;
  std::string root_;
  std::string script_;
  std::shared_ptr<FileSystemPromptRegistry> registry_;
  providers::StandIn chat_;
  providers::StandIn decide_;
  ::providercatalog::MeasuredModel record_;
};

// A chat reply holding content with usage.
providers::StandIn::Reply ChatReply(const std::string& content, std::optional<double> cost = 0.0000125,
                                    const std::string& finish = "stop");

}  // namespace tools::bot::stage1::testing

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_STAGE1_STAGE1_EXTRACT_TESTING_H_
