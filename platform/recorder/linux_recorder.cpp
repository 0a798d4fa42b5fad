// The Linux screen recorder: presented frames and tapped sound encoded into
// an MP4 file on an encoder thread of its own.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/time_text.h"
#include "platform/log.h"
#include "platform/recorder/audio_tap.h"
#include "platform/recorder/mp4_writer.h"
#include "platform/recorder/recorder.h"

namespace vz::recorder {
namespace {

constexpr double kMaxSoundBacklog = 10.0;  // seconds of sound kept waiting for the encoder

bool storageFull(int err) { return err == ENOSPC || err == EFBIG || err == EDQUOT; }

// One recording: the queue between the game and the encoder thread.
struct Session {
  struct Picture {
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
    bool bottomUp = false;
    double time = 0;
  };
  struct Sound {
    std::vector<std::int16_t> samples;
    int rate = 0, channels = 0;
    double time = 0;
  };

  std::filesystem::path dir, temp;
  double start = 0;  // host clock
  double end = -1;   // host clock seconds after start, set by the stop
  size_t limit = 4;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Picture> pictures;
  std::vector<std::vector<std::uint8_t>> spare;
  std::deque<Sound> sounds;
  double soundBacklog = 0;
  const void* soundStream = nullptr;
  bool closing = false;
  StopHandler stopHandler;
};

class LinuxRecorderImpl : public LinuxRecorder, public std::enable_shared_from_this<LinuxRecorderImpl> {
 public:
  explicit LinuxRecorderImpl(LinuxConfig config) : config_(std::move(config)), availability_(config_.availability) {
    if (config_.queueLimit < 1) config_.queueLimit = 1;
  }
  ~LinuxRecorderImpl() override {
    if (session_) {
      // Going away while recording: close the file as a stop would, with nobody to tell.
      stopRecording({});
    }
    if (worker_.joinable()) worker_.join();
  }

  bool isAvailable() const override { return availability_ != Availability::Unavailable; }
  bool isRecording() const override { return recording_.load(); }
  // Waits until a stopped recording's file is whole (its stop handler run).
  void finishClips() override {
    if (!session_ && worker_.joinable()) worker_.join();
  }

  Stats stats() const override {
    std::lock_guard<std::mutex> lock(statsMutex_);
    Stats s = stats_;
    s.framesOffered = offered_.load();
    s.framesDropped = dropped_.load();
    s.framesEncoded = encoded_.load();
    s.soundSamples = soundSamples_.load();
    return s;
  }

  // As on the device, the player is asked first (the permission question,
  // answered on a thread of the recorder's); a recording that may begin is
  // set up on the main queue (the host's frames are fed there) and its answer
  // given from a thread again. Until then the caller is in its recording menu.
  void startRecording(bool, StartHandler handler) override {
    std::weak_ptr<LinuxRecorderImpl> weak = weak_from_this();
    dispatch::globalAsync([weak, handler] {
      auto self = weak.lock();
      if (!self) return;
      const Availability a = self->availability_;
      if (a == Availability::Unavailable) {
        if (handler) handler(Error{kErrorDisabled, "Recording is not available on this device.", ""});
        return;
      }
      if (a == Availability::Declined) {
        if (handler) handler(Error{kErrorUserDeclined, "The user declined application recording.", ""});
        return;
      }
      dispatch::async([weak, handler] {
        if (auto self = weak.lock()) self->begin(handler);
      });
    });
  }

 private:
  // Main thread: a recording the player allowed.
  void begin(StartHandler handler) {
    auto answer = [handler](std::optional<Error> e) {
      dispatch::globalAsync([handler, e] {
        if (handler) handler(e);
      });
    };
    if (session_) {
      answer(Error{kErrorFailedToStart, "A recording is already in progress.", "Stop it before starting another."});
      return;
    }
    // The encoder's module is loaded by the first recording, not at start.
    if (!Mp4Writer::available()) {
      answer(Error{kErrorFailedToStart, "The recording could not be started: the MP4 writer cannot be loaded.",
                   "Check the installation: libvzrecorder_ffmpeg.so belongs beside libvzrecorder.so."});
      return;
    }
    if (worker_.joinable()) worker_.join();  // the last recording has been handed over

    auto s = std::make_shared<Session>();
    s->dir = config_.dir.empty() ? defaultRecordingsDir() : config_.dir;
    s->limit = config_.queueLimit;
    std::error_code ec;
    std::filesystem::create_directories(s->dir, ec);
    removeAbandonedFiles(s->dir, ".vuvaziv-recording-", std::chrono::hours(1));  // of writers killed mid-write
    std::string pattern = (s->dir / ".vuvaziv-recording-XXXXXX.mp4").string();
    // A folder that cannot be made gives its own reason ("Read-only file system").
    int fd = ec ? -1 : ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
      int err = ec ? ec.value() : errno;
      vz::log("[recorder] cannot write in %s: %s", s->dir.c_str(), std::strerror(err));
      answer(Error{storageFull(err) ? kErrorInsufficientStorage : kErrorFailedToStart,
                   "The recording could not be started: " + s->dir.string() + ": " + std::strerror(err) + ".",
                   "Check that the recordings folder exists and can be written, or choose another one."});
      return;
    }
    ::fchmod(fd, 0644);  // a clip for the player to open, not a secret
    ::close(fd);
    s->temp = pattern;
    s->start = dispatch::clock().now();
    session_ = s;
    offered_ = dropped_ = encoded_ = soundSamples_ = 0;

    if (std::shared_ptr<FrameFeed> feed = frameFeed()) {
      std::weak_ptr<Session> weak = s;
      feed->attach(
          [this, weak](const Frame& f) {
            if (auto s = weak.lock()) offer(*s, f);
          },
          [weak] {
            auto s = weak.lock();
            if (!s) return false;
            std::lock_guard<std::mutex> lock(s->mutex);
            return s->pictures.size() < s->limit;
          });
    } else {
      vz::log("[recorder] the host presents no frames; the recording will have no pictures");
    }
    setSoundSink([this, weak = std::weak_ptr<Session>(s)](const void* stream, const std::int16_t* samples,
                                                         size_t count, int rate, int channels) {
      if (auto s = weak.lock()) hear(*s, stream, samples, count, rate, channels);
    });
    recording_ = true;
    vz::log("[recorder] recording into %s", s->temp.c_str());
    worker_ = std::thread([this, s] { encode(s); });
    answer(std::nullopt);
  }

 public:
  void stopRecording(StopHandler handler) override {
    std::shared_ptr<Session> s = std::move(session_);
    if (!s) {
      dispatch::globalAsync([handler] {
        if (handler) handler(nullptr, Error{kErrorFailed, "There is no recording to stop.", ""});
      });
      return;
    }
    if (std::shared_ptr<FrameFeed> feed = frameFeed()) feed->detach();
    setSoundSink({});
    recording_ = false;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->end = dispatch::clock().now() - s->start;  // the last picture lasts until here
    s->stopHandler = std::move(handler);
    s->closing = true;
    s->wake.notify_all();
  }

 private:
  // Main thread: a presented frame. Its pixels are swapped with a spare
  // buffer (no copy), or the frame is dropped when the encoder is behind.
  void offer(Session& s, const Frame& f) {
    offered_.fetch_add(1);
    if (!f.pixels && f.width > 0 && f.height > 0) {  // not read back: the queue was full
      dropped_.fetch_add(1);
      return;
    }
    const size_t bytes = size_t(f.width) * size_t(f.height) * 4;
    if (!f.pixels || f.width <= 0 || f.height <= 0 || f.pixels->size() < bytes) return;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.pictures.size() >= s.limit) {
      dropped_.fetch_add(1);
      return;
    }
    std::vector<std::uint8_t> buf;
    if (!s.spare.empty()) {
      buf = std::move(s.spare.back());
      s.spare.pop_back();
    }
    buf.resize(f.pixels->size());
    buf.swap(*f.pixels);
    s.pictures.push_back(Session::Picture{std::move(buf), f.width, f.height, f.bottomUp, f.time - s.start});
    s.wake.notify_one();
  }

  // A sound thread: samples of the first stream heard (until it closes).
  void hear(Session& s, const void* stream, const std::int16_t* samples, size_t count, int rate, int channels) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (count == 0) {
      if (s.soundStream == stream) s.soundStream = nullptr;
      return;
    }
    if (!s.soundStream) s.soundStream = stream;
    if (s.soundStream != stream || rate <= 0 || channels <= 0) return;
    const double seconds = double(count) / channels / rate;
    if (s.soundBacklog + seconds > kMaxSoundBacklog) return;
    s.soundBacklog += seconds;
    soundSamples_.fetch_add(count);
    s.sounds.push_back(Session::Sound{std::vector<std::int16_t>(samples, samples + count), rate, channels,
                                      dispatch::clock().now() - s.start});
    s.wake.notify_one();
  }

  // The encoder thread of one recording.
  void encode(std::shared_ptr<Session> s) {
    // Below the game's threads: when the machine is busy the encoder drops
    // frames rather than the game slowing down.
    setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    std::unique_ptr<Mp4Writer> writer;
    std::string failure;
    int failureErrno = 0;
    std::deque<Session::Sound> early;  // sound heard before the first picture
    const bool withSound = audioTapInstalled();
    for (;;) {
      std::deque<Session::Picture> pictures;
      std::deque<Session::Sound> sounds;
      bool closing;
      {
        std::unique_lock<std::mutex> lock(s->mutex);
        s->wake.wait(lock, [&] { return s->closing || !s->pictures.empty() || !s->sounds.empty(); });
        pictures.swap(s->pictures);
        sounds.swap(s->sounds);
        s->soundBacklog = 0;
        closing = s->closing;
      }
      for (auto& snd : sounds) early.push_back(std::move(snd));
      for (auto& p : pictures) {
        if (failure.empty() && !writer) {
          writer = Mp4Writer::open(s->temp, p.width, p.height, withSound, &failure);
          if (writer) {
            std::lock_guard<std::mutex> lock(statsMutex_);
            stats_.codec = writer->videoCodecName();
          } else {
            failureErrno = errno;
            vz::log("[recorder] %s", failure.c_str());
          }
        }
        if (writer && failure.empty()) {
          if (p.width >= writer->width() && p.height >= writer->height()) {
            const int stride = p.width * 4;
            // Bottom-up rows: start at the top row (the last one) and step backwards.
            const std::uint8_t* top = p.bottomUp ? p.rgba.data() + size_t(p.height - 1) * stride : p.rgba.data();
            if (writer->writePicture(top, p.bottomUp ? -stride : stride, p.time)) encoded_.fetch_add(1);
          } else {
            dropped_.fetch_add(1);  // the screen shrank: this picture does not fit the track
          }
          if (!writer->errorText().empty()) {
            failure = writer->errorText();
            failureErrno = writer->systemError();
            vz::log("[recorder] %s", failure.c_str());
          }
        }
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->spare.size() < s->limit) s->spare.push_back(std::move(p.rgba));
      }
      if (writer && failure.empty()) {
        for (auto& snd : early) {
          if (snd.time > writer->soundSeconds() + 0.05) writer->padSoundTo(snd.time);
          writer->writeSound(snd.samples.data(), snd.samples.size(), snd.rate, snd.channels);
        }
        early.clear();
        if (!writer->errorText().empty()) {
          failure = writer->errorText();
          failureErrno = writer->systemError();
          vz::log("[recorder] %s", failure.c_str());
        }
      }
      if (closing) break;
    }
    finishSession(*s, std::move(writer), failure, failureErrno);
  }

  void finishSession(Session& s, std::unique_ptr<Mp4Writer> writer, std::string failure, int failureErrno) {
    if (writer && failure.empty()) {
      {
        std::lock_guard<std::mutex> lock(s.mutex);
        writer->setEnd(s.end);
      }
      if (!writer->finish()) {
        failure = writer->errorText();
        failureErrno = writer->systemError();
      }
    } else if (!writer && failure.empty()) {
      failure = "no pictures were presented while recording";
    }
    writer.reset();
    std::shared_ptr<PreviewController> preview;
    std::optional<Error> error;
    if (failure.empty()) {
      std::filesystem::path file;
      const std::string base = timeText("VuvaZIV recording %Y-%m-%d at %H.%M.%S", false);
      for (int n = 1; n < 1000 && file.empty(); ++n) {
        std::filesystem::path name = s.dir / (n == 1 ? base + ".mp4" : base + " " + std::to_string(n) + ".mp4");
        if (::link(s.temp.c_str(), name.c_str()) == 0) file = name;
        else if (errno != EEXIST) {
          failureErrno = errno;
          failure = "cannot name the recording in " + s.dir.string() + ": " + std::strerror(errno);
          break;
        }
      }
      if (!file.empty()) {
        vz::log("[recorder] saved %s: %llu frames written, %llu dropped", file.c_str(),
                static_cast<unsigned long long>(encoded_.load()), static_cast<unsigned long long>(dropped_.load()));
        std::lock_guard<std::mutex> lock(statsMutex_);
        stats_.lastFile = file;
        preview = std::make_shared<PreviewController>(file);
      } else if (failure.empty()) {
        failure = "no free name for the recording in " + s.dir.string();
      }
    }
    ::unlink(s.temp.c_str());  // linked under its name, or a failed recording: never left half written
    if (!failure.empty()) {
      vz::log("[recorder] recording failed: %s (%llu frames written, %llu dropped)", failure.c_str(),
              static_cast<unsigned long long>(encoded_.load()), static_cast<unsigned long long>(dropped_.load()));
      const bool full = storageFull(failureErrno);
      error = Error{full ? kErrorInsufficientStorage : kErrorFailed,
                    full ? "There is not enough storage to save the recording." : "The recording failed: " + failure + ".",
                    full ? "Free some space in the recordings folder and record again." : "Record again."};
    }
    StopHandler handler;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      handler = std::move(s.stopHandler);
    }
    if (handler) handler(preview, error);
  }

  LinuxConfig config_;
  const Availability availability_;
  std::atomic<bool> recording_{false};
  std::shared_ptr<Session> session_;  // main thread
  std::thread worker_;
  std::atomic<uint64_t> offered_{0}, dropped_{0}, encoded_{0}, soundSamples_{0};
  mutable std::mutex statsMutex_;
  Stats stats_;
};

}  // namespace

std::shared_ptr<LinuxRecorder> makeLinuxRecorder(LinuxConfig config) {
  return std::make_shared<LinuxRecorderImpl>(std::move(config));
}

}  // namespace vz::recorder
