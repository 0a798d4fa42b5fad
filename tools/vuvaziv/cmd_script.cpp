#include <cstdio>

#include "tools/vuvaziv/commands.h"

namespace vz::cli {

int script(int, char**) {
  std::fprintf(stderr, "vuvaziv script: not built yet\n");
  return 2;
}

}  // namespace vz::cli
