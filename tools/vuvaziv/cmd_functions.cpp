// vuvaziv functions [options]: loads the extension as the host does and prints
// the function table of a context of type "object", then of one of type
// "static", as received: "TYPE INDEX NAME", one a line.
#include <cstdio>
#include <string>
#include <vector>

#include "host/extension.h"
#include "host/host_options.h"
#include "platform/log.h"
#include "tools/vuvaziv/commands.h"

#ifndef VZ_EXTENSION_PATH
#define VZ_EXTENSION_PATH "libVuvaZIV.so"
#endif

namespace vz::cli {

int functions(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  host::HostOptions options;
  for (size_t i = 0; i < args.size();) {
    std::string error;
    int took = host::parseHostOption(args, i, options, &error);
    if (took <= 0) {
      std::fprintf(stderr, "vuvaziv functions: %s\nusage: vuvaziv functions [--extension PATH] [--log]\n",
                   took < 0 ? error.c_str() : ("unexpected argument " + args[i]).c_str());
      return 2;
    }
    i += static_cast<size_t>(took);
  }
  if (options.log) vz::setLogToStderr(true);
  std::string path = options.extensionPath.empty() ? host::extensionPath(VZ_EXTENSION_PATH) : options.extensionPath;

  std::string error;
  auto extension = host::Extension::load(path, {}, &error);
  if (!extension) {
    std::fprintf(stderr, "vuvaziv functions: cannot load the extension %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  for (const char* type : {"object", "static"}) {
    host::Context* context = extension->createContext(type);
    for (const host::NamedFunction& f : context->functions()) std::printf("%s %u %s\n", type, f.index, f.name.c_str());
  }
  return 0;
}

}  // namespace vz::cli
