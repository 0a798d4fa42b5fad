// A device of the game for the cloud tests: a `vuvaziv script -` child that the
// test talks to line by line, with its own defaults file and its log in
// `<name>.log` (standard error). Needs VZ_CLI and VZ_EXTENSION_LIB (the built
// program and extension) from the test's target.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace vz::test {

// The application both devices play: one cloud store is shared by its devices.
inline constexpr const char* kApp = "com.quorvantix.vuvaziv";

class Device {
 public:
  // configHome set: no --defaults of the test's (the default place, under
  // that $XDG_CONFIG_HOME, unless `extra` names one).
  Device(const std::filesystem::path& dir, const std::string& name, const std::string& cloud,
         const std::vector<std::string>& extra = {}, const std::filesystem::path& configHome = {})
      : defaults_(dir / (name + ".plist")), log_(dir / (name + ".log")) {
    std::vector<std::string> args = {VZ_CLI, "script", "-",     "--extension", VZ_EXTENSION_LIB, "--gl",
                                     "none",  "--log",  "--cloud", cloud,       "--bundle-id",    kApp};
    if (configHome.empty()) {
      args.push_back("--defaults");
      args.push_back(defaults_.string());
    }
    for (const auto& e : extra) args.push_back(e);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!configHome.empty()) ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
      // As a terminal's program has them (a background job of a shell ignores SIGINT).
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(err, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Device() { close(); }

  // Ends the process (standard input closed) and waits for it.
  int close() {
    if (pid_ <= 0) return status_;
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    if (from_ >= 0) ::close(from_);
    from_ = -1;
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  void kill(int sig = SIGKILL) {
    if (pid_ > 0) ::kill(pid_, sig);
    close();
  }
  int status() const { return status_; }
  pid_t pid() const { return pid_; }

  // Runs a statement that prints one line; answers it ("" when the device died).
  std::string ask(const std::string& statement) {
    send(statement + "\n");
    return readLine();
  }
  // An "object FUNCTION ARGS" call.
  std::string call(const std::string& fn) { return ask("object " + fn); }
  // A host frame: runs the main queue (where change notifications are merged).
  void tick() { ask("tick 0.016\nprint 0"); }
  // Writes without waiting for an answer.
  void send(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0 && to_ >= 0) {
      ssize_t n = ::write(to_, p, left);
      if (n <= 0) return;
      p += n;
      left -= size_t(n);
    }
  }

  const std::filesystem::path& defaultsFile() const { return defaults_; }
  std::string logText() const {
    return readText(log_);
  }

 private:
  std::string readLine() {
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, size_t(n));
    }
    return "";
  }

  std::filesystem::path defaults_, log_;
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1, status_ = -1;
  std::string buffer_;
};

}  // namespace vz::test
