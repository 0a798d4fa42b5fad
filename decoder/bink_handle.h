// The handle behind BINK (internal to the decoder).
//
// Thread: the public fields, the plane bookkeeping and the positioning are
// touched by the controller's thread only. A decode in flight runs
// decodeFrame() on a decode thread and reports through `mutex`/`done`; the
// controller completes it in Wait_Bink_decode.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "decoder/bink.h"
#include "decoder/bink_codec.h"
#include "decoder/bink_file.h"
#include "decoder/bink_sound.h"
#include "decoder/bink_source.h"
#include "decoder/bink_tap.h"
#include "platform/audio/sync.h"
#include "platform/thread_annotations.h"

struct BinkInternal {
  using Clock = std::chrono::steady_clock;
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  // The published sync source reads the sound: it goes first.
  ~BinkInternal() {
    if (syncId) vz::audio::withdrawSync(syncId);
  }

  BINK pub{};
  vz::bink::FileInfo info;
  uint32_t openFlags = 0;
  Clock::time_point openedAt;

  // Plane memory outlives the codecs below (declared first, destroyed last):
  // libavcodec keeps a reference to the newest picture.
  std::unique_ptr<uint8_t, FreeDeleter> planeMemory[2][4];
  BINKFRAMEBUFFERS own{};               // the decoder's description of its planes
  BINKFRAMEBUFFERS* registered = nullptr;
  int entryOfSet[2] = {0, 1};           // registered record's entry for each set
  int front = 0;                        // set holding the newest picture

  std::unique_ptr<vz::bink::FrameSource> source;
  vz::bink::VideoCodec video;
  vz::bink::AudioCodec audio;
  std::shared_ptr<vz::bink::SoundChannel> sound;
  int track = -1;
  vz::bink::SoundTap tap;
  std::vector<int16_t> samples;         // scratch of the decoding thread
  std::vector<vz::bink::Bytes> packets; // scratch of the decoding thread

  // Decode in flight.
  vz::Mutex mutex;
  std::condition_variable cv;
  bool pending = false;
  std::atomic<bool> done{false};  // set under `mutex`
  bool jobFlipped GUARDED_BY(mutex) = false;
  uint32_t jobFrame = 0;
  bool pictureOn = true;

  // Frames decoded since the open, the one of the newest picture, and the
  // published sync source (0: none): the sound's timeline for the host's pacing.
  uint64_t decodeSeq = 0;          // the decoding thread, one decode at a time
  uint64_t lastSeq = 0;            // the decode just finished (read after its wait)
  std::atomic<uint64_t> shownSeq{0};
  std::atomic<bool> shownAny{false};
  uint64_t syncId = 0;

  // Playback clock: armed by the first frame finished after a reset.
  bool clockArmed = false;
  Clock::time_point clockStart;
  uint32_t finishedSinceReset = 0;

  // Statistics (summary).
  // Written by the decoding thread, read by the summary at any time.
  uint32_t openMs = 0;
  uint32_t playedFrames = 0;
  uint32_t restarts = 0;
  std::atomic<uint64_t> videoUs{0}, audioUs{0}, readUs{0};
  std::atomic<uint32_t> slowestUs{0}, slowest2Us{0}, slowestFrame{0}, slowest2Frame{0};

  // Decodes frame n (its sound packet, and its picture into the set that
  // `front` does not name when `picture`). True when a new picture is there.
  // Any thread, one at a time.
  bool decodeFrame(uint32_t n, bool picture);
  // Finishes a decode (controller's thread): flips FrameNum when `flipped`.
  void complete(uint32_t n, bool flipped);
  int backSet() const { return own.TotalFrames == 1 ? 0 : 1 - front; }
  void resetClock() {
    clockArmed = false;
    finishedSinceReset = 0;
  }
};
