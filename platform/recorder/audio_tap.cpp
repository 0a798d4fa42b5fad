#include "platform/recorder/audio_tap.h"

#include <memory>
#include <mutex>

#include "platform/audio/audio_output.h"

namespace vz::recorder {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<SoundSink>& sinkSlot() {
  static std::shared_ptr<SoundSink> s;
  return s;
}
std::shared_ptr<SoundSink> currentSink() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return sinkSlot();
}

// Over an output without a mix (a test's fake), each stream is heard on its own.
class TapStream : public audio::Stream {
 public:
  TapStream(std::unique_ptr<audio::Stream> inner, bool heard) : inner_(std::move(inner)), heard_(heard) {}
  ~TapStream() override {
    if (!heard_) return;
    if (auto sink = currentSink()) (*sink)(this, nullptr, 0, inner_->rate(), inner_->channels());
  }
  int rate() const override { return inner_->rate(); }
  int channels() const override { return inner_->channels(); }
  bool queue(const int16_t* samples, size_t count) override {
    if (heard_ && count > 0)
      if (auto sink = currentSink()) (*sink)(this, samples, count, inner_->rate(), inner_->channels());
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

class TapOutput : public audio::Output {
 public:
  audio::Output* inner = nullptr;
  bool mixes = false;  // the sink hears inner's mix
  std::unique_ptr<audio::Stream> open(int rate, int channels) override {
    std::unique_ptr<audio::Stream> s = inner ? inner->open(rate, channels) : nullptr;
    if (!s) return nullptr;
    return std::make_unique<TapStream>(std::move(s), !mixes);
  }
};

std::mutex& tapMutex() {
  static std::mutex m;
  return m;
}
TapOutput& tap() {
  static TapOutput* t = new TapOutput;  // streams may outlive static destruction order
  return *t;
}

}  // namespace

bool installAudioTap() {
  std::lock_guard<std::mutex> lock(tapMutex());
  audio::Output& current = audio::output();
  if (&current == &tap()) return true;
  tap().inner = &current;
  // The recorder hears what the device plays: the mix, as one stream.
  tap().mixes = current.setMixTap([](const int16_t* samples, size_t frames, int rate, int channels) {
    if (auto sink = currentSink()) (*sink)(&tap(), samples, frames * size_t(channels), rate, channels);
  });
  audio::setOutput(&tap());
  return &audio::output() == &tap();
}

void removeAudioTap() {
  std::lock_guard<std::mutex> lock(tapMutex());
  if (&audio::output() != &tap()) return;
  if (tap().mixes) tap().inner->setMixTap({});
  tap().mixes = false;
  audio::setOutput(tap().inner);
}

bool audioTapInstalled() { return &audio::output() == &tap(); }

void setSoundSink(SoundSink sink) {
  auto s = sink ? std::make_shared<SoundSink>(std::move(sink)) : nullptr;
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = std::move(s);
}

}  // namespace vz::recorder
