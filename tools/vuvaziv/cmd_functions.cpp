#include <cstdio>

#include "tools/vuvaziv/commands.h"

namespace vz::cli {

int functions(int, char**) {
  std::fprintf(stderr, "vuvaziv functions: not built yet\n");
  return 2;
}

}  // namespace vz::cli
