// A tiny host: the decoder interface, then the extension (argv[1]) loaded the
// way the runtime loads it, and one call through its function table.
#include <cstdio>
#include <string>

#include "decoder/bink.h"
#include "host/fre.h"
#include "host/host.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  BINK* bink = Open_Bink_video("/nonexistent/scene.bik", 0);
  std::printf("open of a missing file: %s\n", bink ? "a handle" : "null");
  if (bink) Close_Bink_video(bink);

  FREResult (*newInt)(int32_t, FREObject*) = &FRENewObjectFromInt32;
  if (!newInt) return 1;

  vz::host::HostOptions options;
  options.extensionPath = argv[1];
  options.gl = vz::host::GlMode::None;
  std::string error;
  auto host = vz::host::Host::start(options, &error);
  if (!host) {
    std::printf("host: %s\n", error.c_str());
    return 1;
  }
  vz::host::Context* context = host->extension()->createContext("static");
  auto result = context->call("isDemo");
  auto flag = result && *result ? (*result)->boolean() : std::nullopt;
  std::printf("static isDemo: %s\n", !flag ? "no answer" : *flag ? "true" : "false");
  return flag ? 0 : 1;
}
