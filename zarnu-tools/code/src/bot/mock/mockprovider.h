// MockProvider answers every model call locally with a canned answer that
// fits the call's response schema, chosen from the names in the schema's
// "required" list and the keys of its "properties" object. Hooks queue chosen
// answers and tell how often and with which prompt it was called. One lock
// serialises every call and hook, so it is safe from several threads.
//
//   MockProvider mock;
//   mock.AddResponse(R"({"a":1})");
//   base::Result<std::string> answer = mock.Call(ctx, "", "prompt", schema);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_MOCK_MOCKPROVIDER_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_MOCK_MOCKPROVIDER_H_

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zarnu-tools/code/src/bot/providers/contract.h"

namespace tools::bot::mock {

// The row of the canned-answer table that a response schema selects, from the
// names in its "required" list and the keys of its "properties" object: 1 to
// 17, 101 for the scene answer with its closing threads, 0 when the schema is
// not a JSON object with a "properties" object (the mock refuses it).
int AnswerRule(std::string_view schema);

class MockProvider : public providers::Provider, public providers::Identifiable {
 public:
  base::Result<std::string> Call(const base::Context& ctx, std::string_view system_prompt, std::string_view user_prompt,
                                 std::string_view schema) override;
  base::Error Close() override { return base::Error(); }
  // Both "mock".
  std::string GetModel() const override { return "mock"; }
  std::string GetName() const override { return "mock"; }

  int GetCallCount();
  std::string GetLastPrompt();
  // Count 0, last prompt empty, queue emptied; the override stays.
  void ResetCallCount();
  // The queue becomes this one answer.
  void SetResponse(std::string answer);
  // Appends an answer to the queue.
  void AddResponse(std::string answer);
  // Returned instead of the canned scene entity extraction.
  void SetSceneEntityExtractionResponse(std::string answer);

 private:
  std::mutex mu_;
  int call_count_ = 0;
  std::string last_prompt_;
  std::vector<std::string> queued_responses_;
  size_t response_index_ = 0;
  std::optional<std::string> scene_entity_extraction_override_;
};

}  // namespace tools::bot::mock

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_MOCK_MOCKPROVIDER_H_
