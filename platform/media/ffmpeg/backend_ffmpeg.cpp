// libvzmedia_ffmpeg.so: the media players' decoding on FFmpeg, loaded by
// vz::media::backend() the first time a sound file or a movie is opened.
#include "platform/media/ffmpeg/ffmpeg_sources.h"

namespace vz::media {
namespace {

class FfmpegBackend final : public MediaBackend {
 public:
  std::unique_ptr<SoundSource> openSound(const std::string& path) override { return openFfmpegSound(path); }
  std::unique_ptr<MovieSource> openMovie(const std::string& path, std::string* error) override {
    return openFfmpegMovie(path, error);
  }
};

}  // namespace
}  // namespace vz::media

// The module's factory: the process's one backend (it holds no state).
extern "C" VZ_API vz::media::MediaBackend* vz_media_backend() {
  static vz::media::FfmpegBackend backend;
  return &backend;
}
