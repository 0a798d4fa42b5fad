#include <cstdio>

#include "tools/vuvaziv/commands.h"

namespace vz::cli {

int play(int, char**) {
  std::fprintf(stderr, "vuvaziv play: not built yet\n");
  return 2;
}

}  // namespace vz::cli
