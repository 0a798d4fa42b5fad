#include <cstdio>

#include "tools/vuvaziv/commands.h"

namespace vz::cli {

int probe(int, char**) {
  std::fprintf(stderr, "vuvaziv probe: not built yet\n");
  return 2;
}

}  // namespace vz::cli
