/*
 * Turns the arguments of play into a PlayOptions. playProgram builds the option table, whose
 * setters write straight into the caller's struct as opt::parse meets each option.
 * finishPlayOptions then takes the operands and checks the combinations that no single setter can
 * see, so it must run after the parse. parsePlayOptions does both steps for a plain list of
 * arguments, without the host's options.
 */
#include "tools/vuvaziv/play_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "tools/vuvaziv/cli_common.h"

namespace vz::cli {
namespace {

// Frames and --call frames: up to this many.
constexpr long kMaxFrames = 100000000;
// The stage's side in pixels.
constexpr long kMaxStageSide = 8192;

// The whole string must be a finite number: "1.5x", "nan" and an overflowing "1e39" are refused,
// and out is then left alone.
bool parseFloat(const std::string& s, float* out) {
  // strtof stops at once on empty text with end at the null, which would otherwise pass as 0.
  if (s.empty()) return false;
  char* end = nullptr;
  float v = std::strtof(s.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Drops the reason opt::whole gives, since the callers word their own for the whole option.
bool parseWhole(const std::string& s, long lo, long hi, int* out) {
  std::string why;
  return opt::whole(*out, lo, hi)(s, &why);
}

// Goes through a local int, so o.frames stays unset until a value has passed; finishPlayOptions
// tells by that whether --frames was given.
opt::Setter frames(PlayOptions& o) {
  return [&o](const std::string& v, std::string* why) {
    int n = 0;
    if (!opt::whole(n, 1, kMaxFrames)(v, why)) return false;
    o.frames = n;
    return true;
  };
}

opt::Setter rect(PlayOptions& o) {
  return [&o](const std::string& v, std::string* why) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Each comma ends a part and the rest is added after the loop, so "0,0,1,1," has a fifth,
    // empty part and is refused.
    for (size_t c; (c = v.find(',', start)) != std::string::npos; start = c + 1) parts.push_back(v.substr(start, c - start));
    parts.push_back(v.substr(start));
    // Parsed aside first, so a bad fourth number does not leave o.rect half changed.
    float r[4];
    bool ok = parts.size() == 4;
    for (size_t k = 0; ok && k < 4; ++k) ok = parseFloat(parts[k], &r[k]);
    if (!ok) {
      *why = "wants four numbers X0,Y0,X1,Y1, not '" + v + "'";
      return false;
    }
    std::copy(r, r + 4, o.rect);
    return true;
  };
}

opt::Setter size(PlayOptions& o) {
  return [&o](const std::string& v, std::string* why) {
    size_t x = v.find('x');
    int w = 0, h = 0;
    // The search for x comes first because the substr calls rely on it. Both sides must pass
    // before either is stored.
    if (x == std::string::npos || !parseWhole(v.substr(0, x), 1, kMaxStageSide, &w) ||
        !parseWhole(v.substr(x + 1), 1, kMaxStageSide, &h)) {
      *why = "wants WxH (1 to " + std::to_string(kMaxStageSide) + " each), not '" + v + "'";
      return false;
    }
    o.width = w;
    o.height = h;
    return true;
  };
}

// Only the first colon splits: "12: object f bytes:16" is frame 12 with the line " object f
// bytes:16", its leading space kept.
opt::Setter call(PlayOptions& o) {
  return [&o](const std::string& v, std::string* why) {
    size_t colon = v.find(':');
    int n = 0;
    std::string number = colon == std::string::npos ? std::string() : v.substr(0, colon);
    while (!number.empty() && number.back() == ' ') number.pop_back();
    while (!number.empty() && number.front() == ' ') number.erase(number.begin());
    if (!parseWhole(number, 1, kMaxFrames, &n)) {
      *why = "wants 'N: CONTEXT FUNCTION ARG...' with a frame N from 1, not '" + v + "'";
      return false;
    }
    // Appending keeps the command line's order, also between calls at the same frame. The line
    // itself is not checked here.
    o.calls.push_back({uint64_t(n), v.substr(colon + 1)});
    return true;
  };
}

}  // namespace

// The setters hold references to o, and to host when given, so both must outlive the returned
// program and stay in place. With a null host the table has play's own rows only.
opt::Program playProgram(PlayOptions& o, host::HostOptions* host) {
  opt::Program p;
  p.name = "vuvaziv play";
  p.summary = "run the extension on a scene as the game does";
  p.synopsis = {"[FILE] [--frames N] [--png DIR] [--timing FILE] [--window] [--rect X0,Y0,X1,Y1] [--size WxH]",
                "[--bundle DIR [--asset NAME]] [--call 'N: CONTEXT FUNCTION ARG...']... [host options]"};
  p.about = "Runs the extension as the game does: \"icInitialise\", \"initBink\", \"loadVideo\" of the scene\n"
            "and \"setdraw\", then \"nextFrame\" and \"draw\" on every host frame, the host's views drawn\n"
            "over the stage. FILE is a Bink file (revisions f to i); without it, the built-in demo scene.\n"
            "It ends with one line of timings.";
  p.exitStatus = "0 done, 1 the scene cannot be opened or played, 2 a usage mistake (also a --call\n"
                 "of a function the extension lacks or at a frame after --frames)";
// The rows name the local o, so the list has to be expanded inside this function.
#define VZ_PLAY_OPTIONS(X)                                                                                      \
  X("frames", 0, "N", frames(o), "show N frames, looping the video as needed (default: each frame once)")     \
  X("png", 0, "DIR", opt::text(o.pngDir), "write each frame shown to DIR/frame_00001.png, ...")               \
  X("timing", 0, "FILE", opt::text(o.timingFile), "write each frame's deadline, present time and lead over the\n" \
                                                 "sound to FILE")                                           \
  X("window", 0, "", opt::flag(o.window), "open an SDL2 window instead of the headless EGL stage")            \
  X("rect", 0, "X0,Y0,X1,Y1", rect(o), "the draw rectangle given to \"setdraw\" (default 0,0,1,1)")           \
  X("size", 0, "WxH", size(o), "the stage in pixels (default: the video's output size)")                     \
  X("bundle", 0, "DIR", opt::text(o.bundleDir), "the game's bundle (images, sounds, movies, data assets)")    \
  X("asset", 0, "NAME", opt::text(o.asset), "the scene is the data asset NAME of --bundle (in place of FILE)") \
  X("call", 0, "'N: LINE'", call(o), "a console line (CONTEXT FUNCTION ARG...) made before host frame N;\n"    \
                                     "repeatable, kept in order within a frame")
#define VZ_OPTION_ROW(NAME, LETTER, VALUE, SETTER, HELP) {NAME, LETTER, VALUE, SETTER, HELP, ""},
  p.options = {VZ_PLAY_OPTIONS(VZ_OPTION_ROW)};
#undef VZ_OPTION_ROW
#undef VZ_PLAY_OPTIONS
  if (host)
    for (opt::Option& row : hostOptionRows(*host, {"bundle", "window", "gl"})) p.options.push_back(std::move(row));
  return p;
}

// Returns the reason for a refusal, or nullopt when all is well.
std::optional<std::string> finishPlayOptions(PlayOptions& o, const std::vector<std::string>& operands) {
  if (operands.size() > 1) return "only one FILE, got '" + operands[0] + "' and '" + operands[1] + "'";
  if (!operands.empty()) o.file = operands[0];
  if (o.file == "-") return std::string("FILE cannot be standard input (the extension maps the file)");
  if (!o.asset.empty() && o.bundleDir.empty()) return std::string("--asset needs --bundle (the bundle that holds the asset)");
  if (!o.asset.empty() && !o.file.empty()) return std::string("FILE and --asset both name the scene; give one");
  // Checked here because --call may come before --frames. With --frames 10 a call at 10 is
  // accepted and one at 11 refused; without --frames there is no limit to compare with.
  if (o.frames)
    for (const PlayCall& c : o.calls)
      if (c.frame > uint64_t(*o.frames))
        return "--call at frame " + std::to_string(c.frame) + " is after the last of --frames " + std::to_string(*o.frames);
  return std::nullopt;
}

std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string>& args, std::string* error) {
  PlayOptions o;
  opt::Program p = playProgram(o, nullptr);
  // opt::parse takes char pointers, so argv points into these copies, which must not change until
  // the parse is over.
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  opt::Parsed parsed = opt::parse(p, int(argv.size()), argv.data(), error);
  // Any outcome but Run gives no options, not just a mistake.
  if (parsed.outcome != opt::Outcome::Run) return std::nullopt;
  if (auto why = finishPlayOptions(o, parsed.operands)) {
    *error = *why;
    return std::nullopt;
  }
  return o;
}

}  // namespace vz::cli
