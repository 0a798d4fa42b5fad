/*
 * Carries decoded samples from a bounded ring in each channel to the device's stream by way of one
 * shared thread. open() registers the channel weakly and starts the thread if needed; the thread
 * then calls feed() on the live channels, which tops each stream up to its lead. close()
 * unregisters the channel and joins the thread when the last one goes, unless it is to be kept.
 * Starting and stopping are serialized by g_sndOwner, taken before the thread's own mutex.
 */
#include "decoder/bink_sound.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <vector>

#include "decoder/bink_threads.h"
#include "platform/log.h"

namespace vz::bink {
namespace {

struct SoundThread {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::weak_ptr<SoundChannel>> channels;
  NamedThread thread;
  bool stop = false;

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
      // Strong references keep the channels alive while feed() runs without the list's mutex.
      std::vector<std::shared_ptr<SoundChannel>> live;
      for (auto& w : channels)
        if (auto c = w.lock()) live.push_back(std::move(c));
      lock.unlock();
      for (auto& c : live) c->feed();
      live.clear();
      lock.lock();
      // push() signals nothing, so new samples may wait about 10 ms here, well within the 200 ms
      // lead. close() does signal, which ends the wait early when the thread must stop.
      cv.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
};

std::mutex g_sndOwner;

SoundThread& snd() {
  static SoundThread* t = new SoundThread;  // outlives static destruction
  return *t;
}

}  // namespace

SoundChannel::SoundChannel(std::unique_ptr<audio::Stream> stream, bool keepThread)
    : stream_(std::move(stream)), keepThread_(keepThread) {
  // The added 1 keeps this above zero: 48000 Hz stereo gives 96 + 1 = 97, hence a lead of 19400
  // samples and a ring of 194000.
  const size_t perMs = size_t(stream_->rate()) * stream_->channels() / 1000 + 1;
  lead_ = perMs * kDeviceLeadMs;
  size_t cap = perMs * kMaxPendingMs;
  cap -= cap % size_t(stream_->channels());
  pending_.resize(cap);
  chunk_.reserve(lead_);
}

std::shared_ptr<SoundChannel> SoundChannel::open(int rate, int channels, bool keepThread) {
  auto stream = audio::output()->open(rate, channels);
  if (!stream) return nullptr;
  std::shared_ptr<SoundChannel> c(new SoundChannel(std::move(stream), keepThread));
  c->stream_->resume();
  std::lock_guard<std::mutex> owner(g_sndOwner);
  SoundThread& t = snd();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    t.channels.push_back(c);
    t.stop = false;
  }
  if (!t.thread.running() && !t.thread.start("Bink Snd", stackSize(32 * 1024), 2, [&t] { t.run(); })) {
    vz::log("[Bink Cpp] no sound thread; playing silently");
    c->close();
    return nullptr;
  }
  return c;
}

SoundChannel::~SoundChannel() { close(); }

void SoundChannel::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    // From here on push() and feed() do nothing. mutex_ is let go before the join below, since the
    // thread may be waiting for it in feed().
    closed_ = true;
  }
  std::lock_guard<std::mutex> owner(g_sndOwner);
  SoundThread& t = snd();
  bool last;
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto& v = t.channels;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [this](const std::weak_ptr<SoundChannel>& w) {
                             auto c = w.lock();
                             // When the destructor calls this, the weak pointer has already
                             // expired, so the channel's own entry goes by the null test.
                             return !c || c.get() == this;
                           }),
            v.end());
    last = v.empty();
    if (last && !keepThread_) t.stop = true;
  }
  t.cv.notify_all();
  if (last && !keepThread_) t.thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream_) stream_->pause();
  stream_.reset();
  head_ = count_ = 0;
}

void SoundChannel::push(uint64_t seq, const int16_t* samples, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || pending_.empty()) return;
  if (!based_) {
    based_ = true;
    baseSeq_ = seq;
  }
  const size_t cap = pending_.size();
  const size_t ch = size_t(stream_->channels());
  if (count > cap) {  // only the newest fit
    samples += count - cap;
    droppedFrames_ += (count - cap) / ch;
    count = cap;
  }
  if (count_ + count > cap) {
    // Whole sample frames of the oldest go (cap and counts are multiples of ch).
    size_t drop = count_ + count - cap;
    // With two channels a drop of 3 becomes 4, so head_ stays on the first sample of a frame.
    drop += (ch - drop % ch) % ch;
    drop = std::min(drop, count_);
    head_ = (head_ + drop) % cap;
    count_ -= drop;
    droppedFrames_ += drop / ch;
    ++drops_;
  }
  size_t tail = (head_ + count_) % cap;
  // In a ring of 10 with head_ 7 and count_ 2, four samples land at 9, 0, 1 and 2: one before the
  // end, three from the start.
  const size_t first = std::min(count, cap - tail);
  std::memcpy(pending_.data() + tail, samples, first * sizeof(int16_t));
  std::memcpy(pending_.data(), samples + first, (count - first) * sizeof(int16_t));
  count_ += count;
}

void SoundChannel::feed() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || !stream_ || count_ == 0) return;
  const size_t have = stream_->queued();
  if (have >= lead_) return;
  size_t n = std::min(lead_ - have, count_);
  n -= n % size_t(stream_->channels());
  if (n == 0) return;
  const size_t cap = pending_.size();
  const size_t first = std::min(n, cap - head_);
  chunk_.assign(pending_.begin() + ptrdiff_t(head_), pending_.begin() + ptrdiff_t(head_ + first));
  chunk_.insert(chunk_.end(), pending_.begin(), pending_.begin() + ptrdiff_t(n - first));
  head_ = (head_ + n) % cap;
  count_ -= n;
  stream_->queue(chunk_.data(), chunk_.size());
}

void SoundChannel::restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  head_ = count_ = 0;
  based_ = false;
  droppedFrames_ = 0;
  if (stream_) {
    stream_->clear();
    playedAtRestart_ = stream_->played();
  }
}

std::optional<double> SoundChannel::heardAt(double fps) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stream_ || !based_ || !(fps > 0)) return std::nullopt;
  const std::optional<double> heard = stream_->heardSeconds();
  if (!heard) return std::nullopt;
  const double rate = stream_->rate();
  // Until the new sound is heard, the device still plays what it held: the
  // sound stands at its start.
  const double since = std::max(0.0, *heard - double(playedAtRestart_) / rate);
  // Dropped frames never reach the stream's clock, so their time is added. With baseSeq_ 60 at 30
  // fps, 1.5 s heard since the restart and 24000 frames dropped at 48000 Hz, the result is 2.0 +
  // 1.5 + 0.5 = 4.0 s.
  return double(baseSeq_) / fps + since + double(droppedFrames_) / rate;
}

void SoundChannel::pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream_) stream_->pause();
}

void SoundChannel::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream_) stream_->resume();
}

bool SoundChannel::dry() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_ == 0 && (!stream_ || stream_->queued() == 0);
}

uint32_t SoundChannel::drops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drops_;
}

bool soundThreadRunning() {
  std::lock_guard<std::mutex> owner(g_sndOwner);
  return snd().thread.running();
}

}  // namespace vz::bink
