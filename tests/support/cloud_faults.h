// The cloud store's faults from outside, for the tests and the benchmark that
// show the game never waits on them: another process holding the folder
// store's lock, an address that accepts and never answers, and one inline
// command to a Redis server (CLIENT PAUSE makes it slow).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace vz::test {

// Another process that holds an exclusive flock on `file` until it is killed;
// its pid once it holds it, -1 when it cannot.
inline pid_t holdLock(const std::string& file) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {  // only async-signal-safe calls here
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "l", 1);
    while (true) ::pause();
  }
  char byte;
  ::close(ready[1]);
  const bool held = pid > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return held ? pid : -1;
}

// A listening socket of 127.0.0.1 that accepts (the kernel does) and never
// answers; port 0 when it cannot be made.
struct SilentAddress {
  int fd = -1, port = 0;
  SilentAddress() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~SilentAddress() { ::close(fd); }
  SilentAddress(const SilentAddress&) = delete;
  SilentAddress& operator=(const SilentAddress&) = delete;
};

// One inline command to the Redis server on `port`; true when it answered.
inline bool inlineRedisCommand(int port, const std::string& command) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const std::string line = command + "\r\n";
  ok = ok && ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  char buf[64];
  ok = ok && ::read(fd, buf, sizeof buf) > 0;
  ::close(fd);
  return ok;
}

}  // namespace vz::test
