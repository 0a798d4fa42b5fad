#include "platform/audio/audio_output.h"

#include <algorithm>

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

namespace {

class NullStream : public Stream {
 public:
  NullStream(int rate, int channels) : rate_(rate), channels_(channels) {}
  int rate() const override { return rate_; }
  int channels() const override { return channels_; }
  bool queue(const int16_t*, size_t) override { return true; }
  size_t queued() const override { return 0; }
  void pause() override {}
  void resume() override {}
  void clear() override {}

 private:
  int rate_, channels_;
};

class NullOutput : public Output {
 public:
  std::unique_ptr<Stream> open(int rate, int channels) override {
    return std::make_unique<NullStream>(rate, channels);
  }
};

}  // namespace

std::unique_ptr<Output> makeNullOutput() { return std::make_unique<NullOutput>(); }

class RecordingStream : public Stream {
 public:
  RecordingStream(RecordingOutput* owner, std::shared_ptr<RecordingOutput::Record> rec)
      : owner_(owner), rec_(std::move(rec)) {}
  ~RecordingStream() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    rec_->closed = true;
    rec_->running = false;
  }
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
    rec_->cleared = rec_->samples.size() - rec_->played;
    ++rec_->clears;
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
  records_.push_back(rec);
  return std::make_unique<RecordingStream>(this, rec);
}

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
  return i < records_.size() ? *records_[i] : Record{};
}

}  // namespace vz::audio
