// Prints the reachability flags the kernel's view gives, as hex ("0x2"), or
// "unreadable". With --watch COMMAND: starts the watch, runs COMMAND, and
// prints "changed 0x..." when the watch reports on the main queue (or
// "no change" after 10 s). Run by the tests inside a network namespace.
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dispatch/dispatch.h"
#include "platform/net/reachability.h"
#include "tests/support/eventually.h"

int main(int argc, char** argv) {
  auto target = vz::net::makeLinuxService();
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  auto t = target->targetForAddress(reinterpret_cast<sockaddr*>(&zero), sizeof zero);
  if (argc == 3 && std::strcmp(argv[1], "--watch") == 0) {
    bool changed = false;
    vz::net::Flags seen = 0;
    if (!t->schedule([&](vz::net::Flags f) {
          changed = true;
          seen = f;
        })) {
      std::printf("no watch\n");
      return 1;
    }
    if (std::system(argv[2]) != 0) return 1;
    vz::test::eventually(
        [&] {
          vz::dispatch::mainQueue().pump();
          return changed;
        },
        std::chrono::seconds(10));
    t->unschedule();
    if (changed) std::printf("changed 0x%x\n", seen);
    else std::printf("no change\n");
    return 0;
  }
  auto flags = t->flags();
  if (!flags) {
    std::printf("unreadable\n");
    return 1;
  }
  std::printf("0x%x\n", *flags);
  return 0;
}
