/*
 * Holds the process's recorder and frame feed in two slots, and implements the recorders that
 * encode nothing. The null one refuses both requests from a worker thread; the test one answers
 * from its public fields and counts calls. A test start passes through startRecording, waits in a
 * held list if asked to, and ends in run, which picks the calling thread or a worker. Preview
 * delegates go to the main queue instead.
 */
#include "platform/recorder/recorder.h"
#include "platform/user_dirs.h"

#include <cstdio>

#include "platform/dispatch/dispatch.h"
#include "platform/service_slot.h"

namespace vz::recorder {
namespace {

// constinit rules out dynamic initialization, so other static initializers can already use both
// slots.
constinit ServiceSlot<Recorder> g_recorder;
constinit ServiceSlot<FrameFeed> g_feed;

class NullRecorder : public Recorder {
 public:
  bool isAvailable() const override { return false; }
  bool isRecording() const override { return false; }
  void startRecording(bool, StartHandler handler) override {
    if (!handler) return;
    // Captures the handler alone, so the answer does not depend on this recorder still existing.
    dispatch::globalAsync([handler] {
      handler(Error{kErrorDisabled, "Recording is not available on this device.", ""});
    });
  }
  void stopRecording(StopHandler handler) override {
    if (!handler) return;
    dispatch::globalAsync([handler] { handler(nullptr, Error{kErrorFailed, "There is no recording to stop.", ""}); });
  }
};

}  // namespace

std::shared_ptr<Recorder> shared() { return g_recorder.get(); }

void setShared(std::shared_ptr<Recorder> r) { g_recorder.set(std::move(r)); }

void setFrameFeed(std::shared_ptr<FrameFeed> feed) { g_feed.set(std::move(feed)); }
std::shared_ptr<FrameFeed> frameFeed() { return g_feed.get(); }

std::shared_ptr<Recorder> makeNullRecorder() { return std::make_shared<NullRecorder>(); }

const char* availabilityName(Availability a) {
  switch (a) {
    case Availability::Available: return "available";
    case Availability::Unavailable: return "unavailable";
    case Availability::Declined: return "declined";
  }
  return "available";
}

std::optional<Availability> parseAvailability(const std::string& text) {
  // Matches the exact spelling availabilityName gives: "declined" parses, "Declined" yields
  // nullopt.
  for (Availability a : {Availability::Available, Availability::Unavailable, Availability::Declined})
    if (text == availabilityName(a)) return a;
  return std::nullopt;
}

void PreviewController::finish() {
  Delegate delegate = delegate_;
  if (!delegate) return;
  // The queued call owns the preview, which must therefore already be held by a shared_ptr.
  auto self = std::static_pointer_cast<PreviewController>(shared_from_this());
  dispatch::async([delegate, self] { delegate(self); });
}

std::filesystem::path defaultRecordingsDir() { return userDir("VIDEOS", "Videos"); }

// --- RecordingRecorder -----------------------------------------------------------

void RecordingRecorder::run(std::function<void()> task) {
  if (synchronous) {
    task();
    return;
  }
  // The host may let go of this recorder before the worker gets to the task.
  dispatch::globalAsync([keep = weak_from_this().lock(), task = std::move(task)] { task(); });
}

void RecordingRecorder::startRecording(bool microphoneEnabled, StartHandler handler) {
  starts_.fetch_add(1);
  microphone_.store(microphoneEnabled);
  auto finish = [this, handler] {
    // Read when the answer is given, so a held start reports the startError set by the time of its
    // release.
    std::optional<Error> error = startError;
    if (!error) recording_.store(true);
    if (handler) handler(error);
    // Counted after the handler returns, and also when there was none.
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
    // Swapped out so handlers run unlocked: a synchronous one may start again, and if held, waits
    // for the next release.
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
