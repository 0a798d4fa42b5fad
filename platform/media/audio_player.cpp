/*
 * Plays a sound file by keeping a short stretch of samples queued on an output stream from a
 * feeder thread. play() opens the stream and starts the thread; feed() decodes into samples_ as
 * the queue runs low, replays from there for the repeats, and ends once the queue is empty. stop()
 * raises stopping_ under the mutex, wakes the feeder and joins it before touching the stream, so
 * samples, decoder and stream need no lock: one thread has them at a time.
 */
#include "platform/media/audio_player.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/audio/audio_output.h"
#include "platform/log.h"
#include "platform/thread_annotations.h"

namespace vz::media {
namespace {

// Keep about this much sound queued ahead of the device.
constexpr double kLeadSeconds = 0.25;
constexpr auto kFeedInterval = std::chrono::milliseconds(20);

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string pathFromFileUrl(const std::string& url) {
  static const std::string kScheme = "file://";
  if (url.empty()) return "";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return url.find("://") == std::string::npos ? url : "";
  std::string rest = url.substr(kScheme.size());
  // "file://localhost/a" and "file:///a" name the same file.
  if (rest.compare(0, 9, "localhost") == 0) rest.erase(0, 9);
  if (rest.empty() || rest[0] != '/') return "";
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must lie inside the string: "%2" at the end gives -1 and an empty result, while
    // "%20" gives 2 * 16 + 0 = 32, a space.
    int hi = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
    int lo = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
    if (hi < 0 || lo < 0) return "";
    char c = static_cast<char>(hi * 16 + lo);
    // A NUL would cut the path short once it is passed on as a C string.
    if (c == '\0') return "";
    path += c;
    i += 2;
  }
  return path;
}

struct AudioPlayer::Output {
  std::unique_ptr<vz::audio::Stream> stream;
};

std::shared_ptr<AudioPlayer> AudioPlayer::createWithContentsOfURL(const std::string& url) {
  std::string path = pathFromFileUrl(url);
  if (path.empty()) {
    vz::log("[media] no sound file at URL '%s'", url.c_str());
    return nullptr;
  }
  std::unique_ptr<SoundDecoder> decoder = SoundDecoder::open(path);
  if (!decoder) return nullptr;
  return std::shared_ptr<AudioPlayer>(new AudioPlayer(std::move(decoder)));
}

// rate_ and channels_ are declared before decoder_, so they are read before the decoder is moved
// away.
AudioPlayer::AudioPlayer(std::unique_ptr<SoundDecoder> decoder)
    : rate_(decoder->sampleRate()), channels_(decoder->channels()), decoder_(std::move(decoder)) {}

AudioPlayer::~AudioPlayer() { stop(); }

bool AudioPlayer::play() {
  if (playing_.load()) return true;
  stop();  // a player that ran out keeps its thread and stream until here
  auto output = std::make_unique<Output>();
  output->stream = vz::audio::output()->open(rate_, channels_);
  if (!output->stream) {
    vz::log("[media] cannot open the audio output (%i Hz, %i channels)", rate_, channels_);
    return false;
  }
  output_ = std::move(output);
  {
    vz::MutexLock lock(mutex_);
    stopping_ = false;
  }
  // Set before the thread starts: a feeder that finished quickly would otherwise have its false
  // overwritten, and isPlaying() would stay true.
  playing_.store(true);
  const int loops = loops_;  // read here: the feeder never touches the caller's fields
  feeder_ = std::thread([this, loops] { feed(loops); });
  return true;
}

void AudioPlayer::stop() {
  {
    vz::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (feeder_.joinable()) feeder_.join();
  if (output_ && output_->stream) output_->stream->clear();
  output_.reset();
  playing_.store(false);
}

bool AudioPlayer::isPlaying() const { return playing_.load(); }

void AudioPlayer::feed(int loops) {
  vz::audio::Stream& stream = *output_->stream;
  // At 44100 Hz stereo: 0.25 * 44100 = 11025, times 2 channels = 22050 values; the floor of 1024
  // serves very low rates.
  const size_t lead = std::max<size_t>(size_t(kLeadSeconds * rate_) * size_t(channels_), 1024);
  int playsLeft = loops < 0 ? -1 : loops + 1;  // -1: until stopped
  size_t pos = 0;
  bool resumed = false;
  vz::MutexLock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    while (playsLeft != 0 && stream.queued() < lead) {
      if (pos == samples_.size() && decoder_ && !decoder_->decodeSome(samples_, lead)) decoder_.reset();
      if (pos < samples_.size()) {
        size_t n = std::min(samples_.size() - pos, lead);
        if (!stream.queue(samples_.data() + pos, n)) {
          vz::log("[media] the audio output refused samples; playback ends");
          playsLeft = 0;
          break;
        }
        pos += n;
      } else if (!decoder_) {  // one whole play queued
        // A file that gave no samples would keep this loop spinning when repeated without end, so
        // it ends playback at once.
        if (samples_.empty()) playsLeft = 0;
        if (playsLeft > 0) --playsLeft;
        pos = 0;
      }
    }
    if (!resumed) {
      stream.resume();
      resumed = true;
    }
    bool done = playsLeft == 0 && stream.queued() == 0;
    lock.lock();
    if (done) break;
    wake_.wait_for(lock.native(), kFeedInterval, [this]() REQUIRES(mutex_) { return stopping_; });
  }
  playing_.store(false);
}

}  // namespace vz::media
