// The command table of `vuvaziv`, inside the commands module (libvzcli):
// the executable itself (launcher.cpp) only loads this module and calls
// vuvaziv_main, so that nothing heavy is in the process's global scope.
#include <cstdio>
#include <cstring>

#include "platform/api.h"
#include "tools/vuvaziv/commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* usage;
};

constexpr Command kCommands[] = {
    {"functions", vz::cli::functions, "functions                 list the extension's functions as the host receives them"},
    {"script", vz::cli::script, "script FILE|- [options]   run script calls (see README)"},
    {"probe", vz::cli::probe, "probe FILE                print a Bink file's header, tracks and derived values"},
    {"decode", vz::cli::decode, "decode FILE --out OUT.yuv [--frames N] [--seek K] [--audio OUT.wav] [--null]"},
    {"pack", vz::cli::pack, "pack DIR --tag TAG --out SERVER_DIR   write a chapter pack (data assets + manifest)"},
    {"play", vz::cli::play, "play [FILE] [--frames N] [--png DIR] [--window] [--rect X0,Y0,X1,Y1] [--size WxH]"},
};

void usage() {
  std::fprintf(stderr, "usage: vuvaziv COMMAND ...\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  vuvaziv %s\n", c.usage);
}

}  // namespace

extern "C" VZ_API int vuvaziv_main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "vuvaziv: unknown command '%s'\n", argv[1]);
  usage();
  return 2;
}
