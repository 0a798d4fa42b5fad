// The SDL output as libvzaudio has it: the mixer over one SDL device, opened
// through the SDL2 backend module when the first stream is opened.
#include <atomic>
#include <mutex>

#include "platform/audio/audio_output.h"
#include "platform/audio/mixer.h"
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

// The device, opened through the module when the mixer starts it.
class SdlDevice : public Device {
 public:
  ~SdlDevice() override {
    if (device_) module_->closeDevice(device_);
  }
  bool start(Render render, int* rate, int* channels) override {
    module_ = sdlModule();
    if (!module_) return false;
    render_ = std::move(render);
    int buffer = 0;
    device_ = module_->openDevice(rate, channels, &buffer, &SdlDevice::pull, this);
    if (!device_) return false;
    // The buffer SDL fills now is heard after the one playing drains.
    latency_ = *rate > 0 ? double(buffer) / *rate : 0;
    return true;
  }
  double latency() const override { return latency_; }

 private:
  static void pull(void* self, int16_t* out, size_t frames) { static_cast<SdlDevice*>(self)->render_(out, frames); }
  const SdlModule* module_ = nullptr;
  void* device_ = nullptr;
  Render render_;
  double latency_ = 0;
};

}  // namespace

std::unique_ptr<Output> makeSdlOutput() { return std::make_unique<Mixer>(std::make_unique<SdlDevice>()); }

void waitForSdlCloses() {
  // Nothing was opened through SDL while the module is not loaded.
  if (const SdlModule* m = g_loaded.load()) m->waitForCloses();
}

}  // namespace vz::audio
