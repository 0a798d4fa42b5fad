/*
 * Holds the process-wide output in a slot and implements the recording output used by tests. A
 * recording stream writes into a Record that it shares with its RecordingOutput, and the output's
 * mutex guards the parts that change. Playing is simulated by moving the played count forward,
 * from queue(), play() or the consumer thread. Throughout, played plus cleared never exceeds the
 * samples queued, so the difference is what still waits. The streams keep a plain pointer to the
 * output, which must outlive them.
 */
#include "platform/audio/audio_output.h"

#include "platform/audio/mixer.h"

#include <algorithm>
#include <chrono>

#include "platform/service_slot.h"

namespace vz::audio {
namespace {

std::shared_ptr<Output> sdlOutput() { return makeSdlOutput(); }

// Never destroyed, nor the SDL2 output it makes: sound threads may open streams during exit.
ServiceSlot<Output>& slot() {
  static auto* s = new ServiceSlot<Output>(&sdlOutput);
  return *s;
}

}  // namespace

std::shared_ptr<Output> output() { return slot().get(); }

void setOutput(std::shared_ptr<Output> o) { slot().set(std::move(o)); }

// The device has no sink, keeps no clock for heardSeconds() and steps every 10 ms.
std::unique_ptr<Output> makeNullOutput() { return std::make_unique<Mixer>(makeTimedDevice({}, false, 10)); }

class RecordingStream : public Stream {
 public:
  RecordingStream(RecordingOutput* owner, std::shared_ptr<RecordingOutput::Record> rec)
      : owner_(owner), rec_(std::move(rec)) {}
  ~RecordingStream() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    rec_->closed = true;
    rec_->running = false;
  }
  // Read without the lock: open() sets rate and channels before the stream exists, and they stay
  // as they are.
  int rate() const override { return rec_->rate; }
  int channels() const override { return rec_->channels; }
  bool queue(const int16_t* samples, size_t count) override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    rec_->samples.insert(rec_->samples.end(), samples, samples + count);
    if (owner_->playInstantly) rec_->played = rec_->samples.size() - rec_->cleared;
    return true;
  }
  size_t queued() const override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    return rec_->samples.size() - rec_->played - rec_->cleared;
  }
  void pause() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    rec_->running = false;
    ++rec_->pauses;
  }
  void resume() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    rec_->running = true;
    ++rec_->resumes;
  }
  void clear() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    // Set afresh rather than added to: with 100 queued and 30 played it becomes 70, and after 20
    // more are queued, 120 - 30 - 70 leaves 20 waiting.
    rec_->cleared = rec_->samples.size() - rec_->played;
    ++rec_->clears;
  }
  uint64_t played() const override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    // The record counts interleaved samples, while the interface wants frames.
    return rec_->played / size_t(rec_->channels);
  }
  std::optional<double> heardSeconds() const override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    if (!(owner_->consumeSpeed > 0)) return std::nullopt;
    return double(rec_->played / size_t(rec_->channels)) / rec_->rate;
  }

 private:
  RecordingOutput* owner_;
  std::shared_ptr<RecordingOutput::Record> rec_;
};

std::unique_ptr<Stream> RecordingOutput::open(int rate, int channels) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failOpen) return nullptr;
  auto rec = std::make_shared<Record>();
  rec->rate = rate;
  rec->channels = channels;
  // The record stays in the list after its stream closes, so its index remains valid for record()
  // and play().
  records_.push_back(rec);
  if (consumeSpeed > 0 && !consumer_.joinable()) consumer_ = std::thread([this] { consume(); });
  return std::make_unique<RecordingStream>(this, rec);
}

RecordingOutput::~RecordingOutput() {
  {
    // Set under the lock that consume() reads it with, but joined outside it: the thread needs the
    // mutex once more to see the flag.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (consumer_.joinable()) consumer_.join();
}

void RecordingOutput::consume() {
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  std::vector<double> owed;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - last).count() * consumeSpeed;
    last = now;
    // Slots match records_ by index, which works because records are appended and not removed.
    owed.resize(records_.size(), 0);
    for (size_t i = 0; i < records_.size(); ++i) {
      Record& r = *records_[i];
      // A stream that is paused earns no frames, and since last has moved on it does not catch up
      // later.
      if (!r.running || r.closed) continue;
      owed[i] += seconds * r.rate;
      const size_t frames = size_t(owed[i]);
      // The fraction carries over: 2 ms at 44100 Hz and speed 0.9 is 79.38 frames, so 79 play now
      // and 0.38 waits for the next turn.
      owed[i] -= double(frames);
      const size_t waiting = r.samples.size() - r.played - r.cleared;
      // Rounds what waits down to whole frames, so the channels stay in step.
      r.played += std::min(frames * size_t(r.channels), waiting - waiting % size_t(r.channels));
    }
  }
}

// Here count is in samples, not frames, and is cut to what waits; an unknown stream is ignored.
void RecordingOutput::play(size_t i, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (i >= records_.size()) return;
  Record& r = *records_[i];
  size_t waiting = r.samples.size() - r.played - r.cleared;
  r.played += std::min(count, waiting);
}

size_t RecordingOutput::streamCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

RecordingOutput::Record RecordingOutput::record(size_t i) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, or an empty Record for an unknown index.
  return i < records_.size() ? *records_[i] : Record{};
}

}  // namespace vz::audio
