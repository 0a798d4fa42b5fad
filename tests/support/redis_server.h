// A redis-server of the test's own: on a free port of 127.0.0.1, its files in
// a temporary directory, no persistence; stopped by its PID. ok() is false
// (and why() says so) when redis-server is absent or does not answer.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace vz::test {

// Starts redis-server with `args` (its first, the program's name) as a
// server of this test's: its standard streams on /dev/null (it writes to its
// own log file) and killed when the thread that started it ends, so that a
// test that dies leaves no server behind holding ctest's output pipe open.
// Answers its PID, or -1.
inline pid_t spawnRedisServer(std::vector<std::string> args) {
  std::string program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/redis-server";
    if (::access(candidate.c_str(), X_OK) == 0) {
      program = candidate;
      break;
    }
    at = end + 1;
  }
  if (program.empty()) return -1;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

class RedisServer {
 public:
  // password: the server asks clients for it (requirepass).
  explicit RedisServer(std::string password = {}) : password_(std::move(password)) {
    // A port found free can be taken before the server binds it, so each new attempt picks another
    // one.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) launch();
  }
  // The destructor's body runs before the members are destroyed, so the server is gone before its
  // directory is.
  ~RedisServer() { stop(); }
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  bool ok() const { return pid_ > 0; }
  // Meaningful only while ok() is false, since a later success does not clear it.
  const std::string& why() const { return why_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string url(const std::string& account) const {
    return "redis://127.0.0.1:" + std::to_string(port_) + "/" + account;
  }

  // Waiting for the killed process reaps it and makes sure that it has ended before restart asks
  // for the same port. A second call does nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Starts it again on the same port (after stop()).
  bool restart() {
    // The port is kept over stop(), so a URL handed out earlier stays valid.
    if (pid_ > 0) return true;
    return spawnOn(port_);
  }

  static bool answers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (up) {
      const char ping[] = "PING\r\n";
      up = ::write(fd, ping, sizeof ping - 1) == ssize_t(sizeof ping - 1);
      char buf[16] = {};
      // A server with a password refuses the PING with -NOAUTH, which also proves that it is up.
      // The read leaves the last byte of the zeroed buffer alone, so the text is always
      // terminated.
      up = up && ::read(fd, buf, sizeof buf - 1) > 0 &&
           (std::string(buf).rfind("+PONG", 0) == 0 || std::string(buf).rfind("-NOAUTH", 0) == 0);
    }
    ::close(fd);
    return up;
  }

  // A TCP port of 127.0.0.1 free now (0 when none can be had).
  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // The port in the address is 0, so the kernel picks a free one and getsockname reads it back.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(fd);
    return port;
  }

 private:
  void launch() {
    if (::access("/usr/bin/redis-server", X_OK) != 0 && ::system("command -v redis-server >/dev/null 2>&1") != 0) {
      why_ = "redis-server is not installed (scripts/bootstrap installs it)";
      return;
    }
    int port = freePort();
    // The result is not needed here, as pid_ and why_ carry it to the constructor and the caller.
    if (port > 0) spawnOn(port);
  }

  bool spawnOn(int port) {
    port_ = port;
    std::vector<std::string> args = {"redis-server", "--port",     std::to_string(port), "--bind",
                                     "127.0.0.1",    "--dir",      dir_.path().string(), "--save",
                                     "",             "--appendonly", "no",               "--loglevel",
                                     "warning",      "--logfile",  (dir_ / "redis.log")};
    if (!password_.empty()) {
      args.push_back("--requirepass");
      args.push_back(password_);
    }
    const pid_t pid = spawnRedisServer(std::move(args));
    if (pid <= 0) {
      why_ = "redis-server cannot be started";
      return false;
    }
    bool exited = false;
    const bool up = eventually([&] {
      int status = 0;
      exited = ::waitpid(pid, &status, WNOHANG) == pid;
      return exited || answers(port);
    });
    if (exited) {
      why_ = "redis-server exited at start (port " + std::to_string(port) + " taken?)";
      return false;
    }
    if (up) {
      pid_ = pid;
      return true;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    why_ = "redis-server did not answer";
    return false;
  }

  std::string password_;
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string why_;
};

}  // namespace vz::test
