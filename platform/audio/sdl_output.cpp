// The SDL output as libvzaudio has it: a stand-in that loads the SDL2 backend
// module at the first open and hands every open to it.
#include <atomic>
#include <mutex>

#include "platform/audio/audio_output.h"
#include "platform/audio/sdl_module.h"
#include "platform/log.h"
#include "platform/module.h"

namespace vz::audio {
namespace {

std::atomic<const SdlModule*> g_loaded{nullptr};

// The module, loaded at the first call (null, logged once, when it cannot be).
const SdlModule* sdlModule() {
  if (const SdlModule* m = g_loaded.load()) return m;
  std::shared_ptr<Module> module =
      Module::shared("libvzaudio_sdl.so", "vz_audio_sdl", reinterpret_cast<const void*>(&sdlModule));
  if (!module) return nullptr;
  const SdlModule* m = reinterpret_cast<const SdlModule* (*)()>(module->factory())();
  g_loaded.store(m);
  return m;
}

class LazySdlOutput : public Output {
 public:
  std::unique_ptr<Stream> open(int rate, int channels) override {
    std::call_once(once_, [this] {
      if (const SdlModule* m = sdlModule()) real_.reset(m->makeOutput());
    });
    if (!real_) {
      vz::log("[audio] no SDL audio output: %d Hz, %d channels not opened", rate, channels);
      return nullptr;
    }
    return real_->open(rate, channels);
  }

 private:
  std::once_flag once_;
  std::unique_ptr<Output> real_;
};

}  // namespace

std::unique_ptr<Output> makeSdlOutput() { return std::make_unique<LazySdlOutput>(); }

void waitForSdlCloses() {
  // Nothing was opened through SDL while the module is not loaded.
  if (const SdlModule* m = g_loaded.load()) m->waitForCloses();
}

}  // namespace vz::audio
