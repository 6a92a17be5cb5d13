#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/child.h"
#include "base/format.h"
#include "base/timescale_testing.h"
#include "zarnu-tools/code/src/bot/providers/openai.h"

namespace tools::bot::providers {
namespace {

// The stand-in program built beside this test.
std::string standinProgram() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "provider_standin_main").string();
}

TEST(StandInProgramTest, PrintsItsPortAndAnswersChat) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::atomic<int> port{0};
  base::ChildSpec spec;
  spec.argv = {standinProgram(), "0"};
  spec.on_stdout_line = [&](std::string_view line) {
    // Keeps the first nonzero number printed; the callback and the waiting loop share it through
    // the atomic.
    if (port == 0) port = std::atoi(std::string(line).c_str());
  };
  base::Error ran;
  std::thread child([&, ctx = ctx] { ran = base::RunChild(ctx, spec); });
  for (const auto end = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(5));
       port == 0 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(port.load(), 0);
  for (bool stream : {false, true}) {
    OpenAICompatConfig c;
    c.name = "ollama";
    c.base_url = base::Sprintf("http://127.0.0.1:%d/v1/chat/completions", port.load());
    c.model = "m";
    if (stream) c.stream_idle_timeout = std::chrono::seconds(5);
    OpenAICompatProvider p(c);
    base::Result<std::string> r = p.Call(base::Background(), "s", "u", "");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, R"({"ok":true})");
  }
  cancel();
  // The join must come before reading ran, which the child thread writes. The program loops until
  // it is ended, so cancellation is the expected result.
  child.join();
  EXPECT_TRUE(base::Is(ran, base::ErrCanceled())) << ran.message();
}

}  // namespace
}  // namespace tools::bot::providers
