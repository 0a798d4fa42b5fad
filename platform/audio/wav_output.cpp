// The disk backend: every stream is written to a 16-bit PCM WAV file as its
// samples are queued, so a headless run leaves the sound it made.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/audio/audio_output.h"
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

class WavStream : public Stream {
 public:
  WavStream(FilePtr file, std::string path, int rate, int channels)
      : file_(std::move(file)), path_(std::move(path)), rate_(rate), channels_(channels) {
    writeHeader();
  }
  int rate() const override { return rate_; }
  int channels() const override { return channels_; }
  bool queue(const int16_t* samples, size_t count) override {
    if (!file_) return false;
    if (std::fseek(file_.get(), 0, SEEK_END) != 0) return fail();
    for (size_t i = 0; i < count; ++i) putLe(file_.get(), uint16_t(samples[i]), 2);
    dataBytes_ += uint64_t(count) * 2;
    // The sizes are kept right after every write: the file is whole even if
    // the process ends without closing the stream.
    writeHeader();
    return std::ferror(file_.get()) ? fail() : true;
  }
  size_t queued() const override { return 0; }  // written at once
  void pause() override {}
  void resume() override {}
  void clear() override {}  // what is written stays

 private:
  void writeHeader() {
    std::FILE* f = file_.get();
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
  bool fail() {
    vz::log("[audio] cannot write %s: %s", path_.c_str(), std::strerror(errno));
    file_.reset();
    return false;
  }

  FilePtr file_;
  std::string path_;
  int rate_, channels_;
  uint64_t dataBytes_ = 0;
};

class WavOutput : public Output {
 public:
  explicit WavOutput(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::unique_ptr<Stream> open(int rate, int channels) override {
    if (rate <= 0 || channels < 1 || channels > 8) {
      vz::log("[audio] cannot open %d Hz, %d channels", rate, channels);
      return nullptr;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const std::string path = (folder_ / ("sound_" + std::to_string(next()) + ".wav")).string();
    FilePtr file(std::fopen(path.c_str(), "w+b"));
    if (!file) {
      vz::log("[audio] cannot create %s: %s", path.c_str(), std::strerror(errno));
      return nullptr;
    }
    return std::make_unique<WavStream>(std::move(file), path, rate, channels);
  }

 private:
  int next() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ++opened_;
  }
  std::filesystem::path folder_;
  std::mutex mutex_;
  int opened_ = 0;
};

}  // namespace

std::unique_ptr<Output> makeWavOutput(const std::filesystem::path& folder) {
  return std::make_unique<WavOutput>(folder);
}

}  // namespace vz::audio
