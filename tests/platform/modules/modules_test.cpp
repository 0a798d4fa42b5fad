// The backend modules (platform/module.h) in a process that links the
// services' libraries only: nothing heavy is mapped until a backend is first
// used, and that first use loads its module and works.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/media/sound_file.h"
#include "platform/module.h"
#include "platform/odr/pack.h"
#include "platform/recorder/mp4_writer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Whether a library whose file name contains `part` is mapped in this process.
bool mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    size_t slash = line.rfind('/');
    if (slash != std::string::npos && line.find(part, slash) != std::string::npos) return true;
  }
  return false;
}

// A 16-bit mono WAV of `frames` samples of a square wave.
void writeWav(const fs::path& path, int rate, int frames) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) pcm[size_t(i)] = (i / 50) % 2 ? 8000 : -8000;
  auto le32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
  auto le16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream o(path, std::ios::binary);
  const uint32_t bytes = uint32_t(pcm.size() * 2);
  o.write("RIFF", 4), le32(o, 36 + bytes), o.write("WAVEfmt ", 8), le32(o, 16);
  le16(o, 1), le16(o, 1), le32(o, uint32_t(rate)), le32(o, uint32_t(rate) * 2), le16(o, 2), le16(o, 16);
  o.write("data", 4), le32(o, bytes);
  o.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(bytes));
}

// One test, in order: the process starts without the heavy libraries, and
// each first use brings in its module (and only then its libraries).
TEST(BackendModules, NothingHeavyIsLoadedBeforeTheFirstUseAndEachFirstUseLoadsAndWorks) {
  for (const char* lib : {"libavformat", "libcurl", "libcrypto", "libvzmedia_ffmpeg", "libvzrecorder_ffmpeg",
                          "libvzodr_http"})
    EXPECT_FALSE(mapped(lib)) << lib << " is loaded before anything used it";

  vz::test::TempDir dir;
  // A sound file: the media module, libavformat with it.
  writeWav(dir.path() / "tone.wav", 22050, 4410);
  std::optional<vz::media::PcmSound> sound = vz::media::decodeSoundFile((dir.path() / "tone.wav").string());
  ASSERT_TRUE(sound);
  EXPECT_EQ(sound->sampleRate, 22050);
  EXPECT_EQ(sound->channels, 1);
  EXPECT_EQ(sound->frames(), 4410u);
  EXPECT_TRUE(mapped("libvzmedia_ffmpeg.so"));
  EXPECT_TRUE(mapped("libavformat"));
  EXPECT_FALSE(mapped("libcurl"));

  // A recording's writer: the recorder module.
  std::string error;
  std::unique_ptr<vz::recorder::Mp4Writer> writer =
      vz::recorder::Mp4Writer::open(dir.path() / "clip.mp4", 64, 48, false, &error);
  ASSERT_TRUE(writer) << error;
  std::vector<uint8_t> rgba(64 * 48 * 4, 200);
  EXPECT_TRUE(writer->writePicture(rgba.data(), 64 * 4, 0));
  EXPECT_TRUE(writer->finish()) << writer->errorText();
  EXPECT_GT(fs::file_size(dir.path() / "clip.mp4"), 0u);
  EXPECT_TRUE(mapped("libvzrecorder_ffmpeg.so"));
  EXPECT_FALSE(mapped("libcurl"));

  // A checksum: the chapter module, with libcurl and libcrypto.
  vz::odr::Sha256 hash;
  ASSERT_TRUE(hash.valid());
  hash.update("abc", 3);
  EXPECT_EQ(hash.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(mapped("libvzodr_http.so"));
  EXPECT_TRUE(mapped("libcurl"));
  EXPECT_TRUE(mapped("libcrypto"));
}

TEST(BackendModules, AModuleThatIsNotThereIsOneLogLineAndNull) {
  vz::LogCapture log;
  EXPECT_EQ(vz::Module::load("libvz_no_such_module.so", "factory", reinterpret_cast<const void*>(&mapped)), nullptr);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.containsPrefix("[module] cannot load ")) << (log.lines().empty() ? "" : log.lines()[0]);
  // A module without the factory asked for: the line names both.
  EXPECT_EQ(vz::Module::load("libvzrecorder_ffmpeg.so", "no_such_factory", reinterpret_cast<const void*>(&mapped)),
            nullptr);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[1].find("libvzrecorder_ffmpeg.so"), std::string::npos) << log.lines()[1];
  EXPECT_NE(log.lines()[1].find("no_such_factory"), std::string::npos) << log.lines()[1];
}

}  // namespace
