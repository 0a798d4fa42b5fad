// The disk backend: a device that writes the mix to one 16-bit PCM WAV file
// as it plays it, at real time, so a headless run leaves the sound it made.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/audio/audio_output.h"
#include "platform/audio/mixer.h"
#include "platform/log.h"

namespace vz::audio {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void putLe(std::FILE* f, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(int((v >> (8 * i)) & 0xff), f);
}

// What the device plays, appended as it plays it. The device's thread only.
class WavFile {
 public:
  WavFile(FilePtr file, std::string path) : file_(std::move(file)), path_(std::move(path)) { writeHeader(); }
  void write(const int16_t* samples, size_t frames, int rate, int channels) {
    if (!file_) return;
    rate_ = rate;
    channels_ = channels;
    const size_t count = frames * size_t(channels);
    bytes_.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
      bytes_[2 * i] = uint8_t(uint16_t(samples[i]) & 0xff);
      bytes_[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
    }
    if (std::fseek(file_.get(), 0, SEEK_END) != 0 || std::fwrite(bytes_.data(), 1, bytes_.size(), file_.get()) != bytes_.size())
      return fail();
    dataBytes_ += bytes_.size();
    // The sizes are kept right after every write: the file is whole even if
    // the process ends without closing the output.
    writeHeader();
    if (std::ferror(file_.get())) fail();
  }
  void writeHeader() {
    std::FILE* f = file_.get();
    if (!f) return;
    const uint32_t data = dataBytes_ > 0xffffffffull - 36 ? 0xffffffffu - 36 : uint32_t(dataBytes_);
    std::fseek(f, 0, SEEK_SET);
    std::fwrite("RIFF", 1, 4, f);
    putLe(f, 36 + data, 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    putLe(f, 16, 4);
    putLe(f, 1, 2);  // PCM
    putLe(f, uint32_t(channels_), 2);
    putLe(f, uint32_t(rate_), 4);
    putLe(f, uint32_t(rate_) * uint32_t(channels_) * 2, 4);
    putLe(f, uint32_t(channels_) * 2, 2);
    putLe(f, 16, 2);
    std::fwrite("data", 1, 4, f);
    putLe(f, data, 4);
    std::fflush(f);
  }

 private:
  void fail() {
    vz::log("[audio] cannot write %s: %s", path_.c_str(), std::strerror(errno));
    file_.reset();
  }
  FilePtr file_;
  std::string path_;
  int rate_ = 48000, channels_ = 2;
  uint64_t dataBytes_ = 0;
  std::vector<uint8_t> bytes_;
};

// The file is made when the device starts (the first open).
class WavDevice : public Device {
 public:
  explicit WavDevice(std::filesystem::path folder) : folder_(std::move(folder)) {}
  bool start(Render render, int* rate, int* channels) override {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string path = (folder_ / "sound.wav").string();
    FilePtr file(std::fopen(path.c_str(), "w+b"));
    if (!file) {
      vz::log("[audio] cannot create %s: %s", path.c_str(), std::strerror(errno));
      return false;
    }
    file_ = std::make_shared<WavFile>(std::move(file), path);
    std::shared_ptr<WavFile> out = file_;
    timed_ = makeTimedDevice([out](const int16_t* s, size_t n, int r, int c) { out->write(s, n, r, c); }, true);
    return timed_->start(std::move(render), rate, channels);
  }
  double latency() const override { return timed_ ? timed_->latency() : 0; }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<WavFile> file_;
  std::unique_ptr<Device> timed_;
};

}  // namespace

std::unique_ptr<Output> makeWavOutput(const std::filesystem::path& folder) {
  return std::make_unique<Mixer>(std::make_unique<WavDevice>(folder));
}

}  // namespace vz::audio
