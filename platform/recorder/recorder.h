// The screen recorder (ReplayKit's RPScreenRecorder) and its preview.
//
// Threads: isAvailable / isRecording may be read on any thread; start and
// stop are called on the main thread. Their handlers run on another thread
// (the recorder's), never on the caller's stack: callers move to the main
// queue before they touch views or their own state. The preview controller
// is a view controller (main thread once handed over).
//
// What is recorded: the stage's picture of each frame the host presents (the
// host feeds them through setFrameFeed while a recording runs) and, where the
// host taps the audio output (audio_tap.h), the game's sound.
//
// Backends: the Linux one encodes into MP4 files in a recordings folder
// (makeLinuxRecorder); the null one is a recorder that is never available
// (makeNullRecorder); RecordingRecorder records what it is asked for tests.
// Until the host installs one there is no recorder at all: shared() answers
// null, as on a device without screen recording.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/error.h"
#include "platform/ui/view_controller.h"

namespace vz::recorder {

// An error given to a handler; its codes are RPRecordingErrorCode values.
using Error = vz::Error;

// RPRecordingErrorCode values.
constexpr long kErrorUnknown = -5800;
constexpr long kErrorUserDeclined = -5801;
constexpr long kErrorDisabled = -5802;
constexpr long kErrorFailedToStart = -5803;
constexpr long kErrorFailed = -5804;
constexpr long kErrorInsufficientStorage = -5805;

// RPPreviewViewController: the platform's screen to review the clip. It holds
// the recorded file; the player leaving it (finish()) calls the delegate on
// the main queue.
class VZ_API PreviewController : public ui::ViewController {
 public:
  explicit PreviewController(std::filesystem::path movie)
      : ui::ViewController("RPPreviewViewController"), movie_(std::move(movie)) {}

  const std::filesystem::path& movieFile() const { return movie_; }
  using Delegate = std::function<void(const std::shared_ptr<PreviewController>& preview)>;
  void setPreviewControllerDelegate(Delegate delegate) { delegate_ = std::move(delegate); }
  bool hasDelegate() const { return static_cast<bool>(delegate_); }
  enum class PresentationStyle { FullScreen, PageSheet, FormSheet };
  PresentationStyle modalPresentationStyle() const { return style_; }
  void setModalPresentationStyle(PresentationStyle style) { style_ = style; }
  // The player is done with the preview.
  void finish();
  // preview "FILE"
  ui::ScreenRecord screenRecord() const override { return {"preview", {movie_.string()}}; }

 private:
  std::filesystem::path movie_;
  Delegate delegate_;
  PresentationStyle style_ = PresentationStyle::FullScreen;
};

using StartHandler = std::function<void(std::optional<Error> error)>;
using StopHandler = std::function<void(std::shared_ptr<PreviewController> preview, std::optional<Error> error)>;

class VZ_API Recorder {
 public:
  virtual ~Recorder() = default;
  virtual bool isAvailable() const = 0;
  virtual bool isRecording() const = 0;
  // startRecordingWithMicrophoneEnabled:handler:. The handler runs once:
  // no error when recording has begun.
  virtual void startRecording(bool microphoneEnabled, StartHandler handler) = 0;
  // stopRecordingWithHandler:. The handler runs once with the preview of the
  // clip (null when there is none) and an error (both may come).
  virtual void stopRecording(StopHandler handler) = 0;
};

// The process's recorder, or null when the device has none (the default).
VZ_API std::shared_ptr<Recorder> shared();
// Installs `r` (null: no recorder). The one replaced is released outside the
// slot's lock: its destructor may wait for its encoder.
VZ_API void setShared(std::shared_ptr<Recorder> r);

// --- What the host feeds ------------------------------------------------------

// One presented picture: `pixels` holds premultiplied RGBA rows of
// 4 * width bytes (opaque), the bottom row first when `bottomUp` (as GL reads
// them), else the top row first; `time` in host-clock seconds. The sink may
// take the pixels by swapping the vector with one of the same size (the
// host reuses whatever it gets back); valid for the call only. A frame
// presented while the sink's `ready` answered false comes without pixels
// (null): the host did not read it back, the sink counts it as dropped.
struct VZ_API Frame {
  int width = 0, height = 0;
  std::vector<std::uint8_t>* pixels = nullptr;
  bool bottomUp = false;
  double time = 0;
};
using FrameSink = std::function<void(const Frame& frame)>;
// Whether the sink would take a picture now (main thread); false spares the
// host reading back a frame that would be dropped.
using FrameReady = std::function<bool()>;

// The host's side: calls the attached sink with every frame it presents
// (main thread) until detached; asks `ready` (when given) first.
class VZ_API FrameFeed {
 public:
  virtual ~FrameFeed() = default;
  virtual void attach(FrameSink sink, FrameReady ready) = 0;
  virtual void detach() = 0;
};
// Installed by the host (null, the default: none; a recording then has no pictures).
VZ_API void setFrameFeed(std::shared_ptr<FrameFeed> feed);
VZ_API std::shared_ptr<FrameFeed> frameFeed();

// --- Backends ----------------------------------------------------------------

// The player's answer and the device's ability (host option --recording).
enum class Availability { Available, Unavailable, Declined };
VZ_API const char* availabilityName(Availability a);
VZ_API std::optional<Availability> parseAvailability(const std::string& text);

struct VZ_API LinuxConfig {
  std::filesystem::path dir;  // the recordings folder (made when missing); empty: defaultRecordingsDir()
  Availability availability = Availability::Available;
  // Pictures waiting for the encoder; a presented frame that finds the queue
  // full is dropped (counted) rather than making the game wait.
  size_t queueLimit = 4;
};

// Linux: "<dir>/VuvaZIV recording <YYYY-MM-DD> at <HH.MM.SS>.mp4", written as
// a hidden temporary file in the folder and moved into place when the
// recording is closed whole (a failed one is removed). Declined: every start
// fails with kErrorUserDeclined; unavailable: isAvailable() is false.
class VZ_API LinuxRecorder : public Recorder {
 public:
  struct Stats {
    uint64_t framesOffered = 0, framesEncoded = 0, framesDropped = 0;
    uint64_t soundSamples = 0;  // samples taken from the audio output
    std::string codec;          // the last recording's video encoder
    std::filesystem::path lastFile;
  };
  // The last recording's figures (while it records, so far).
  virtual Stats stats() const = 0;
  // Waits until a stopped recording's file is whole (its stop handler run).
  virtual void finishClips() = 0;
};
VZ_API std::shared_ptr<LinuxRecorder> makeLinuxRecorder(LinuxConfig config);
// The recordings folder when none is given: $XDG_VIDEOS_DIR as
// `xdg-user-dir VIDEOS` answers, else $HOME/Videos.
VZ_API std::filesystem::path defaultRecordingsDir();

// Never available, never recording: a start fails with kErrorDisabled and a
// stop hands back no preview and kErrorFailed, on a worker thread.
VZ_API std::shared_ptr<Recorder> makeNullRecorder();

// Test backend: answers as told, records calls, hands a preview of `movie`
// to every stop when `givePreview`. Handlers on a worker thread (or at once
// when `synchronous`); one queued there keeps the recorder alive until it has
// run (made with make_shared, as the service slot holds it). Thread-safe.
class VZ_API RecordingRecorder : public Recorder, public std::enable_shared_from_this<RecordingRecorder> {
 public:
  std::atomic<bool> available{true};
  std::optional<Error> startError, stopError;
  bool givePreview = true;
  std::filesystem::path movie = "clip.mp4";
  bool synchronous = false;
  // Holds start handlers until releaseStart() (the player thinking about the question).
  bool holdStart = false;

  bool isAvailable() const override { return available.load(); }
  bool isRecording() const override { return recording_.load(); }
  void startRecording(bool microphoneEnabled, StartHandler handler) override;
  void stopRecording(StopHandler handler) override;
  void releaseStart();

  int starts() const { return starts_.load(); }
  int stops() const { return stops_.load(); }
  bool lastMicrophone() const { return microphone_.load(); }
  int handled() const { return handled_.load(); }

 private:
  void run(std::function<void()> task);
  std::atomic<bool> recording_{false}, microphone_{false};
  std::atomic<int> starts_{0}, stops_{0}, handled_{0};
  std::mutex mutex_;
  std::vector<StartHandler> held_;
};

}  // namespace vz::recorder
