#include "platform/media/media_backend.h"

#include "platform/module.h"

namespace vz::media {

MediaBackend* backend() {
  std::shared_ptr<Module> module =
      Module::shared("libvzmedia_ffmpeg.so", "vz_media_backend", reinterpret_cast<const void*>(&backend));
  if (!module) return nullptr;
  return reinterpret_cast<MediaBackend* (*)()>(module->factory())();
}

}  // namespace vz::media
