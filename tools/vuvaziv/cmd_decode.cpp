// vuvaziv decode FILE --out OUT.yuv|- [--frames N] [--seek K] [--audio OUT.wav] [--null]
//
// Decodes through the decoder interface as the video controller does (open,
// register, decode async, wait, advance; --seek through Seek_Bink_frame) and
// writes each frame's visible planes as planar 4:2:0: Y, Cb, Cr, cropped to
// the coded size. --audio writes the played track's sound as a 16-bit WAV.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder/bink.h"
#include "decoder/bink_file.h"
#include "decoder/bink_tap.h"
#include "platform/audio/audio_output.h"
#include "platform/log.h"
#include "tools/vuvaziv/cli_common.h"
#include "tools/vuvaziv/commands.h"
#include "tools/vuvaziv/decode_wav.h"

namespace vz::cli {
namespace {

// Closes the file on the early returns and drops fclose's result; the normal end of decode
// releases the pointer and closes it by hand to see that result.
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Writes row by row because BufferPitch can exceed the visible width: with w 5 and a pitch of 16,
// row 2 is bytes 32 to 36 and the padding is skipped. A short write returns false at once, so the
// caller can still report errno.
bool writePlane(FILE* out, const BINKPLANE& p, uint32_t w, uint32_t h) {
  const auto* src = static_cast<const uint8_t*>(p.Buffer);
  for (uint32_t y = 0; y < h; ++y) {
    if (std::fwrite(src + size_t(y) * p.BufferPitch, 1, w, out) != w) return false;
  }
  return true;
}

// Decodes of more frames than this show progress on a terminal.
constexpr long kProgressFrames = 100;

}  // namespace

// Arguments, input and output paths are checked before the decoder opens anything. Once the null
// audio output is set, every return passes nullptr to setOutput, and closes the decoder first if
// it was opened.
int decode(int argc, char** argv) {
  std::string outPath, wavPath;
  // Both defaults lie outside what the options accept, so they mean "not given": --frames 0 is a
  // real request for no frames, while --seek starts at 1 and leaves 0 free.
  long frames = -1, seek = 0;
  bool null = false;
  opt::Program p;
  p.name = "vuvaziv decode";
  p.summary = "decode a Bink file to planar 4:2:0 frames and WAV sound";
  p.synopsis = {"FILE|- --out OUT.yuv|- [--frames N] [--seek K] [--audio OUT.wav] [--null]"};
  p.about = "Decodes through the decoder interface as the video controller does and writes each\n"
            "frame's visible planes as planar 4:2:0 (Y, Cb, Cr: ffmpeg's yuv420p); --audio writes\n"
            "the played track's sound as a 16-bit WAV. FILE '-' is standard input.";
  p.exitStatus = "0 done, 1 the file cannot be read or decoded or an output cannot be written,\n"
                 "2 a usage mistake (also a --seek past the last frame)";
#define VZ_DECODE_OPTIONS(X)                                                                           \
  X("out", 'o', "FILE", opt::text(outPath), "write the frames to FILE ('-': standard output)")        \
  X("frames", 0, "N", opt::whole(frames, 0, 1L << 30), "decode N frames at most (default: to the end)") \
  X("seek", 0, "K", opt::whole(seek, 1, 1L << 30), "start at frame K (from 1) through Seek_Bink_frame") \
  X("audio", 0, "OUT.wav", opt::text(wavPath), "write the played sound track to OUT.wav")             \
  X("null", 0, "", opt::flag(null), "decode and write nothing (in place of --out)")
#define VZ_OPTION_ROW(NAME, LETTER, VALUE, SETTER, HELP) {NAME, LETTER, VALUE, SETTER, HELP, ""},
  p.options = {VZ_DECODE_OPTIONS(VZ_OPTION_ROW)};
#undef VZ_OPTION_ROW
#undef VZ_DECODE_OPTIONS
  opt::Parsed parsed = opt::parse(p, argc, argv);
  if (parsed.outcome != opt::Outcome::Run) return parsed.status();
  if (parsed.operands.size() != 1)
    return opt::usageError(p, parsed.operands.empty() ? "no FILE" : "one FILE only, not " + parsed.operands[1]);
  // With both options given, --null wins: the --out path is still checked below, but no frames are
  // written to it.
  if (outPath.empty() && !null) return opt::usageError(p, "--out FILE or --null is needed");
  if (wavPath == "-") return opt::usageError(p, "--audio cannot be standard output (its header is written last)");
  const std::string file = parsed.operands[0];
  const char* path = file.c_str();
  // Standard input is read whole and decoded from memory.
  std::vector<uint8_t> image;
  if (file == "-") {
    std::string why;
    if (!readStandardInput(image, &why)) {
      std::fprintf(stderr, "vuvaziv decode: -: %s\n", why.c_str());
      return kInputUnusable;
    }
  }
  if (std::string why = file == "-" ? notBinkMagic(image.data(), image.size()) : notBink(file); !why.empty()) {
    std::fprintf(stderr, "vuvaziv decode: %s: %s\n", path, why.c_str());
    return kInputUnusable;
  }
  for (const std::string* out : {&outPath, &wavPath}) {
    if (out->empty()) continue;
    if (std::string why = unwritable(*out); !why.empty()) {
      std::fprintf(stderr, "vuvaziv decode: %s: %s\n", out->c_str(), why.c_str());
      return kInputUnusable;
    }
  }

  // Sound is decoded for the WAV, not played.
  audio::setOutput(audio::makeNullOutput());
  Start_Bink_decode_thread(0);
  BINK* bink = nullptr;
  // Kept as the message when no captured log line starts with the prefix looked for below.
  std::string reason = std::string(path) + ": cannot be opened";
  {
    // The decoder names the failed check in its log line, after the path.
    LogCapture log;
    bink = file == "-" ? Open_Bink_video_image(image.data(), image.size(), BINK_OPEN_FILE_PATH)
                       : Open_Bink_video(path, BINK_OPEN_FILE_PATH);
    const std::string prefix = file == "-" ? "[Bink Cpp] Open_Bink_video: memory image: " : "[Bink Cpp] Open_Bink_video: ";
    // With no break, the last matching line wins. The prefix is cut off, leaving the path and the
    // reason; a memory image has no path, so "-: " is put in its place.
    for (const std::string& line : log.lines())
      if (line.rfind(prefix, 0) == 0) reason = (file == "-" ? "-: " : "") + line.substr(prefix.size());
  }
  if (!bink) {
    std::fprintf(stderr, "vuvaziv decode: %s\n", reason.c_str());
    audio::setOutput(nullptr);
    return kInputUnusable;
  }
  WavWriter wav;
  if (!wavPath.empty()) {
    if (!wav.open(wavPath.c_str())) {
      std::fprintf(stderr, "vuvaziv decode: %s: %s\n", wavPath.c_str(), std::strerror(errno));
      Close_Bink_video(bink);
      audio::setOutput(nullptr);
      return kInputUnusable;
    }
    // The tap holds wav by reference and is set before the first decode so that no sound is
    // missed. The decoder must be closed before wav is finished or destroyed.
    bink::setSoundTap(bink, [&wav](const int16_t* s, size_t n, int rate, int channels) { wav.append(s, n, rate, channels); });
  }
  File out;
  if (!null) {
    // The descriptor is duplicated so that closing out leaves the process's own standard output
    // open. If dup fails, fdopen gets -1 and returns null, which the check below reports.
    out.reset(outPath == "-" ? fdopen(dup(STDOUT_FILENO), "wb") : std::fopen(outPath.c_str(), "wb"));
    if (!out) {
      std::fprintf(stderr, "vuvaziv decode: %s: %s\n", outPath.c_str(), std::strerror(errno));
      Close_Bink_video(bink);
      audio::setOutput(nullptr);
      return kInputUnusable;
    }
  }
  const bink::FileInfo& info = *bink::fileInfo(bink);
  // The decoder is registered with this same struct, and the loop reads the planes and the current
  // FrameNum from it, so it has to stay in place until the decoder is closed.
  BINKFRAMEBUFFERS buffers{};
  Get_Bink_buffer_info(bink, &buffers);
  Register_Bink_buffers(bink, &buffers);
  // Checked before seeking, as frames count from 1 to Frames: with 100 frames, --seek 100 is
  // accepted and --seek 101 is a usage mistake.
  if (const uint32_t last = bink->Frames; seek > long(last)) {
    Close_Bink_video(bink);
    audio::setOutput(nullptr);
    return opt::usageError(p, "--seek " + std::to_string(seek) + " is past the last frame (" + std::to_string(last) + ")");
  }
  if (seek > 0) Seek_Bink_frame(bink, uint32_t(seek), 0);

  // Read after the seek, so the count starts from the frame the decoder really stands on.
  const uint32_t first = bink->FrameNum;
  const long available = long(bink->Frames - first + 1);
  // Both ends are included: at frame 98 of 100, 3 frames are available, so --frames 10 gives 3 and
  // --frames 2 gives 2.
  const long count = frames < 0 || frames > available ? available : frames;
  // Chroma sizes round up so that an odd edge keeps its samples: a 5 by 3 picture has 3 by 2
  // chroma planes.
  const uint32_t w = info.width, h = info.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  int status = 0;
  std::optional<Progress> progress;
  if (count > kProgressFrames) progress.emplace("decode " + file, uint64_t(count), "frames");
  for (long i = 0; i < count; ++i) {
    if (progress) progress->update(uint64_t(i));
    Decode_Bink_frame_async(bink, 0, 0);
    Wait_Bink_decode(bink, -1);
    // ReadError is looked at only after the wait, when the decode of this frame has ended. Leaving
    // by break, not return, still runs the closing steps below.
    if (bink->ReadError) {
      std::fprintf(stderr, "vuvaziv decode: %s: read error at frame %u\n", path, bink->FrameNum);
      status = kInputUnusable;
      break;
    }
    if (out) {
      // FrameNum picks the buffer set of the frame just decoded, so it is read afresh on each
      // pass.
      const BINKFRAMEPLANESET& set = buffers.Frames[buffers.FrameNum];
      if (!writePlane(out.get(), set.YPlane, w, h) || !writePlane(out.get(), set.cBPlane, cw, ch) ||
          !writePlane(out.get(), set.cRPlane, cw, ch)) {
        std::fprintf(stderr, "vuvaziv decode: %s: %s\n", outPath.c_str(), std::strerror(errno));
        status = kInputUnusable;
        break;
      }
    }
    // No advance follows the last wanted frame, so the decoder never steps beyond the requested
    // range.
    if (i + 1 < count) Advance_Bink_frame(bink);
  }
  if (progress) progress->finish();
  progress.reset();
  Close_Bink_video(bink);
  audio::setOutput(nullptr);
  // Buffered bytes may reach the disk only here, so a full disk can first show up as a failed
  // fclose. release() keeps the deleter from closing the file a second time.
  if (out && std::fclose(out.release()) != 0) status = kInputUnusable;
  // Runs after the decoder is closed, when no more sound can arrive through the tap, because the
  // header is written last. It also runs after a failed decode, so the sound gathered until then
  // is kept.
  if (!wavPath.empty() && !wav.finish()) {
    std::fprintf(stderr, "vuvaziv decode: %s: %s\n", wavPath.c_str(), std::strerror(errno));
    status = kInputUnusable;
  }
  return status;
}

}  // namespace vz::cli
