// The media players' decoding, as the players' own libraries see it: the
// part that calls libavformat (and libswresample / libswscale) lives in the
// module libvzmedia_ffmpeg.so (ffmpeg/), loaded by the first sound file or
// movie opened, so a process that opens none never loads libavformat.
//
// Thread: a source is used by one thread at a time (the caller's, or a
// player's own thread); backend(), setBackend() and the recording backend on
// any thread. A source does not refer back to its backend: it may outlive it.
//
// Backends: the FFmpeg one (the module); the null one opens nothing;
// RecordingBackend makes synthetic files for tests.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/ui/image.h"

namespace vz::media {

// The first audio stream of one file as interleaved signed 16-bit samples at
// the file's own rate, mono or stereo (see SoundDecoder).
class VZ_API SoundSource {
 public:
  virtual ~SoundSource() = default;
  virtual int sampleRate() const = 0;
  virtual int channels() const = 0;
  virtual bool decodeSome(std::vector<int16_t>& out, size_t minSamples) = 0;
};

struct MovieInfo {
  double duration = 0;  // seconds; 0 when unknown
  double frameSeconds = 1.0 / 25;
  int width = 0, height = 0;
  bool hasVideo = false;
  int audioStream = -1;  // the sound's stream index, -1 without sound
  int audioRate = 0, audioChannels = 0;  // of the samples next() gives, at any rate
};

// What a movie source gives next.
struct MoviePiece {
  enum class Kind { Picture, Sound, End, Failed };
  Kind kind = Kind::End;
  double time = 0;  // Picture: its movie time (the first picture is at 0)
  std::shared_ptr<const ui::PlanarPicture> picture;  // Picture: 4:2:0
  const int16_t* samples = nullptr;  // Sound: interleaved, valid until the next call
  size_t count = 0;
};

// One movie file decoded in order: pictures as planar 4:2:0 and sound as
// 16-bit samples at audioRate, stretched in time to last 1 / soundRate as long
// at the same pitch.
class VZ_API MovieSource {
 public:
  virtual ~MovieSource() = default;
  virtual const MovieInfo& info() const = 0;
  // Reads and decodes up to the next picture or block of sound (sound is
  // skipped when !wantSound); End once everything is out, Failed when the
  // decoder cannot go on.
  virtual MoviePiece next(float soundRate, bool wantSound) = 0;
};

class VZ_API MediaBackend {
 public:
  virtual ~MediaBackend() = default;
  // Null (with one log line naming the path and the reason) when the file
  // cannot be opened or has no decodable audio stream.
  virtual std::unique_ptr<SoundSource> openSound(const std::string& path) = 0;
  // Null with `error` when the file cannot be opened or has neither a picture
  // nor sound that can be decoded.
  virtual std::unique_ptr<MovieSource> openMovie(const std::string& path, std::string* error) = 0;
};

// The process's backend: the FFmpeg one unless another was installed; null
// (logged once) when its module cannot be loaded.
VZ_API std::shared_ptr<MediaBackend> backend();
// Installs `b` (null restores the FFmpeg one).
VZ_API void setBackend(std::shared_ptr<MediaBackend> b);

// Opens nothing: every sound is null and every movie fails, each with one log
// line naming the path.
VZ_API std::shared_ptr<MediaBackend> makeNullBackend();

// Test backend: records the paths it is asked to open and answers each with
// a synthetic file made from its options at the time of the open. Its sound
// is a ramp (frame i of channel c is (i + c) mod 32768) so that a lost or
// repeated block shows; its movie's pictures are flat (Y = the picture's
// number mod 256) at 0, frameSeconds, 2 * frameSeconds... up to the duration,
// with blocks of the same ramp between them when the movie has sound.
// Thread-safe.
class VZ_API RecordingBackend : public MediaBackend {
 public:
  struct Options {
    bool failOpen = false;  // every open fails: a damaged or missing file
    int soundRate = 8000, soundChannels = 1;
    size_t soundSamples = 8000;  // interleaved samples of a sound file
    // No sound unless given a stream (audioStream, audioRate, audioChannels).
    MovieInfo movie{.duration = 1.0, .frameSeconds = 1.0 / 25, .width = 32, .height = 18, .hasVideo = true};
    // After this many samples (sound) or pieces (movie) the file ends early
    // (sound: it ends; movie: End); -1: it does not.
    long endEarlyAfter = -1;
    long failAfter = -1;   // movie: Failed after this many pieces; -1: never
    double slowSeconds = 0;  // each decodeSome / next takes at least this long
  };
  RecordingBackend() = default;
  explicit RecordingBackend(Options options) : options_(std::move(options)) {}

  std::unique_ptr<SoundSource> openSound(const std::string& path) override;
  std::unique_ptr<MovieSource> openMovie(const std::string& path, std::string* error) override;

  void setOptions(Options options);
  // "sound PATH" and "movie PATH", in the order asked (failed opens too).
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  Options options_;
  std::vector<std::string> opened_;
};

}  // namespace vz::media
