// bink-encode: raw planar 4:2:0 frames (ffmpeg's yuv420p, or yuva420p with
// --alpha) in, a Bink file out; optionally the decoded planes FFmpeg will
// output for it, in the same raw layout.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tools/binkenc/binkenc.h"

namespace {

constexpr const char* kUsage =
    "usage: bink-encode [options] INPUT.yuv OUTPUT.bik\n"
    "       bink-encode [options] --pattern N OUTPUT.bik\n"
    "       bink-encode [options] --demo N OUTPUT.bik\n"
    "  --size WxH            coded size (required with INPUT or --pattern)\n"
    "  --rate NUM[/DEN]      frame rate (default 25)\n"
    "  --revision f|g|h|i    format revision (default i)\n"
    "  --keyint K            a key frame every K frames (default: frame 1 only)\n"
    "  --alpha               input is yuva420p; the file gets an alpha plane\n"
    "  --grey                grey-scale file (chroma of the input is ignored)\n"
    "  --flags HEX           extra video flags (e.g. 0x10, scaling 0x10000000)\n"
    "  --track RATE,CH,dct|rdft[,bit31][,tone=HZ][,id=N]   add a sound track\n"
    "  --expect OUT.yuv      write the decoded planes (grey: chroma 128)\n";

bool number(std::string_view s, uint32_t& out, int base = 10) {
  if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

bool pair(std::string_view s, char sep, uint32_t& a, uint32_t& b) {
  const size_t at = s.find(sep);
  if (at == std::string_view::npos) return false;
  return number(s.substr(0, at), a) && number(s.substr(at + 1), b);
}

bool parseTrack(std::string_view s, binkenc::SoundTrack& t) {
  int field = 0;
  while (!s.empty()) {
    const size_t at = s.find(',');
    const std::string_view f = s.substr(0, at);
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
      auto [p, ec] = std::from_chars(f.data() + 3, f.data() + f.size(), id);
      if (ec != std::errc() || p != f.data() + f.size()) return false;
      t.trackId = id;
    } else {
      return false;
    }
    ++field;
  }
  return field >= 3;
}

void putPlane(std::string& out, const binkenc::Plane& p) { out.append(p.pixels.begin(), p.pixels.end()); }

int fail(const std::string& message) {
  std::fprintf(stderr, "bink-encode: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  binkenc::Options o;
  bool alpha = false;
  uint32_t pattern = 0, demo = 0;
  std::string expect;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    const std::string_view a = option;
    const bool hasValue = i + 1 < argc;
    const std::string_view v = hasValue ? std::string_view(argv[i + 1]) : std::string_view();
    bool ok = true;
    if (a == "--size" && hasValue) ok = pair(v, 'x', o.width, o.height), ++i;
    else if (a == "--rate" && hasValue) {
      ok = v.find('/') == std::string_view::npos ? number(v, o.fpsNum) : pair(v, '/', o.fpsNum, o.fpsDen);
      ++i;
    } else if (a == "--revision" && hasValue) ok = v.size() == 1, o.revision = v[0], ++i;
    else if (a == "--keyint" && hasValue) ok = number(v, o.keyInterval), ++i;
    else if (a == "--alpha") alpha = true;
    else if (a == "--grey") o.videoFlags |= vz::bink::kVideoGrey;
    else if (a == "--flags" && hasValue) {
      uint32_t f = 0;
      ok = number(v, f, 16);
      o.videoFlags |= f;
      ++i;
    } else if (a == "--track" && hasValue) {
      binkenc::SoundTrack t;
      ok = parseTrack(v, t);
      o.tracks.push_back(t);
      ++i;
    } else if (a == "--expect" && hasValue) expect = v, ++i;
    else if (a == "--pattern" && hasValue) ok = number(v, pattern) && pattern > 0, ++i;
    else if (a == "--demo" && hasValue) ok = number(v, demo) && demo > 0, ++i;
    else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!a.empty() && a[0] != '-') files.emplace_back(a);
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "bink-encode: bad option %s\n%s", option, kUsage);
      return 2;
    }
  }
  const size_t wantFiles = (pattern || demo) ? 1 : 2;
  if (files.size() != wantFiles || (pattern && demo)) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  binkenc::Result r;
  if (demo) {
    binkenc::DemoParams d;
    d.frames = demo;
    if (o.width) d.width = o.width, d.height = o.height;
    d.fpsNum = o.fpsNum;
    d.fpsDen = o.fpsDen;
    d.revision = o.revision;
    r = binkenc::demoScene(d);
  } else {
    if (!o.width || !o.height) return fail("--size is required");
    std::vector<binkenc::Frame> frames;
    if (pattern) {
      frames = binkenc::testPattern(o.width, o.height, pattern, alpha);
    } else {
      // Sized reads: the whole file at once, or a pipe in large chunks.
      std::ifstream in(files[0], std::ios::binary);
      if (!in) return fail("cannot read " + files[0]);
      const std::streamoff size = in.seekg(0, std::ios::end) ? std::streamoff(in.tellg()) : -1;
      std::string raw;
      if (size >= 0) {
        raw.resize(size_t(size));
        in.seekg(0);
        if (!in.read(raw.data(), std::streamsize(raw.size()))) return fail("cannot read " + files[0]);
      } else {
        in.clear();
        for (std::vector<char> chunk(1 << 20); in.read(chunk.data(), std::streamsize(chunk.size())) || in.gcount() > 0;)
          raw.append(chunk.data(), size_t(in.gcount()));
      }
      const size_t luma = size_t(o.width) * o.height;
      const size_t chroma = size_t((o.width + 1) / 2) * ((o.height + 1) / 2);
      const size_t frameBytes = luma * (alpha ? 2 : 1) + 2 * chroma;
      if (raw.empty() || raw.size() % frameBytes) return fail(files[0] + ": not a whole number of frames");
      for (size_t at = 0; at < raw.size(); at += frameBytes) {
        binkenc::Frame f = binkenc::makeFrame(o.width, o.height, alpha);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(raw.data()) + at;
        for (binkenc::Plane* plane : {&f.y, &f.cb, &f.cr, &f.a}) {
          std::memcpy(plane->pixels.data(), p, plane->pixels.size());
          p += plane->pixels.size();
        }
        frames.push_back(std::move(f));
      }
    }
    r = binkenc::encode(o, frames);
  }
  if (!r.ok) return fail(r.error);
  if (!binkenc::writeFile(files.back(), r.bytes)) return fail("cannot write " + files.back());
  if (!expect.empty()) {
    std::string out;
    for (const auto& f : r.decoded) {
      putPlane(out, f.y);
      if (f.cb.pixels.empty()) {
        out.append(2 * size_t((f.y.width + 1) / 2) * ((f.y.height + 1) / 2), char(128));
      } else {
        putPlane(out, f.cb);
        putPlane(out, f.cr);
      }
      putPlane(out, f.a);
    }
    if (!binkenc::writeFile(expect, std::vector<uint8_t>(out.begin(), out.end())))
      return fail("cannot write " + expect);
  }
  return 0;
}
