// The built zarnud as a child of a program test: started in a home of the
// test's on a free port, with every proxy at a closed loopback port and
// the folders of the test's choosing on its PATH. Its custody store is the
// home's own (home/.zarnu/custody.json). It writes its runtime file (port,
// token) to home/.zarnu, where the terminal UI looks for it, and its output
// to home/zarnud.log. The destructor stops a daemon still running by
// SIGTERM (and kills one that does not end within a while). A daemon seen
// to end with a sanitizer report in its output (a leak found by the check
// at exit of a sanitizer build, say) fails the test. For tests only; one
// per test thread.
#ifndef ZARNU_TUI_CMD_ZARNU_TUI_ZARNUD_PROCESS_TESTING_H_
#define ZARNU_TUI_CMD_ZARNU_TUI_ZARNUD_PROCESS_TESTING_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/fileio.h"
#include "base/sanitizer_report_testing.h"
#include "base/timescale_testing.h"
#include "zarnu-tui/cmd/zarnu-tui/program_testing.h"

namespace tui::cmd {

class ZarnudProcess {
 public:
  // Starts zarnud with HOME=home and PATH=path and waits (at most 60 s)
  // for its runtime file; a daemon that does not start fails the test.
  ZarnudProcess(const std::string& home, const std::string& path) : home_(home) {
    std::vector<std::string> args = {ZARNUD_BINARY, "--port", "0", "--no-socket"};
    std::vector<std::string> env = offlineEnv(home, path);
    env.push_back("ZARNUD_LOCK_PATH=" + home + "/zarnud.lock");
    pid_ = ::fork();
    if (pid_ == 0) {
      int log = ::open((home + "/zarnud.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      std::vector<char*> argv, envp;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (pid_ < 0) {
      ADD_FAILURE() << "fork failed";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(60));
    while (std::chrono::steady_clock::now() < deadline) {
      base::Result<std::string> runtime = base::ReadFile(home + "/.zarnu/runtime.json");
      if (runtime.ok() && runtime->find("\"pid\": " + std::to_string(pid_)) != std::string::npos) {
        ok_ = true;
        return;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "zarnud wrote no runtime file: " << Log();
  }
  ~ZarnudProcess() {
    if (pid_ > 0 && Stop() < 0) Kill();
  }
  ZarnudProcess(const ZarnudProcess&) = delete;
  ZarnudProcess& operator=(const ZarnudProcess&) = delete;

  // It runs and has written its runtime file.
  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }
  // What it wrote so far.
  std::string Log() const {
    base::Result<std::string> log = base::ReadFile(home_ + "/zarnud.log");
    return log.ok() ? *log : "";
  }

  // SIGTERM, then its exit status (128 + the signal when a signal ended
  // it), or -1 when it did not end within 60 s. A sanitizer report in its
  // output fails the test.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + base::ScaledBound(std::chrono::seconds(60));
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        const std::string report = base::SanitizerReport(Log());
        if (!report.empty()) ADD_FAILURE() << "zarnud ended with a sanitizer report:\n" << report;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // SIGKILL, and waits for it.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string home_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

}  // namespace tui::cmd

#endif  // ZARNU_TUI_CMD_ZARNU_TUI_ZARNUD_PROCESS_TESTING_H_
