// vuvaziv decode FILE --out OUT.yuv [--frames N] [--seek K] [--audio OUT.wav] [--null]
//
// Decodes through the decoder interface as the video controller does (open,
// register, decode async, wait, advance; --seek through Seek_Bink_frame) and
// writes each frame's visible planes as planar 4:2:0: Y, Cb, Cr, cropped to
// the coded size. --audio writes the played track's sound as a 16-bit WAV.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "decoder/bink.h"
#include "decoder/bink_file.h"
#include "decoder/bink_tap.h"
#include "platform/audio/audio_output.h"
#include "platform/log.h"
#include "tools/vuvaziv/commands.h"
#include "tools/vuvaziv/decode_wav.h"

namespace vz::cli {
namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool writePlane(FILE* out, const BINKPLANE& p, uint32_t w, uint32_t h) {
  const auto* src = static_cast<const uint8_t*>(p.Buffer);
  for (uint32_t y = 0; y < h; ++y) {
    if (std::fwrite(src + size_t(y) * p.BufferPitch, 1, w, out) != w) return false;
  }
  return true;
}

bool parseCount(const char* s, long* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!s[0] || *end || v < 0) return false;
  *out = v;
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: vuvaziv decode FILE --out OUT.yuv [--frames N] [--seek K] [--audio OUT.wav] [--null]\n");
  return 2;
}

}  // namespace

int decode(int argc, char** argv) {
  const char* path = nullptr;
  const char* outPath = nullptr;
  const char* wavPath = nullptr;
  long frames = -1, seek = 0;
  bool null = false;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char** dst) {
      if (i + 1 >= argc) return false;
      *dst = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "--out") {
      if (!value(&outPath)) return usage();
    } else if (a == "--audio") {
      if (!value(&wavPath)) return usage();
    } else if (a == "--frames") {
      if (!value(&v) || !parseCount(v, &frames)) return usage();
    } else if (a == "--seek") {
      if (!value(&v) || !parseCount(v, &seek)) return usage();
    } else if (a == "--null") {
      null = true;
    } else if (!path && a[0] != '-') {
      path = argv[i];
    } else {
      return usage();
    }
  }
  if (!path || (!outPath && !null)) return usage();

  // Sound is decoded for the WAV, not played.
  audio::setOutput(audio::makeNullOutput());
  Start_Bink_decode_thread(0);
  BINK* bink = nullptr;
  std::string reason = std::string(path) + ": cannot be opened";
  {
    // The decoder names the failed check in its log line, after the path.
    LogCapture log;
    bink = Open_Bink_video(path, BINK_OPEN_FILE_PATH);
    const std::string prefix = "[Bink Cpp] Open_Bink_video: ";
    for (const std::string& line : log.lines())
      if (line.rfind(prefix, 0) == 0) reason = line.substr(prefix.size());
  }
  if (!bink) {
    std::fprintf(stderr, "vuvaziv decode: %s\n", reason.c_str());
    audio::setOutput(nullptr);
    return 1;
  }
  WavWriter wav;
  if (wavPath) {
    if (!wav.open(wavPath)) {
      std::fprintf(stderr, "vuvaziv decode: %s: cannot be written\n", wavPath);
      Close_Bink_video(bink);
      audio::setOutput(nullptr);
      return 1;
    }
    bink::setSoundTap(bink, [&wav](const int16_t* s, size_t n, int rate, int channels) { wav.append(s, n, rate, channels); });
  }
  File out;
  if (!null) {
    out.reset(std::fopen(outPath, "wb"));
    if (!out) {
      std::fprintf(stderr, "vuvaziv decode: %s: cannot be written\n", outPath);
      Close_Bink_video(bink);
      audio::setOutput(nullptr);
      return 1;
    }
  }
  const bink::FileInfo& info = *bink::fileInfo(bink);
  BINKFRAMEBUFFERS buffers{};
  Get_Bink_buffer_info(bink, &buffers);
  Register_Bink_buffers(bink, &buffers);
  if (seek > 0) Seek_Bink_frame(bink, seek > long(UINT32_MAX) ? UINT32_MAX : uint32_t(seek), 0);

  const uint32_t first = bink->FrameNum;
  const long available = long(bink->Frames - first + 1);
  const long count = frames < 0 || frames > available ? available : frames;
  const uint32_t w = info.width, h = info.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  int status = 0;
  for (long i = 0; i < count; ++i) {
    Decode_Bink_frame_async(bink, 0, 0);
    Wait_Bink_decode(bink, -1);
    if (bink->ReadError) {
      std::fprintf(stderr, "vuvaziv decode: %s: read error at frame %u\n", path, bink->FrameNum);
      status = 1;
      break;
    }
    if (out) {
      const BINKFRAMEPLANESET& set = buffers.Frames[buffers.FrameNum];
      if (!writePlane(out.get(), set.YPlane, w, h) || !writePlane(out.get(), set.cBPlane, cw, ch) ||
          !writePlane(out.get(), set.cRPlane, cw, ch)) {
        std::fprintf(stderr, "vuvaziv decode: %s: write failed\n", outPath);
        status = 1;
        break;
      }
    }
    if (i + 1 < count) Advance_Bink_frame(bink);
  }
  Close_Bink_video(bink);
  audio::setOutput(nullptr);
  if (out && std::fclose(out.release()) != 0) status = 1;
  if (wavPath && !wav.finish()) {
    std::fprintf(stderr, "vuvaziv decode: %s: write failed\n", wavPath);
    status = 1;
  }
  return status;
}

}  // namespace vz::cli
