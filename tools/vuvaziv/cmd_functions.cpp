// vuvaziv functions [options]: loads the extension as the host does and prints
// the function table of a context of type "object", then of one of type
// "static", as received: "TYPE INDEX NAME", one a line.
#include <cstdio>
#include <string>
#include <vector>

#include "host/extension.h"
#include "host/host_options.h"
#include "platform/log.h"
#include "tools/vuvaziv/cli_common.h"
#include "tools/vuvaziv/commands.h"

#ifndef VZ_EXTENSION_PATH
#define VZ_EXTENSION_PATH "libVuvaZIV.so"
#endif

namespace vz::cli {

int functions(int argc, char** argv) {
  host::HostOptions options;
  opt::Program p;
  p.name = "vuvaziv functions";
  p.summary = "list the extension's functions as the host receives them";
  p.synopsis = {"[--extension PATH] [--log]"};
  p.about = "Loads the extension as the host does and prints the function tables of an \"object\"\n"
            "and a \"static\" context as received: TYPE INDEX NAME, one a line.";
  p.exitStatus = "0 done, 1 the extension cannot be loaded, 2 a usage mistake";
  for (opt::Option& row : hostOptionRows(options))
    if (row.name == "extension" || row.name == "log") p.options.push_back(std::move(row));
  opt::Parsed parsed = opt::parse(p, argc, argv);
  if (parsed.outcome != opt::Outcome::Run) return parsed.status();
  if (!parsed.operands.empty()) return opt::usageError(p, "unexpected argument '" + parsed.operands[0] + "'");
  if (options.log) vz::setLogToStderr(true);
  std::string path = options.extensionPath.empty() ? host::extensionPath(VZ_EXTENSION_PATH) : options.extensionPath;

  std::string error;
  auto extension = host::Extension::load(path, {}, &error);
  if (!extension) {
    std::fprintf(stderr, "vuvaziv functions: cannot load the extension %s: %s\n", path.c_str(), error.c_str());
    return kInputUnusable;
  }
  for (const char* type : {"object", "static"}) {
    host::Context* context = extension->createContext(type);
    for (const host::NamedFunction& f : context->functions()) std::printf("%s %u %s\n", type, f.index, f.name.c_str());
  }
  return kDone;
}

}  // namespace vz::cli
