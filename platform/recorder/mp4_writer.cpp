/*
 * Opens MP4 writers through a factory looked up by name in a shared library, so callers need only
 * the abstract class.
 */
#include "platform/recorder/mp4_writer.h"

#include "platform/module.h"

namespace vz::recorder {
namespace {

using OpenMp4 = Mp4Writer* (*)(const std::filesystem::path& path, int width, int height, bool withSound,
                               std::string* error);

std::shared_ptr<Module> writerModule() {
  return Module::shared("libvzrecorder_ffmpeg.so", "vz_recorder_open_mp4", reinterpret_cast<const void*>(&writerModule));
}

}  // namespace

bool Mp4Writer::available() { return writerModule() != nullptr; }

std::unique_ptr<Mp4Writer> Mp4Writer::open(const std::filesystem::path& path, int width, int height, bool withSound,
                                           std::string* error) {
  std::shared_ptr<Module> module = writerModule();
  if (!module) {
    if (error) *error = "the MP4 writer (libvzrecorder_ffmpeg.so) cannot be loaded";
    return nullptr;
  }
  // The cast is unchecked: OpenMp4 must match the library's function parameter for parameter. A
  // null from the factory becomes an empty pointer, with `error` left to the factory.
  return std::unique_ptr<Mp4Writer>(reinterpret_cast<OpenMp4>(module->factory())(path, width, height, withSound, error));
}

}  // namespace vz::recorder
