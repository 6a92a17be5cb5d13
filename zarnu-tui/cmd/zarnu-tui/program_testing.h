// The environment of the children of the program's tests (the built
// terminal UI, tool and daemon): a home of the test's, a PATH of its
// choosing and every proxy at a closed loopback port, so that nothing
// leaves the machine; and the terminal UI run in tmux under a shell that
// says when it ended. For tests only.
#ifndef ZARNU_TUI_CMD_ZARNU_TUI_PROGRAM_TESTING_H_
#define ZARNU_TUI_CMD_ZARNU_TUI_PROGRAM_TESTING_H_

#include <string>
#include <vector>

#include "zarnu-tui/internal/loop/tmux_testing.h"

namespace tui::cmd {

// Every proxy at a closed loopback port, the loopback names past them.
inline const std::vector<std::string> kOffline = {"http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
                                                  "HTTPS_PROXY=http://127.0.0.1:9", "ALL_PROXY=http://127.0.0.1:9",
                                                  "NO_PROXY=localhost,127.0.0.1,::1"};

// The folder of the built zarnu-tools.
inline std::string toolsFolder() {
  const std::string tools = ZARNU_TOOLS_BINARY;
  return tools.substr(0, tools.rfind('/'));
}

// A child's environment: HOME=home, PATH=path, then kOffline.
inline std::vector<std::string> offlineEnv(const std::string& home, const std::string& path) {
  std::vector<std::string> env = {"HOME=" + home, "PATH=" + path};
  env.insert(env.end(), kOffline.begin(), kOffline.end());
  return env;
}

// The built terminal UI with args in tmux at width x height, in
// offlineEnv(home, path) with a 256-colour, true-colour terminal. When it
// ends, the shell around it prints "tui-ended <status>" and stays.
inline loop::TmuxSession::Options programInTmux(const std::string& home, const std::string& path,
                                                const std::vector<std::string>& args, int width = 80, int height = 24) {
  std::string command = "\"$0\"";
  for (size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  loop::TmuxSession::Options o;
  o.width = width;
  o.height = height;
  o.argv = {"sh", "-c", command + "; echo \"tui-ended $?\"; exec sleep 600", ZARNU_TUI_BINARY};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = offlineEnv(home, path);
  o.env.insert(o.env.end(), {"TERM=screen-256color", "COLORTERM=truecolor"});
  return o;
}

}  // namespace tui::cmd

#endif  // ZARNU_TUI_CMD_ZARNU_TUI_PROGRAM_TESTING_H_
