#include <cstdio>

#include "tools/vuvaziv/commands.h"

namespace vz::cli {

int decode(int, char**) {
  std::fprintf(stderr, "vuvaziv decode: not built yet\n");
  return 2;
}

}  // namespace vz::cli
