/*
 * Mixes streams of differing formats into one device's output, and provides a device that runs on
 * the monotonic clock. queue() converts samples to the device's format and appends them to the
 * stream's Voice; the device's thread then calls render(), which sums the running voices, clips
 * the result and passes it to the tap. The Core, with its mutex, is shared by the Mixer and its
 * streams, so a stream may outlive the Mixer and then queues into nothing. The device starts at
 * the first open, because its format must be known before a resampler can be made.
 */
#include "platform/audio/mixer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace vz::audio {
namespace {

using Clock = std::chrono::steady_clock;

struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// A stream as the mixer holds it. Guarded by the core's mutex.
struct Voice {
  int rate = 0, channels = 0;
  std::unique_ptr<SwrContext, SwrFree> swr;  // null: already in the device's format
  // Interleaved samples, as is head: both count samples, not frames.
  std::vector<int16_t> fifo;                 // device-format frames from `head` on
  size_t head = 0;
  float volume = 1;
  bool running = false;
  bool sounding = false;  // had samples at the last pull (else the next ones fade in)
  size_t rampLeft = 0;    // frames of fade-in still to go
  uint64_t inQueued = 0;  // own frames ever queued
  uint64_t inDropped = 0; // own frames dropped by clear()
  // Counted in frames at the device's rate, unlike inQueued and inDropped, which are at the
  // stream's own.
  uint64_t outConsumed = 0;
  uint64_t consumedBeforePull = 0;  // outConsumed before / after the last pull
  uint64_t consumedAtPull = 0;
  bool closed = false;
  bool drained = true;  // nothing of the stream is held inside the resampler

  // Running dry: the resampler's last few frames go to the queue too, so the
  // sound ends whole and played() can count all of it; the next queue starts
  // the resampler afresh (it fades in anyway).
  void drain(size_t deviceChannels) {
    // An upper bound with no new input; the queue is grown by it and then trimmed to what really
    // came out.
    const int room = swr_get_out_samples(swr.get(), 0);
    if (room > 0) {
      const size_t at = fifo.size();
      fifo.resize(at + size_t(room) * deviceChannels);
      uint8_t* outPlane = reinterpret_cast<uint8_t*>(fifo.data() + at);
      const int got = swr_convert(swr.get(), &outPlane, room, nullptr, 0);
      fifo.resize(at + size_t(std::max(got, 0)) * deviceChannels);
    }
    // A flushed resampler has to be initialised again before it takes new input.
    swr_init(swr.get());
    drained = true;
  }

  size_t frames(int deviceChannels) const { return (fifo.size() - head) / size_t(deviceChannels); }
};

}  // namespace

struct Mixer::Core {
  std::mutex mutex;
  int rate = 0, channels = 0;
  double latency = 0;
  bool clocked = true;
  bool live = false;  // the device is started and the Mixer exists
  // The zero time point means that no pull has happened yet.
  Clock::time_point pullTime{};
  std::vector<std::shared_ptr<Voice>> voices;
  // 32 bits wide, so loud streams can add up past 16 bits and be clipped once at the end.
  std::vector<int32_t> sum;
  std::shared_ptr<MixTap> tap;

  void render(int16_t* out, size_t frames);
};

// Runs on the device's thread. Takes up to the wanted frames from the running voices, leaves
// silence where one runs short, and records the counts before and after so heardSeconds() can move
// between them.
void Mixer::Core::render(int16_t* out, size_t frames) {
  std::shared_ptr<MixTap> t;
  int tapRate = 0, tapChannels = 0;  // read under the lock: the device may pull before start() has set them
  {
    std::lock_guard<std::mutex> lock(mutex);
    const size_t ch = size_t(channels);
    sum.assign(frames * ch, 0);
    const size_t ramp = std::max<size_t>(1, size_t(rate) * kRampMs / 1000);
    for (auto& v : voices) {
      v->consumedBeforePull = v->outConsumed;
      if (!v->running) {
        // Equal counts make heardSeconds() stand still while the voice is paused.
        v->consumedAtPull = v->outConsumed;
        continue;
      }
      // The queue would run out in this pull, so the tail held in the resampler is fetched first;
      // otherwise the sound would end a few frames early.
      if (v->swr && !v->drained && v->frames(int(ch)) <= frames) v->drain(ch);
      const size_t have = v->frames(int(ch));
      const size_t n = std::min(frames, have);
      // A voice that was silent at the last pull starts from near zero to avoid a click.
      if (n > 0 && !v->sounding) v->rampLeft = ramp;
      const bool endsHere = have <= frames;  // runs dry in this pull
      const int16_t* src = v->fifo.data() + v->head;
      for (size_t k = 0; k < n; ++k) {
        float g = v->volume;
        if (v->rampLeft > 0) {
          // With a ramp of 3 frames the gains are 1/4, 2/4 and 3/4, then full volume; the fade-out
          // below mirrors them.
          g *= float(ramp - v->rampLeft + 1) / float(ramp + 1);
          --v->rampLeft;
        }
        // The last kRampMs of what is queued fade out: a stream that stops there does not click.
        if (have - k <= ramp) g *= float(have - k) / float(ramp + 1);
        for (size_t c = 0; c < ch; ++c) sum[k * ch + c] += int32_t(std::lrint(float(src[k * ch + c]) * g));
      }
      v->head += n * ch;
      // Used samples are erased once they exceed half of the queue, so the rest is not moved at
      // every pull: with head at 600 of 1000, 400 are moved.
      if (v->head * 2 > v->fifo.size()) {
        v->fifo.erase(v->fifo.begin(), v->fifo.begin() + ptrdiff_t(v->head));
        v->head = 0;
      }
      v->outConsumed += n;
      v->consumedAtPull = v->outConsumed;
      // Having run dry, the voice fades in again when more is queued.
      v->sounding = !endsHere;
    }
    // Two streams at 20000 add up to 40000, which becomes 32767.
    for (size_t i = 0; i < frames * ch; ++i) out[i] = int16_t(std::clamp<int32_t>(sum[i], -32768, 32767));
    pullTime = Clock::now();
    // A closed stream's voice leaves here, on the device's thread, because its destructor only
    // marks it.
    voices.erase(std::remove_if(voices.begin(), voices.end(), [](const auto& v) { return v->closed; }), voices.end());
    t = tap;
    tapRate = rate;
    tapChannels = channels;
  }
  // Called without the lock, so a slow tap does not hold up the streams and may call into the
  // mixer. The local copy keeps the tap alive if setMixTap() replaces it meanwhile, so the old one
  // can still receive this pull.
  if (t && *t) (*t)(out, frames, tapRate, tapChannels);
}

namespace {

class MixStream : public Stream {
 public:
  MixStream(std::shared_ptr<Mixer::Core> core, std::shared_ptr<Voice> v) : core_(std::move(core)), v_(std::move(v)) {}
  ~MixStream() override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    v_->closed = true;
    v_->running = false;
  }
  int rate() const override { return v_->rate; }
  int channels() const override { return v_->channels; }

  bool queue(const int16_t* samples, size_t count) override {
    // Counts whole frames: 5 samples of a stereo stream give 2, and the odd one is left out.
    const size_t inFrames = count / size_t(v_->channels);
    if (inFrames == 0) return true;
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (!core_->live) return true;  // the mixer is gone: nothing plays
    const size_t ch = size_t(core_->channels);
    if (!v_->swr) {
      // Without a resampler the formats are equal, so ch is also the stream's own channel count.
      v_->fifo.insert(v_->fifo.end(), samples, samples + inFrames * ch);
    } else {
      // The most that may come out, counting what the resampler still holds; the queue is cut back
      // to the real number afterwards.
      const int room = swr_get_out_samples(v_->swr.get(), int(inFrames));
      const size_t at = v_->fifo.size();
      v_->fifo.resize(at + size_t(std::max(room, 0)) * ch);
      uint8_t* outPlane = reinterpret_cast<uint8_t*>(v_->fifo.data() + at);
      const uint8_t* inPlane = reinterpret_cast<const uint8_t*>(samples);
      const int got = swr_convert(v_->swr.get(), &outPlane, room, &inPlane, int(inFrames));
      if (got < 0) {
        // Takes back the room added above, so a failed conversion leaves no silence in the queue
        // and inQueued unchanged.
        v_->fifo.resize(at);
        vz::log("[audio] cannot convert %d Hz, %d channels to the device's format", v_->rate, v_->channels);
        return false;
      }
      v_->fifo.resize(at + size_t(got) * ch);
      // The resampler may now hold back some frames, which render() fetches when the queue runs
      // low.
      v_->drained = false;
    }
    v_->inQueued += inFrames;
    return true;
  }

  size_t queued() const override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Worked out from the counters, not the queue's length, which is in device frames and lacks
    // what the resampler holds.
    const uint64_t waiting = v_->inQueued - v_->inDropped - playedLocked();
    return size_t(waiting) * size_t(v_->channels);
  }
  void pause() override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    v_->running = false;
    // Makes the first pull after resume() fade in.
    v_->sounding = false;
  }
  void resume() override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    v_->running = true;
  }
  void clear() override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Must come before the queue is emptied: playedLocked() takes an empty, drained voice as fully
    // played. With 1000 frames queued and 400 played, 600 are dropped and played() stays at 400.
    v_->inDropped = v_->inQueued - playedLocked();
    v_->fifo.clear();
    v_->head = 0;
    v_->sounding = false;
    if (v_->swr) swr_init(v_->swr.get());  // no tail of the old sound
    v_->drained = true;
  }
  void setVolume(float gain) override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // NaN would pass through clamp, so a gain that is not finite becomes silence.
    v_->volume = std::isfinite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 0.0f;
  }
  uint64_t played() const override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return playedLocked();
  }
  // Moves from the count before the last pull to the count after it as time passes, then takes off
  // the latency. At 48000 Hz with counts 48000 and 48480, 5 ms after the pull gives 48240 frames,
  // or 1.005 s; a latency of 10 ms makes it 0.995.
  std::optional<double> heardSeconds() const override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (!core_->clocked || core_->rate <= 0) return std::nullopt;
    const double rate = core_->rate;
    double out = double(v_->consumedBeforePull);
    if (core_->pullTime != Clock::time_point{}) {
      const double since = std::chrono::duration<double>(Clock::now() - core_->pullTime).count();
      // Capped at what that pull took, so a late device holds the time still instead of letting it
      // run ahead.
      out += std::min(double(v_->consumedAtPull - v_->consumedBeforePull), std::max(0.0, since) * rate);
    }
    return std::max(0.0, out / rate - core_->latency);
  }

 private:
  // Own frames the device has taken: its share of the device frames consumed.
  uint64_t playedLocked() const {
    const uint64_t given = v_->inQueued - v_->inDropped;
    // Scaling by the rates can round a frame short, so a resampled stream that is wholly consumed
    // answers the exact count.
    if (v_->swr && v_->drained && v_->frames(core_->channels) == 0) return given;  // all of it, to the last frame
    // Scales device frames to the stream's rate: 48000 taken at 48000 Hz are 44100 frames of a
    // 44100 Hz stream.
    const uint64_t own = v_->swr ? uint64_t(double(v_->outConsumed) * v_->rate / core_->rate) : v_->outConsumed;
    return std::min(own, given);
  }

  std::shared_ptr<Mixer::Core> core_;
  std::shared_ptr<Voice> v_;
};

}  // namespace

Mixer::Mixer(std::unique_ptr<Device> device, int rate, int channels)
    : core_(std::make_shared<Core>()), device_(std::move(device)), wantRate_(rate), wantChannels_(channels) {}

Mixer::~Mixer() {
  // Done before locking: stopping the device may wait for a pull, and that pull needs the mutex.
  device_.reset();  // no more pulls
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->live = false;
  core_->tap.reset();
  for (auto& v : core_->voices) {
    // Streams may still hold these voices, so the samples are freed here.
    v->fifo.clear();
    v->head = 0;
  }
}

// Starts the device once, whichever thread opens first; a failed start is not tried again and
// later opens fail too.
bool Mixer::startDevice() {
  std::call_once(started_, [this] {
    int rate = wantRate_, channels = wantChannels_;
    Core* core = core_.get();  // the device stops before the core can go
    // Called without the lock, since a pull may come before start() returns. The device may write
    // back another rate and channel count, and these are the ones the core keeps.
    if (!device_ || !device_->start([core](int16_t* out, size_t frames) { core->render(out, frames); }, &rate, &channels))
      return;
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->rate = rate;
    core_->channels = channels;
    core_->latency = device_->latency();
    core_->clocked = device_->clocked();
    core_->live = true;
  });
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->live;
}

std::unique_ptr<Stream> Mixer::open(int rate, int channels) {
  if (rate <= 0 || channels < 1 || channels > 8) {
    vz::log("[audio] cannot open %d Hz, %d channels", rate, channels);
    return nullptr;
  }
  if (!startDevice()) {
    vz::log("[audio] no audio device: %d Hz, %d channels not opened", rate, channels);
    return nullptr;
  }
  auto v = std::make_shared<Voice>();
  v->rate = rate;
  v->channels = channels;
  std::lock_guard<std::mutex> lock(core_->mutex);
  // The core's format is final once startDevice() has succeeded, so the voice can be fitted to it
  // for good.
  if (rate != core_->rate || channels != core_->channels) {
    AVChannelLayout in{}, out{};
    av_channel_layout_default(&in, channels);
    av_channel_layout_default(&out, core_->channels);
    SwrContext* swr = nullptr;
    const bool made =
        swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, core_->rate, &in, AV_SAMPLE_FMT_S16, rate, 0, nullptr) >= 0;
    // A mono sound plays at its own level on both sides (libswresample's
    // default takes the centre down 3 dB).
    if (made && channels == 1) {
      // One gain of 1 for each output channel; the matrix has to be set before swr_init().
      const std::vector<double> each(size_t(core_->channels), 1.0);
      swr_set_matrix(swr, each.data(), 1);
    }
    if (!made || swr_init(swr) < 0) {
      swr_free(&swr);
      vz::log("[audio] cannot resample %d Hz, %d channels to %d Hz, %d channels", rate, channels, core_->rate,
              core_->channels);
      return nullptr;
    }
    v->swr.reset(swr);
  }
  // The voice is not running yet, so it adds nothing to the mix until resume().
  core_->voices.push_back(v);
  return std::make_unique<MixStream>(core_, std::move(v));
}

bool Mixer::setMixTap(MixTap tap) {
  // An empty function is stored as null, which render() skips.
  auto t = tap ? std::make_shared<MixTap>(std::move(tap)) : nullptr;
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->tap = std::move(t);
  return true;
}

int Mixer::deviceRate() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->rate;
}

int Mixer::deviceChannels() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->channels;
}

// --- A device on the monotonic clock ------------------------------------------

namespace {

// Pulls frames on its own thread at the pace of real time and hands them to the sink, if there is
// one.
class TimedDevice : public Device {
 public:
  using Sink = std::function<void(const int16_t*, size_t, int, int)>;
  TimedDevice(Sink sink, bool clocked, int stepMs) : sink_(std::move(sink)), clocked_(clocked), stepMs_(std::max(1, stepMs)) {}
  ~TimedDevice() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  bool start(Render render, int* rate, int* channels) override {
    // Set before the thread starts, because run() reads them without a lock.
    rate_ = *rate;
    channels_ = *channels;
    render_ = std::move(render);
    thread_ = std::thread([this] { run(); });
    return true;
  }
  // One step, the same amount that run() renders ahead.
  double latency() const override { return stepMs_ / 1000.0; }
  bool clocked() const override { return clocked_; }

 private:
  void run() {
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const int64_t start = int64_t(t0.tv_sec) * 1000000000 + t0.tv_nsec;
    const int64_t stepNs = int64_t(stepMs_) * 1000000;
    const uint64_t ahead = uint64_t(rate_) * uint64_t(stepMs_) / 1000;  // one step buffered
    uint64_t rendered = 0;
    std::vector<int16_t> buf;
    for (int64_t k = 0; !stop_.load(); ++k) {
      // Frames due by now, one step ahead: what a device with one step of buffer holds.
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const int64_t elapsed = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec - start;
      // Counted from the start, not step by step, so rounding does not build up: at 48000 Hz with
      // 10 ms steps, 25 ms gives 1200 + 480 = 1680 frames. The product needs 128 bits, as 64 would
      // overflow after about 53 hours.
      const uint64_t due = uint64_t((__int128)elapsed * rate_ / 1000000000) + ahead;
      if (due > rendered) {
        // After a late wake this covers the missed steps in a single pull.
        const size_t n = size_t(due - rendered);
        buf.resize(n * size_t(channels_));
        render_(buf.data(), n);
        if (sink_) sink_(buf.data(), n, rate_, channels_);
        rendered = due;
      }
      // Deadlines are absolute and counted from the start, so a late wake does not shift the later
      // ones, and a sleep cut short by a signal resumes towards the same time.
      const int64_t next = start + (k + 1) * stepNs;
      timespec at{time_t(next / 1000000000), long(next % 1000000000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
    }
  }

  Sink sink_;
  bool clocked_;
  int stepMs_;
  int rate_ = 0, channels_ = 0;
  Render render_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Device> makeTimedDevice(std::function<void(const int16_t*, size_t, int, int)> sink, bool clocked,
                                        int stepMs) {
  return std::make_unique<TimedDevice>(std::move(sink), clocked, stepMs);
}

}  // namespace vz::audio
