// The media players' decoding, as the players' own libraries see it: the
// part that calls libavformat (and libswresample / libswscale) lives in the
// module libvzmedia_ffmpeg.so (ffmpeg/), loaded by the first sound file or
// movie opened, so a process that opens none never loads libavformat.
//
// Thread: a source is used by one thread at a time (the caller's, or a
// player's own thread); backend() on any thread.
#pragma once
#include <cstdint>
#include <memory>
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

// The FFmpeg backend; null (logged once) when its module cannot be loaded.
VZ_API MediaBackend* backend();

}  // namespace vz::media
