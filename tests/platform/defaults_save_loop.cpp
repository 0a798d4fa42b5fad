// A process that saves user defaults in a loop, for the kill -9 test: each
// save holds a generation number and a blob whose every byte and whose length
// derive from it, so a reader can tell a whole file from a mixed one. The
// first save is waited for; the ones after go to the writer thread as fast as
// they come, so a kill meets coalesced writes. Writes one byte to standard
// output after each save; stops after a minute or when its parent goes.
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "platform/defaults/user_defaults.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  vz::UserDefaults d(argv[1]);
  std::int64_t generation = d.integerForKey("generation");
  const std::int64_t first = generation + 1;
  const auto stop = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < stop) {
    ++generation;
    {
      vz::UserDefaults::Batch batch(d);
      d.setObject("blob", vz::plist::Value(vz::plist::Data(200000 + generation % 7 * 1000,
                                                           static_cast<std::uint8_t>(generation % 251))));
      d.setInteger("generation", generation);
    }
    if (generation == first && !d.synchronize()) return 1;
    if (::write(1, "s", 1) != 1) return 0;
  }
  return 0;
}
