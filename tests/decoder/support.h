// Shared helpers of the decoder tests: FFmpeg's own demuxer and decoders as
// the reference, the planes of a handle, a recorded sound output. Files,
// fixtures and temporary folders come from tests/support.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/bink.h"
#include "platform/audio/audio_output.h"
#include "tests/support/files.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vz::test {

// Decode thread 0 started, and the sound of every handle sent to a recording
// output instead of the device.
class RecordedSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Start_Bink_decode_thread(0);
    vz::audio::setOutput(recorder_);
  }
  void TearDown() override { vz::audio::setOutput(nullptr); }
  std::shared_ptr<vz::audio::RecordingOutput> recorder_ = std::make_shared<vz::audio::RecordingOutput>();
};

// One decoded frame as planar 4:2:0 cropped to the coded size (Y, Cb, Cr).
using Yuv = std::vector<uint8_t>;

struct Reference {
  std::vector<Yuv> frames;
  std::vector<int16_t> sound;  // track 0 (the first sound stream), interleaved
  // Per frame as libavformat's demuxer splits it: the sound packet of the
  // first track (empty when none) and the video packet.
  std::vector<std::vector<uint8_t>> soundPackets, videoPackets;
};
// Decodes the whole file with libavformat's "bink" demuxer and libavcodec's
// default buffers.
Reference ffmpegDecode(const std::string& path);

// The visible planes of the entry FrameNum names, cropped like Yuv.
Yuv visible(const BINKFRAMEBUFFERS& b, uint32_t width, uint32_t height, int entry = -1);
// The A plane of an entry, cropped to the coded size.
std::vector<uint8_t> visibleAlpha(const BINKFRAMEBUFFERS& b, uint32_t width, uint32_t height, int entry = -1);

// A handle opened, described and registered as the video controller does.
struct Player {
  BINK* bink = nullptr;
  BINKFRAMEBUFFERS buffers{};
  explicit Player(BINK* b);
  ~Player();
  explicit operator bool() const { return bink != nullptr; }
  // Decode, wait without limit; the picture the controller would upload.
  Yuv decodeNext();
  Yuv picture() const;
};

// Every frame of the file through the interface (decode, wait, advance).
std::vector<Yuv> decodeAll(BINK* bink);

// Names of this process's threads.
std::vector<std::string> threadNames();

}  // namespace vz::test
