#include "platform/recorder/audio_tap.h"

#include <memory>
#include <mutex>

#include "platform/audio/audio_output.h"
#include "platform/service_slot.h"

namespace vz::recorder {
namespace {

// Never destroyed: the tap's streams reach it, and they may outlive static destruction order.
ServiceSlot<SoundSink>& sinkSlot() {
  static auto* s = new ServiceSlot<SoundSink>;
  return *s;
}

class TapStream : public audio::Stream {
 public:
  explicit TapStream(std::unique_ptr<audio::Stream> inner) : inner_(std::move(inner)) {}
  ~TapStream() override {
    if (auto sink = sinkSlot().get()) (*sink)(this, nullptr, 0, inner_->rate(), inner_->channels());
  }
  int rate() const override { return inner_->rate(); }
  int channels() const override { return inner_->channels(); }
  bool queue(const int16_t* samples, size_t count) override {
    if (count > 0)
      if (auto sink = sinkSlot().get()) (*sink)(this, samples, count, inner_->rate(), inner_->channels());
    return inner_->queue(samples, count);
  }
  size_t queued() const override { return inner_->queued(); }
  void pause() override { inner_->pause(); }
  void resume() override { inner_->resume(); }
  void clear() override { inner_->clear(); }

 private:
  std::unique_ptr<audio::Stream> inner_;
};

// Passes every open to the output it was put in front of.
class TapOutput : public audio::Output {
 public:
  std::unique_ptr<audio::Stream> open(int rate, int channels) override {
    std::shared_ptr<audio::Output> inner = inner_.get();
    std::unique_ptr<audio::Stream> s = inner ? inner->open(rate, channels) : nullptr;
    if (!s) return nullptr;
    return std::make_unique<TapStream>(std::move(s));
  }
  ServiceSlot<audio::Output> inner_;
};

std::mutex& tapMutex() {
  static std::mutex m;
  return m;
}
const std::shared_ptr<TapOutput>& tap() {
  // Never destroyed: streams may outlive static destruction order.
  static auto* t = new std::shared_ptr<TapOutput>(std::make_shared<TapOutput>());
  return *t;
}

}  // namespace

bool installAudioTap() {
  std::lock_guard<std::mutex> lock(tapMutex());
  std::shared_ptr<audio::Output> current = audio::output();
  if (current == tap()) return true;
  tap()->inner_.set(std::move(current));
  audio::setOutput(tap());
  return audio::output() == tap();
}

void removeAudioTap() {
  std::lock_guard<std::mutex> lock(tapMutex());
  std::shared_ptr<audio::Output> wrapped = tap()->inner_.installed();
  tap()->inner_.set(nullptr);  // the tap holds no output while it stands nowhere
  if (audio::output() != tap()) return;
  audio::setOutput(std::move(wrapped));
}

bool audioTapInstalled() { return audio::output() == tap(); }

void setSoundSink(SoundSink sink) {
  sinkSlot().set(sink ? std::make_shared<SoundSink>(std::move(sink)) : nullptr);
}

}  // namespace vz::recorder
