// The command table of `vuvaziv`, inside the commands module (libvzcli):
// the executable itself (launcher.cpp) only loads this module and calls
// vuvaziv_main, so that nothing heavy is in the process's global scope.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/api.h"
#include "platform/log.h"
#include "tools/options/options.h"
#include "tools/vuvaziv/cli_common.h"
#include "tools/vuvaziv/commands.h"

namespace {

#define VZ_COMMANDS(X)                                                                 \
  X(functions, "list the extension's functions as the host receives them")            \
  X(script, "run script calls against the extension, one a line (FILE or - for stdin)") \
  X(probe, "print a Bink file's header, tracks, duration and key frames")              \
  X(decode, "decode a Bink file to planar 4:2:0 frames (and its sound to WAV)")        \
  X(pack, "write a chapter pack (data assets and manifest) for a web server")          \
  X(play, "run the extension on a scene as the game does")

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* summary;
};

#define VZ_COMMAND_ROW(NAME, SUMMARY) {#NAME, vz::cli::NAME, SUMMARY},
constexpr Command kCommands[] = {VZ_COMMANDS(VZ_COMMAND_ROW)};
#undef VZ_COMMAND_ROW

const Command* find(const char* name) {
  for (const Command& c : kCommands)
    if (std::strcmp(name, c.name) == 0) return &c;
  return nullptr;
}

vz::opt::Program program() {
  vz::opt::Program p;
  p.name = "vuvaziv";
  p.summary = "the VuvaZIV host on the command line";
  p.synopsis = {"[-v LEVEL] COMMAND [ARGS...]", "help COMMAND", "--help | --version"};
  p.about = "The VuvaZIV host on the command line. Commands:\n";
  for (const Command& c : kCommands) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-10s %s\n", c.name, c.summary);
    p.about += line;
  }
  p.about += "'vuvaziv help COMMAND' or 'vuvaziv COMMAND --help' describes one.";
  p.exitStatus = vz::cli::kExitStatus;
  return p;
}

// FFmpeg's messages are details of a call our code made and reports in its
// own words, naming the file: its errors and warnings show from -v info on,
// its chatter (x264's banner, aac's "Qavg") too, its verbose lines at debug.
void ffmpegLog(void* object, int level, const char* fmt, va_list ap) {
  using vz::LogLevel;
  LogLevel ours = level <= AV_LOG_FATAL ? LogLevel::Error : level <= AV_LOG_INFO ? LogLevel::Info : LogLevel::Debug;
  if (level > AV_LOG_DEBUG || !vz::shownOnStderr(ours)) return;
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, ap);
  const AVClass* cls = object ? *static_cast<const AVClass* const*>(object) : nullptr;
  std::string source = "ffmpeg";
  if (cls && cls->item_name) source += std::string(":") + cls->item_name(object);
  vz::logForeign(ours, source, text);
}

}  // namespace

extern "C" VZ_API int vuvaziv_main(int argc, char** argv) {
  vz::setStderrLevel(vz::LogLevel::Warning);
  av_log_set_callback(ffmpegLog);
  vz::installForeignLogRouting();
  const vz::opt::Program top = program();
  // Options before the command are vuvaziv's own (-v, --help, --version):
  // up to the first operand.
  int first = 1;
  while (first < argc && argv[first][0] == '-' && argv[first][1] != '\0') {
    std::string a = argv[first];
    bool takesValue = (a == "-v" || a == "--loglevel" || a == "-loglevel");
    first += takesValue ? 2 : 1;
  }
  if (first > argc) first = argc;
  vz::opt::Parsed parsed = vz::opt::parse(top, first - 1, argv + 1);
  if (parsed.outcome != vz::opt::Outcome::Run) return parsed.status();
  if (first >= argc) {
    vz::opt::printHelp(top, stderr);
    return vz::cli::kUsageMistake;
  }
  const std::string name = argv[first];
  if (name == "help") {
    if (first + 1 >= argc) {
      vz::opt::printHelp(top, stdout);
      return vz::cli::kDone;
    }
    if (std::strcmp(argv[first + 1], "--man") == 0) {
      // vuvaziv(1): the program, then each command's own section.
      vz::opt::printManPage(top, stdout);
      vz::opt::setManSection(true);
      for (const Command& c : kCommands) {
        char man[] = "--man";
        char* args[] = {man, nullptr};
        c.run(1, args);
      }
      return vz::cli::kDone;
    }
    const Command* c = find(argv[first + 1]);
    if (!c) return vz::opt::usageError(top, std::string("unknown command '") + argv[first + 1] + "'");
    char help[] = "--help";
    char* args[] = {help, nullptr};
    return c->run(1, args);
  }
  if (const Command* c = find(name.c_str())) return c->run(argc - first - 1, argv + first + 1);
  return vz::opt::usageError(top, "unknown command '" + name + "'");
}
