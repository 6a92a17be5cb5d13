#include "zarnu-tui/internal/loop/tmux_testing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/env_testing.h"
#include "base/mkdirall.h"
#include "base/tempdir_testing.h"

namespace tui::loop {
namespace {

// A session made under a temporary folder too deep for a socket's address,
// with a space in it: the server runs, its socket lives elsewhere for the
// session's length, and a line the terminal wraps at its 20 columns is
// found across its rows.
TEST(TmuxSessionTest, RunsUnderADeepTemporaryFolderWithASpace) {
  base::ScopedTempDir top;
  const std::string deep = top.path() + "/a folder with a space/" + std::string(120, 'd');
  ASSERT_FALSE(base::MkdirAll(deep, 0755));
  base::ScopedEnv tmpdir("TMPDIR", deep.c_str());
  const std::string line = "the kestrel frequency, read at twenty columns";
  TmuxSession::Options o;
  o.argv = {"sh", "-c", "printf '%s\\n' \"$0\"; exec sleep 600", line};
  o.env = {"PATH=/usr/bin:/bin"};
  o.width = 20;
  std::string socket;
  {
    TmuxSession tmux(o);
    ASSERT_TRUE(tmux.ok());
    EXPECT_TRUE(tmux.WaitForWrapped(line));
    tmux.Keep("wrapped");
    EXPECT_EQ(tmux.Capture().find("frequency, read"), std::string::npos) << "the line wraps at 20 columns";
    socket = tmux.Display("#{socket_path}");
    EXPECT_FALSE(socket.starts_with(deep)) << socket;
    EXPECT_TRUE(std::filesystem::exists(socket)) << socket;
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(socket).parent_path())) << socket;
}

}  // namespace
}  // namespace tui::loop
