#include "platform/recorder/recorder.h"
#include "platform/user_dirs.h"

#include <cstdio>

#include "platform/dispatch/dispatch.h"

namespace vz::recorder {
namespace {

std::mutex& recorderMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Recorder>& installed() {
  static std::shared_ptr<Recorder> r;
  return r;
}
std::atomic<FrameFeed*> g_feed{nullptr};

}  // namespace

std::shared_ptr<Recorder> shared() {
  std::lock_guard<std::mutex> lock(recorderMutex());
  return installed();
}

void setShared(std::shared_ptr<Recorder> r) {
  std::shared_ptr<Recorder> old;
  {
    std::lock_guard<std::mutex> lock(recorderMutex());
    old = std::move(installed());
    installed() = std::move(r);
  }
  // `old` goes here, outside the lock (its destructor may wait for its encoder).
}

void setFrameFeed(FrameFeed* feed) { g_feed.store(feed); }
FrameFeed* frameFeed() { return g_feed.load(); }

const char* availabilityName(Availability a) {
  switch (a) {
    case Availability::Available: return "available";
    case Availability::Unavailable: return "unavailable";
    case Availability::Declined: return "declined";
  }
  return "available";
}

std::optional<Availability> parseAvailability(const std::string& text) {
  for (Availability a : {Availability::Available, Availability::Unavailable, Availability::Declined})
    if (text == availabilityName(a)) return a;
  return std::nullopt;
}

void PreviewController::finish() {
  Delegate delegate = delegate_;
  if (!delegate) return;
  auto self = std::static_pointer_cast<PreviewController>(shared_from_this());
  dispatch::async([delegate, self] { delegate(self); });
}

std::filesystem::path defaultRecordingsDir() { return userDir("VIDEOS", "Videos"); }

// --- RecordingRecorder -----------------------------------------------------------

void RecordingRecorder::run(std::function<void()> task) {
  if (synchronous) task();
  else dispatch::globalAsync(std::move(task));
}

void RecordingRecorder::startRecording(bool microphoneEnabled, StartHandler handler) {
  starts_.fetch_add(1);
  microphone_.store(microphoneEnabled);
  auto finish = [this, handler] {
    std::optional<Error> error = startError;
    if (!error) recording_.store(true);
    if (handler) handler(error);
    handled_.fetch_add(1);
  };
  if (holdStart) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back([finish](std::optional<Error>) { finish(); });
    return;
  }
  run(finish);
}

void RecordingRecorder::releaseStart() {
  std::vector<StartHandler> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held.swap(held_);
  }
  for (auto& h : held) run([h] { h(std::nullopt); });
}

void RecordingRecorder::stopRecording(StopHandler handler) {
  stops_.fetch_add(1);
  recording_.store(false);
  run([this, handler] {
    std::shared_ptr<PreviewController> preview = givePreview ? std::make_shared<PreviewController>(movie) : nullptr;
    if (handler) handler(preview, stopError);
    handled_.fetch_add(1);
  });
}

}  // namespace vz::recorder
