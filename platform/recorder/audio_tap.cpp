#include "platform/recorder/audio_tap.h"

#include <atomic>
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

// Over an output without a mix (a test's fake), each stream is heard on its own.
class TapStream : public audio::Stream {
 public:
  TapStream(std::unique_ptr<audio::Stream> inner, bool heard) : inner_(std::move(inner)), heard_(heard) {}
  ~TapStream() override {
    if (!heard_) return;
    if (auto sink = sinkSlot().get()) (*sink)(this, nullptr, 0, inner_->rate(), inner_->channels());
  }
  int rate() const override { return inner_->rate(); }
  int channels() const override { return inner_->channels(); }
  bool queue(const int16_t* samples, size_t count) override {
    if (heard_ && count > 0)
      if (auto sink = sinkSlot().get()) (*sink)(this, samples, count, inner_->rate(), inner_->channels());
    return inner_->queue(samples, count);
  }
  size_t queued() const override { return inner_->queued(); }
  void pause() override { inner_->pause(); }
  void resume() override { inner_->resume(); }
  void clear() override { inner_->clear(); }
  void setVolume(float gain) override { inner_->setVolume(gain); }
  uint64_t played() const override { return inner_->played(); }
  std::optional<double> heardSeconds() const override { return inner_->heardSeconds(); }

 private:
  std::unique_ptr<audio::Stream> inner_;
  bool heard_;
};

// Passes every open to the output it was put in front of.
class TapOutput : public audio::Output {
 public:
  std::atomic<bool> mixes{false};  // the sink hears the wrapped output's mix
  std::unique_ptr<audio::Stream> open(int rate, int channels) override {
    std::shared_ptr<audio::Output> inner = inner_.get();
    std::unique_ptr<audio::Stream> s = inner ? inner->open(rate, channels) : nullptr;
    if (!s) return nullptr;
    return std::make_unique<TapStream>(std::move(s), !mixes);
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
  // The recorder hears what the device plays: the mix, as one stream.
  tap()->mixes = current && current->setMixTap([](const int16_t* samples, size_t frames, int rate, int channels) {
    if (auto sink = sinkSlot().get()) (*sink)(tap().get(), samples, frames * size_t(channels), rate, channels);
  });
  tap()->inner_.set(std::move(current));
  audio::setOutput(tap());
  return audio::output() == tap();
}

void removeAudioTap() {
  std::lock_guard<std::mutex> lock(tapMutex());
  std::shared_ptr<audio::Output> wrapped = tap()->inner_.installed();
  tap()->inner_.set(nullptr);  // the tap holds no output while it stands nowhere
  if (tap()->mixes.exchange(false) && wrapped) wrapped->setMixTap({});
  if (audio::output() != tap()) return;
  audio::setOutput(std::move(wrapped));
}

bool audioTapInstalled() { return audio::output() == tap(); }

void setSoundSink(SoundSink sink) {
  sinkSlot().set(sink ? std::make_shared<SoundSink>(std::move(sink)) : nullptr);
}

}  // namespace vz::recorder
