// An MP4 file written with libavformat: one video track from RGBA pictures
// (H.264 through libx264 where FFmpeg has it, MPEG-4 Part 2 otherwise) and,
// when asked, one AAC sound track fed interleaved 16-bit samples of any rate
// and channel count (resampled with libswresample to 48 kHz stereo).
//
// The FFmpeg writer lives in the module libvzrecorder_ffmpeg.so
// (ffmpeg/mp4_writer_ffmpeg.cpp), loaded the first time a writer is opened or
// available() is asked, so a process that never records never loads
// libavformat.
//
// Thread: one thread at a time (the recorder's encoder thread). Every FFmpeg
// object is owned and freed with it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/api.h"

namespace vz::recorder {

class VZ_API Mp4Writer {
 public:
  // Opens `path` (created or truncated) for pictures of width × height
  // (odd sizes lose their last column or row: the encoders need even ones).
  // Null with `error` when the file or an encoder cannot be opened, or the
  // writer's module cannot be loaded.
  static std::unique_ptr<Mp4Writer> open(const std::filesystem::path& path, int width, int height, bool withSound,
                                         std::string* error);
  // Loads the writer's module (once per process); false (logged) when it cannot be loaded.
  static bool available();

  virtual ~Mp4Writer() = default;

  // One picture (premultiplied RGBA from its top row, `stride` bytes to the
  // next row down, negative for bottom-up rows; at least the size given to
  // open) shown from `seconds` after the start. Times that do not move forward are
  // moved one millisecond past the last. False on a write error (errorText()).
  virtual bool writePicture(const std::uint8_t* rgba, int stride, double seconds) = 0;
  // Sound samples, interleaved, appended to the sound track (ignored without one).
  virtual bool writeSound(const std::int16_t* samples, size_t count, int rate, int channels) = 0;
  // Silence up to `seconds` of sound (gaps where the game made none).
  virtual bool padSoundTo(double seconds) = 0;
  virtual double soundSeconds() const = 0;
  // Where the last picture ends (seconds after the start, as writePicture's
  // times): its duration runs to there. Unset, it lasts as long as the gap
  // before it.
  virtual void setEnd(double seconds) = 0;
  // Flushes the encoders and writes the index, at the front of the file
  // (+faststart: a player can start before it has the whole file). False on
  // a write error.
  virtual bool finish() = 0;

  virtual const std::string& errorText() const = 0;
  // The system error behind the last failure (ENOSPC, EFBIG...), 0 if none.
  virtual int systemError() const = 0;
  // "libx264" or "mpeg4".
  virtual const char* videoCodecName() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

}  // namespace vz::recorder
