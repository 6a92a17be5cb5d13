#include "zarnu-tools/code/src/bot/stage1/stage1_extract_testing.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "providercatalog/embedded.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/library.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/story_index.h"
#include "tolqprotocol/transaction/committed_read.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"
#include "zarnu-tools/code/src/bot/stage1/presence.h"
#include "zarnu-tools/code/src/graph/fixture_testing.h"
#include "zarnu-tools/code/src/parser/import.h"
#include "zarnu-tools/code/src/parser/testdata_testing.h"

namespace tools::bot::stage1::testing {

// Uses ADD_FAILURE because GoogleTest's fatal assertions cannot be used in a constructor. Setup
// goes on after a prompt failure, but stops without a catalogue, which the presence record is
// looked up in.
ExtractFixture::ExtractFixture() {
  tolq::InitLibrary();
  root_ = graph::ImportSample(dir_.path());
  script_ = dir_.path() + "/sample.fountain";
  std::string prompts_dir = dir_.path() + "/prompts";
  if (base::Error err = prompts::WriteTo(prompts_dir)) ADD_FAILURE() << err.message();
  base::Result<std::shared_ptr<FileSystemPromptRegistry>> reg = FileSystemPromptRegistry::Open(prompts_dir);
  if (!reg.ok()) {
    ADD_FAILURE() << reg.error().message();
  } else {
    registry_ = *reg;
  }
  base::Result<::providercatalog::Catalog> catalog = ::providercatalog::Load();
  if (!catalog.ok()) {
    ADD_FAILURE() << catalog.error().message();
    return;
  }
  base::Result<::providercatalog::MeasuredModel> rec = PresenceRecord(*catalog);
  if (!rec.ok()) {
    ADD_FAILURE() << rec.error().message();
  } else {
    record_ = *rec;
  }
}

std::shared_ptr<providers::OpenAICompatProvider> ExtractFixture::Provider(std::chrono::milliseconds timeout) {
  providers::OpenAICompatConfig c;
  c.name = "ollama";
  c.base_url = chat_.URL("/v1/chat/completions");
  c.model = "llama3.1:8b";
  c.timeout = timeout;
  auto p = std::make_shared<providers::OpenAICompatProvider>(c);
  // With retries off, a failing reply reaches the test at once and the request count stays
  // predictable.
  p->SetRetryPolicy(providers::RetryPolicy{0, 0, 1, 0});
  return p;
}

std::shared_ptr<decision::Client> ExtractFixture::Client() {
  return std::make_shared<decision::HTTPClient>(decide_.URL("/v1/decide"), "", record_.model);
}

// Client asks for record_.model, while these rules answer with record_.build, so the two names
// need not be equal.
providers::StandIn::DecisionRules ExtractFixture::Rules() const {
  providers::StandIn::DecisionRules r;
  r.provider = record_.reported_provider;
  r.model = record_.build;
  return r;
}

std::vector<std::string> ExtractFixture::SceneIDs() const {
  base::Result<tolq::CommittedStoryData> c = tolq::ReadCommittedStoryData(base::Background(), root_);
  if (!c.ok()) {
    ADD_FAILURE() << c.error().message();
    return {};
  }
  tolq::StoryIndex index;
  // The at call throws if the committed data lacks the story index; a parse error is only
  // recorded.
  if (base::Error err = jsonx::Unmarshal(c->files.at("story/story.json"), &index)) ADD_FAILURE() << err.message();
  return index.scenes;
}

std::vector<tolq::StageOneSceneAttempt> ExtractFixture::Attempts(const std::string& scene_id) const {
  base::Result<tolq::CommittedStoryData> c = tolq::ReadCommittedStoryData(base::Background(), root_);
  if (!c.ok()) {
    ADD_FAILURE() << c.error().message();
    return {};
  }
  // Scene id "s1" looks up "story/stage1/scene/s1.json". A missing file is a normal outcome, not a
  // test failure.
  auto it = c->files.find("story/stage1/scene/" + scene_id + ".json");
  if (it == c->files.end()) return {};
  tolq::StageOneSceneResult result;
  if (base::Error err = jsonx::Unmarshal(it->second, &result)) ADD_FAILURE() << err.message();
  return result.attempts;
}

tolq::Ledger ExtractFixture::Ledger() const {
  base::Result<tolq::Handle<tolq::Ledger>> l = tolq::Load<tolq::Ledger>(base::Background(), root_, "");
  if (!l.ok()) {
    ADD_FAILURE() << l.error().message();
    return {};
  }
  return *l->Value();
}

void ExtractFixture::Reimport(int line, const std::string& text) {
  std::string script = parser::ReadTestFile(script_);
  std::vector<std::string> lines;
  size_t pos = 0;
  // A final newline yields a last empty entry, so joining restores it: "a\n" splits into "a" and
  // "" and joins back to "a\n".
  while (true) {
    size_t nl = script.find('\n', pos);
    lines.push_back(script.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  lines.at(static_cast<size_t>(line - 1)) = text;
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  graph::WriteTestFile(script_, joined);
  base::Result<parser::StoryImportResult> r = parser::ImportStory(base::Background(), script_, root_, std::nullopt);
  if (!r.ok()) ADD_FAILURE() << "re-import: " << r.error().message();
}

// The usage numbers are the same for each reply, so two replies add up to 240 and 80.
providers::StandIn::Reply ChatReply(const std::string& content, std::optional<double> cost, const std::string& finish) {
  return providers::StandIn::Chat(content, finish, 120, 40, cost);
}

}  // namespace tools::bot::stage1::testing
