/*
 * Each step is checked with a fatal assertion, so the first folder or file that fails ends the
 * call and leaves the later pairs unwritten.
 */
#include "zarnu-tools/code/src/bot/testtree_testing.h"

#include <gtest/gtest.h>

#include "tolqprotocol/store/atomic.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"

namespace tools::bot {

void writeTree(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [path, content] : files) {
    std::string full = dir + "/" + path;
    ASSERT_FALSE(prompts::MkdirAll(full.substr(0, full.rfind('/')), 0755));
    ASSERT_FALSE(tolq::atomicWrite(full, content));
  }
}

}  // namespace tools::bot
