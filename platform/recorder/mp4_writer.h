// An MP4 file written with libavformat: one video track from RGBA pictures
// (H.264 through libx264 where FFmpeg has it, MPEG-4 Part 2 otherwise) and,
// when asked, one AAC sound track fed interleaved 16-bit samples of any rate
// and channel count (resampled with libswresample to 48 kHz stereo).
//
// Thread: one thread at a time (the recorder's encoder thread). Every FFmpeg
// object is owned and freed with it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace vz::recorder {

class Mp4Writer {
 public:
  // Opens `path` (created or truncated) for pictures of width × height
  // (odd sizes lose their last column or row: the encoders need even ones).
  // Null with `error` when the file or an encoder cannot be opened.
  static std::unique_ptr<Mp4Writer> open(const std::filesystem::path& path, int width, int height, bool withSound,
                                         std::string* error);
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // One picture (premultiplied RGBA from its top row, `stride` bytes to the
  // next row down, negative for bottom-up rows; at least the size given to
  // open) shown from `seconds` after the start. Times that do not move forward are
  // moved one millisecond past the last. False on a write error (errorText()).
  bool writePicture(const std::uint8_t* rgba, int stride, double seconds);
  // Sound samples, interleaved, appended to the sound track (ignored without one).
  bool writeSound(const std::int16_t* samples, size_t count, int rate, int channels);
  // Silence up to `seconds` of sound (gaps where the game made none).
  bool padSoundTo(double seconds);
  double soundSeconds() const;
  // Flushes the encoders and writes the index. False on a write error.
  bool finish();

  const std::string& errorText() const { return error_; }
  // The system error behind the last failure (ENOSPC, EFBIG...), 0 if none.
  int systemError() const { return errno_; }
  // "libx264" or "mpeg4".
  const char* videoCodecName() const;
  int width() const;
  int height() const;

 private:
  struct State;
  explicit Mp4Writer(std::unique_ptr<State> s);
  bool fail(const char* what, int averror);
  bool drainVideo(bool flush);
  bool drainSound(bool flush);
  bool encodeSoundFrames(bool flush);
  std::unique_ptr<State> s_;
  std::string error_;
  int errno_ = 0;
};

}  // namespace vz::recorder
