// The FFmpeg sources of libvzmedia_ffmpeg.so (media_backend.h): sound files
// and movies through libavformat / libavcodec.
#pragma once
#include <memory>
#include <string>

#include "platform/media/media_backend.h"

namespace vz::media {

std::unique_ptr<SoundSource> openFfmpegSound(const std::string& path);
std::unique_ptr<MovieSource> openFfmpegMovie(const std::string& path, std::string* error);

}  // namespace vz::media
