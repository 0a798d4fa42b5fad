// bink-encode: raw planar 4:2:0 frames (ffmpeg's yuv420p, or yuva420p with
// --alpha) in, a Bink file out; optionally the decoded planes FFmpeg will
// output for it, in the same raw layout.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"
#include "tools/binkenc/binkenc.h"
#include "tools/options/options.h"
#include "tools/options/console.h"

namespace {

// Turns raw planar frames, a test pattern or the demo scene into a Bink file on disk or standard
// output. The option setters write straight into locals of main, which then checks that the
// combination makes sense before touching any input. Input bytes are cut into frames and handed to
// the encoder, while the demo path gets its finished result from demoScene. Both paths meet in one
// Result, whose bytes are written first and whose decoded planes follow if asked for. Usage
// mistakes leave through usageError, run-time failures through fail.
bool number(std::string_view s, uint32_t& out, int base = 10) {
  // from_chars does not take a 0x prefix, so it is cut off here. A bare "0x" is left alone and
  // fails below, because parsing stops at the x.
  if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  // The whole text must be consumed: "25fps" parses as 25 but stops early and is refused, and so
  // is empty text. out may already hold 25 by then, so callers must not use it after false.
  return ec == std::errc() && p == s.data() + s.size();
}

// Splits at the first separator. With "640x480x2" the second half is "480x2", which number
// refuses, so extra parts are an error. a may have changed even when b fails.
bool pair(std::string_view s, char sep, uint32_t& a, uint32_t& b) {
  const size_t at = s.find(sep);
  if (at == std::string_view::npos) return false;
  return number(s.substr(0, at), a) && number(s.substr(at + 1), b);
}

// Reads comma-separated fields, the first three by position (rate, channels, coding) and the rest
// by name in free order. Ranges are not checked here; t is partly filled when this returns false,
// so the caller must drop it.
bool parseTrack(std::string_view s, binkenc::SoundTrack& t) {
  int field = 0;
  while (!s.empty()) {
    const size_t at = s.find(',');
    const std::string_view f = s.substr(0, at);
    // With no comma left the rest becomes empty and ends the loop. A single trailing comma
    // therefore passes, while an empty field between two commas fails in its branch.
    s = at == std::string_view::npos ? std::string_view() : s.substr(at + 1);
    uint32_t v = 0;
    if (field == 0) {
      if (!number(f, t.sampleRate)) return false;
    } else if (field == 1) {
      if (!number(f, t.channels)) return false;
    } else if (field == 2) {
      if (f == "dct") t.coding = binkenc::AudioCoding::Dct;
      else if (f == "rdft") t.coding = binkenc::AudioCoding::Rdft;
      else return false;
    } else if (f == "bit31") {
      t.bit31 = true;
    } else if (f.substr(0, 5) == "tone=" && number(f.substr(5), v)) {
      t.toneHz = v;
    } else if (f.substr(0, 3) == "id=") {
      int id = 0;
      // Parsed as a signed int rather than through number, so "id=-1" is accepted.
      auto [p, ec] = std::from_chars(f.data() + 3, f.data() + f.size(), id);
      if (ec != std::errc() || p != f.data() + f.size()) return false;
      t.trackId = id;
    } else {
      return false;
    }
    ++field;
  }
  // Text that runs out early, such as "44100,2", arrives here with field at 2 and is refused for
  // want of a coding.
  return field >= 3;
}

void putPlane(std::string& out, const binkenc::Plane& p) { out.append(p.pixels.begin(), p.pixels.end()); }

int fail(const std::string& message) {
  std::fprintf(stderr, "bink-encode: %s\n", message.c_str());
  return 1;
}

// A setter that hands the text to `parse`; `wants` says what it takes.
vz::opt::Setter parsed(std::function<bool(std::string_view)> parse, std::string wants) {
  // parse and wants are copied into the returned setter, because both parameters are gone by the
  // time it runs. What parse itself captured by reference must still outlive the setter.
  return [parse, wants](const std::string& v, std::string* why) {
    if (parse(v)) return true;
    *why = "wants " + wants + ", not '" + v + "'";
    return false;
  };
}

// Standard output when the path is "-".
bool writeOut(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (path != "-") return binkenc::writeFile(path, bytes);
  // The flush makes an error on buffered bytes show up here, while it can still change the exit
  // status.
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  vz::setStderrLevel(vz::LogLevel::Warning);
  binkenc::Options o;
  bool alpha = false, grey = false;
  uint32_t pattern = 0, demo = 0, extraFlags = 0;
  std::string expect;
  vz::opt::Program p;
  p.name = "bink-encode";
  p.summary = "encode raw 4:2:0 frames, a test pattern or the demo scene as a Bink file";
  p.synopsis = {"[options] INPUT.yuv|- OUTPUT.bik|-", "[options] --pattern N OUTPUT.bik|-",
                "[options] --demo N OUTPUT.bik|-"};
  p.about = "Encodes raw planar 4:2:0 frames (ffmpeg's yuv420p, or yuva420p with --alpha) into a Bink\n"
            "file, or a test pattern or the demo scene of N frames; optionally writes the planes\n"
            "FFmpeg will decode from it, in the same raw layout. '-' is standard input or output.";
  p.exitStatus = "0 written, 1 the input cannot be read or the output written, 2 a usage mistake";
// Each X row is one option: name, letter, value text, setter and help. The lambdas capture main's
// locals by reference, so those locals must be declared before the table and live until parsing
// ends.
#define VZ_BINK_ENCODE_OPTIONS(X)                                                                                 \
  X("size", 's', "WxH", parsed([&](std::string_view v) { return pair(v, 'x', o.width, o.height); }, "WxH"),     \
    "coded size (required with INPUT or --pattern)")                                                             \
  X("rate", 'r', "NUM[/DEN]",                                                                                    \
    parsed([&](std::string_view v) {                                                                             \
      return v.find('/') == std::string_view::npos ? number(v, o.fpsNum) : pair(v, '/', o.fpsNum, o.fpsDen);     \
    }, "NUM or NUM/DEN"),                                                                                        \
    "frame rate (default 25)")                                                                                   \
  X("revision", 0, "f|g|h|i", vz::opt::choice(o.revision, std::vector<std::pair<std::string, char>>{            \
                                  {"f", 'f'}, {"g", 'g'}, {"h", 'h'}, {"i", 'i'}}),                                \
    "format revision (default i)")                                                                               \
  X("keyint", 0, "K", parsed([&](std::string_view v) { return number(v, o.keyInterval); }, "a whole number"),   \
    "a key frame every K frames (default: frame 1 only)")                                                        \
  X("alpha", 0, "", vz::opt::flag(alpha), "input is yuva420p; the file gets an alpha plane")                    \
  X("grey", 0, "", vz::opt::flag(grey), "grey-scale file (chroma of the input is ignored)")                     \
  X("flags", 0, "HEX", parsed([&](std::string_view v) {                                                          \
      uint32_t f = 0;                                                                                            \
      if (!number(v, f, 16)) return false;                                                                       \
      extraFlags |= f;                                                                                           \
      return true;                                                                                               \
    }, "a hexadecimal number"),                                                                                  \
    "extra video flags (e.g. 0x10, scaling 0x10000000)")                                                         \
  X("track", 0, "RATE,CH,dct|rdft[,bit31][,tone=HZ][,id=N]", parsed([&](std::string_view v) {                   \
      binkenc::SoundTrack t;                                                                                     \
      if (!parseTrack(v, t)) return false;                                                                       \
      o.tracks.push_back(t);                                                                                     \
      return true;                                                                                               \
    }, "RATE,CH,dct|rdft[,bit31][,tone=HZ][,id=N]"),                                                             \
    "add a sound track (repeatable)")                                                                            \
  X("expect", 0, "OUT.yuv", vz::opt::text(expect), "write the decoded planes (grey: chroma 128)")               \
  X("pattern", 0, "N", parsed([&](std::string_view v) { return number(v, pattern) && pattern > 0; },             \
    "a whole number from 1"), "encode N frames of the test pattern (no INPUT)")                                  \
  X("demo", 0, "N", parsed([&](std::string_view v) { return number(v, demo) && demo > 0; },                     \
    "a whole number from 1"), "encode N frames of the demo scene (no INPUT)")
#define VZ_OPTION_ROW(NAME, LETTER, VALUE, SETTER, HELP) {NAME, LETTER, VALUE, SETTER, HELP, ""},
  p.options = {VZ_BINK_ENCODE_OPTIONS(VZ_OPTION_ROW)};
#undef VZ_OPTION_ROW
#undef VZ_BINK_ENCODE_OPTIONS
  vz::opt::Parsed args = vz::opt::parse(p, argc - 1, argv + 1);
  if (args.outcome != vz::opt::Outcome::Run) return args.status();
  if (grey) o.videoFlags |= vz::bink::kVideoGrey;
  // Added after parsing, so --grey and repeated --flags combine in whatever order they were given.
  o.videoFlags |= extraFlags;
  const std::vector<std::string>& files = args.operands;
  // Zero means "not given" for pattern and demo, which is why their setters refuse 0. Both
  // generate their frames, leaving just the output path as operand.
  const size_t wantFiles = (pattern || demo) ? 1 : 2;
  if (pattern && demo) return vz::opt::usageError(p, "--pattern and --demo both name the frames; give one");
  if (files.size() != wantFiles)
    return vz::opt::usageError(p, wantFiles == 1 ? "one OUTPUT.bik is needed" : "INPUT.yuv and OUTPUT.bik are needed");
  if (wantFiles == 2 && (!o.width || !o.height)) return vz::opt::usageError(p, "--size is needed with INPUT");
  if (pattern && (!o.width || !o.height)) return vz::opt::usageError(p, "--size is needed with --pattern");
  std::optional<vz::cli::Progress> progress;
  // The bar is created on the first call, since the frame total is known only once encoding
  // starts. encode reports before each frame, so for 100 frames the last value passed is 99.
  o.progress = [&](uint32_t done, uint32_t total) {
    if (!progress) progress.emplace("bink-encode " + files.back(), total, "frames");
    progress->update(done);
  };

  binkenc::Result r;
  if (demo) {
    binkenc::DemoParams d;
    d.frames = demo;
    // Without --size the width is still 0 and the default size of DemoParams stays. Width and
    // height are replaced together, never one alone.
    if (o.width) d.width = o.width, d.height = o.height;
    d.fpsNum = o.fpsNum;
    d.fpsDen = o.fpsDen;
    d.revision = o.revision;
    r = binkenc::demoScene(d);
  } else {
    std::vector<binkenc::Frame> frames;
    if (pattern) {
      frames = binkenc::testPattern(o.width, o.height, pattern, alpha);
    } else {
      // Sized reads: the whole file at once, or a pipe in large chunks.
      if (std::string why = vz::cli::unreadable(files[0]); !why.empty()) return fail(files[0] + ": " + why);
      std::ifstream file;
      if (files[0] != "-") file.open(files[0], std::ios::binary);
      std::istream& in = files[0] == "-" ? std::cin : file;
      if (!in) return fail(files[0] + ": cannot be read");
      // A size of -1 selects the chunked branch below. It results for standard input, for a failed
      // seek and for a failed tellg, which itself returns -1.
      const std::streamoff size = files[0] != "-" && in.seekg(0, std::ios::end) ? std::streamoff(in.tellg()) : -1;
      std::string raw;
      if (size >= 0) {
        raw.resize(size_t(size));
        in.seekg(0);
        if (!in.read(raw.data(), std::streamsize(raw.size()))) return fail(files[0] + ": cannot be read");
      } else {
        // A failed seek leaves the stream in an error state, in which every read would fail at
        // once.
        in.clear();
        // The last read usually comes up short and sets the fail bit, yet its bytes count; gcount
        // keeps the loop going for them. For 1.5 MiB the reads give 1048576, 524288 and then 0
        // bytes, which ends it.
        for (std::vector<char> chunk(1 << 20); in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0;)
          raw.append(chunk.data(), size_t(in.gcount()));
      }
      const size_t luma = size_t(o.width) * o.height;
      // Chroma sides round up for odd sizes. A 5x3 frame has 15 luma bytes and 3 * 2 = 6 per
      // chroma plane, so 27 in all, or 42 with alpha. The earlier --size check keeps frameBytes
      // above 0 for the division.
      const size_t chroma = size_t((o.width + 1) / 2) * ((o.height + 1) / 2);
      const size_t frameBytes = luma * (alpha ? 2 : 1) + 2 * chroma;
      if (raw.empty() || raw.size() % frameBytes) return fail(files[0] + ": not a whole number of frames");
      for (size_t at = 0; at < raw.size(); at += frameBytes) {
        binkenc::Frame f = binkenc::makeFrame(o.width, o.height, alpha);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(raw.data()) + at;
        // The order must match the raw layout: Y, Cb, Cr, then A. makeFrame sized the planes by
        // the same rounding, so together they take exactly frameBytes. Chroma is read for grey
        // files too, though encode ignores it.
        for (binkenc::Plane* plane : {&f.y, &f.cb, &f.cr, &f.a}) {
          if (plane->pixels.empty()) continue;  // no alpha: memcpy may not be given its null data()
          std::memcpy(plane->pixels.data(), p, plane->pixels.size());
          p += plane->pixels.size();
        }
        frames.push_back(std::move(f));
      }
    }
    r = binkenc::encode(o, frames);
  }
  // The bar exists only if encode called back, which the demo path does not do. It is closed
  // before any error message is printed.
  if (progress) progress->finish();
  progress.reset();
  if (!r.ok) return fail(r.error);
  // Checked after encoding succeeded, so a failed encode leaves an existing output file untouched.
  if (std::string why = vz::cli::unwritable(files.back()); !why.empty()) return fail(files.back() + ": " + why);
  if (!writeOut(files.back(), r.bytes)) return fail(files.back() + ": cannot be written");
  if (!expect.empty()) {
    std::string out;
    for (const auto& f : r.decoded) {
      putPlane(out, f.y);
      if (f.cb.pixels.empty()) {
        // Grey results carry no chroma, but the raw layout needs both planes, so neutral 128 fills
        // them: 2 * 160 * 90 = 28800 bytes for 320x180.
        out.append(2 * size_t((f.y.width + 1) / 2) * ((f.y.height + 1) / 2), char(128));
      } else {
        putPlane(out, f.cb);
        putPlane(out, f.cr);
      }
      // Without alpha this plane is empty and adds nothing.
      putPlane(out, f.a);
    }
    // The Bink file is already written at this point and stays in place if this step fails,
    // although the exit status is 1.
    if (std::string why = vz::cli::unwritable(expect); !why.empty()) return fail(expect + ": " + why);
    if (!writeOut(expect, std::vector<uint8_t>(out.begin(), out.end()))) return fail(expect + ": cannot be written");
  }
  return 0;
}
