// Decoding, waiting, advancing and seeking.
#include <algorithm>
#include <new>

#include "decoder/bink_handle.h"
#include "decoder/bink_threads.h"
#include "platform/log.h"
#include "platform/thread_annotations.h"

using namespace vz::bink;

namespace {

// How far the pictures may lag before checkSound restarts the sound; nearly 22 frames at 30 fps.
constexpr int64_t kLateMs = 725;

uint64_t usSince(BinkInternal::Clock::time_point t) {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(BinkInternal::Clock::now() - t).count());
}

}  // namespace

bool BinkInternal::decodeFrame(uint32_t n, bool picture) {
  const auto start = Clock::now();
  // Counts decodes, not frame numbers, so it keeps rising through loops and seeks. Sound and
  // picture of one call share the number, which puts both on one timeline.
  const uint64_t seq = decodeSeq++;
  lastSeq = seq;
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool acquired = false;
  bool flipped = false;
  try {
    // A frame that wraps round a streamed file's ring is copied out: that may allocate.
    acquired = source->acquire(n, &data, &size);
    if (!acquired) return false;
    readUs += usSince(start);
    Bytes videoPacket;
    const bool intact = splitFrame(info, data, size, &packets, &videoPacket);
    // Sound is handled before the picture and does not depend on it, so a picture that fails to
    // decode or is switched off still has its sound played.
    if (intact && track >= 0 && (sound || tap)) {
      const Bytes& pkt = packets[size_t(track)];
      if (pkt.size >= 4) {
        const auto a0 = Clock::now();
        samples.clear();
        if (!audio.decode(pkt.data, pkt.size, samples)) vz::log("[Bink Cpp] frame %u: sound packet does not decode", n);
        if (!samples.empty()) {
          if (sound) sound->push(seq, samples.data(), samples.size());
          if (tap) tap(samples.data(), samples.size(), audio.rate(), audio.channels());
        }
        audioUs += usSince(a0);
      }
    }
    if (!intact) {
      vz::log("[Bink Cpp] frame %u: sound packets run past the frame; keeping the last picture", n);
    } else if (picture) {
      const auto v0 = Clock::now();
      // The set on show is left alone while this one is written. front changes only in complete(),
      // on the controller's thread.
      flipped = video.decode(videoPacket.data, videoPacket.size, own.Frames[backSet()]);
      const uint64_t us = usSince(v0);
      videoUs += us;
      if (!flipped) vz::log("[Bink Cpp] frame %u does not decode; keeping the last picture", n);
      // Keeps the two longest times. With 9000 and 7000 on record, 12000 moves 9000 into second
      // place, while 8000 would only replace the 7000.
      if (us > slowestUs) {
        slowest2Us = slowestUs.load();
        slowest2Frame = slowestFrame.load();
        slowestUs = uint32_t(us);
        slowestFrame = n;
      } else if (us > slowest2Us) {
        slowest2Us = uint32_t(us);
        slowest2Frame = n;
      }
    }
  } catch (const std::bad_alloc&) {
    vz::log("[Bink Cpp] frame %u: out of memory", n);
    flipped = false;
  }
  // Outside the try block, so an acquired frame is given back even when memory ran out halfway.
  if (acquired) source->release(n);
  return flipped;
}

void BinkInternal::complete(uint32_t n, bool flipped) {
  // LastFrameNum stays as it was, and ReadError then makes the decode, advance and seek calls
  // return without effect.
  if (source->failed()) {
    pub.ReadError = 1;
    return;
  }
  if (flipped) {
    // The number is stored before the flag, so a reader that sees shownAny set also finds a valid
    // shownSeq.
    shownSeq.store(lastSeq);
    shownAny.store(true);
    front = backSet();
    own.FrameNum = uint32_t(front);
    if (registered) registered->FrameNum = uint32_t(entryOfSet[front]);
  }
  // Set even when no new picture came out: the frame counts as done and is not tried again.
  pub.LastFrameNum = n;
  ++playedFrames;
  if (!clockArmed) {
    clockArmed = true;
    clockStart = Clock::now();
    finishedSinceReset = 0;
  } else {
    ++finishedSinceReset;
  }
}

namespace {

// The old number goes into LastFrameNum, which normally marks the new frame as undecoded. When a
// one-frame file wraps from 1 to 1 both are equal, so its picture is not decoded again.
void positionAt(BinkInternal& h, uint32_t frame) {
  h.pub.LastFrameNum = h.pub.FrameNum;
  h.pub.FrameNum = frame;
}

void decodeHere(BinkInternal& h) {
  const uint32_t n = h.pub.FrameNum;
  const bool flipped = h.decodeFrame(n, h.pictureOn);
  h.complete(n, flipped);
}

// The restart rule: the sound has run dry or the pictures lag real time.
void checkSound(BinkInternal& h) {
  if (!h.sound) return;
  const FileInfo& f = h.info;
  // Three quarters of a second in frames, rounded down: 22 at 30 fps. In a file of 300 frames,
  // running dry is then ignored on frame 1 and from frame 279 on. The lag tests below apply to
  // those frames too.
  const int64_t tail = int64_t((3ull * f.rateNum) / (4ull * f.rateDen));
  const int64_t cur = h.pub.FrameNum;
  const bool exempt = cur == 1 || cur > int64_t(f.frameCount) - tail;
  bool restart = !exempt && h.sound->dry();
  // Where the output keeps time, real time is the sound heard: the host
  // paces the pictures to it, so only pictures that fell behind it count.
  const double fps = double(f.rateNum) / double(f.rateDen ? f.rateDen : 1);
  const std::optional<double> heard = h.sound->heardAt(fps);
  if (!restart && heard && h.shownAny.load()) {
    // With sound heard at 5.0 s and shownSeq 120 at 30 fps, the picture stands at 4.0 s. The lag
    // of 1000 ms calls for a restart.
    restart = (*heard - double(h.shownSeq.load()) / fps) * 1000 > double(kLateMs);
  } else if (!restart && h.clockArmed) {
    const int64_t elapsedMs = int64_t(usSince(h.clockStart) / 1000);
    // The frame that armed the clock is not counted, so 30 further frames at 30 fps are due after
    // 1000 ms. Finishing them after 1800 ms is 800 ms late and restarts the sound.
    const int64_t dueMs = int64_t(uint64_t(h.finishedSinceReset) * 1000 * f.rateDen / f.rateNum);
    restart = elapsedMs - dueMs > kLateMs;
  }
  if (restart) {
    h.sound->restart();
    ++h.restarts;
    h.resetClock();
  }
}

}  // namespace

extern "C" {

int32_t Decode_Bink_frame_async(BINK* bink, int32_t first_thread, int32_t last_thread) {
  if (!bink) return 0;
  BinkInternal* h = bink->internal;
  if (h->pending || bink->ReadError || bink->FrameNum == bink->LastFrameNum) return 0;
  if (!decodeThreadStarted(first_thread)) {
    vz::log("[Bink Cpp] Decode_Bink_frame_async: decode thread %d is not started", first_thread);
    return 0;
  }
  const uint32_t n = bink->FrameNum;
  const bool picture = h->pictureOn;
  {
    vz::MutexLock lock(h->mutex);
    // Set before posting, because the job may finish before postDecodeJob returns.
    h->pending = true;
    h->done = false;
    h->jobFrame = n;
  }
  bool posted = false;
  try {
    posted = postDecodeJob(first_thread, [h, n, picture] {
      const bool flipped = h->decodeFrame(n, picture);
      vz::MutexLock lock(h->mutex);
      h->jobFlipped = flipped;
      // Notifying under the mutex matters: Close_Bink_video cannot leave its wait and delete the
      // handle until this lock is released.
      h->done = true;
      h->cv.notify_all();
    });
  } catch (const std::bad_alloc&) {
    vz::log("[Bink Cpp] Decode_Bink_frame_async: out of memory");
  }
  if (!posted) {
    vz::MutexLock lock(h->mutex);
    // Undone, or Wait_Bink_decode and Close_Bink_video would wait for a job that never runs.
    h->pending = false;
    return 0;
  }
  return 1;
}

// Returns 1 when nothing is pending. A negative timeout waits without limit, 0 only polls, and a
// positive one is rounded up to whole milliseconds, 1500 us becoming 2 ms. After a 0 the decode
// stays pending and the call must be repeated.
int32_t Wait_Bink_decode(BINK* bink, int32_t timeout_us) {
  if (!bink) return 1;
  BinkInternal* h = bink->internal;
  uint32_t frame;
  bool flipped;
  if (!h->pending) return 1;
  using Clock = BinkInternal::Clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds((int64_t(timeout_us) + 999) / 1000);
  // The caller sleeps until the decode thread wakes it: a spin would burn a
  // core for every frame a paced player waits on, and the wake-up costs less
  // than a frame's decode.
  {
    vz::MutexLock lock(h->mutex);
    auto ready = [h] { return h->done.load(); };
    if (timeout_us < 0) {
      h->cv.wait(lock.native(), ready);
    } else if (timeout_us > 0) {
      h->cv.wait_until(lock.native(), deadline, ready);
    }
    if (!h->done) return 0;
    h->pending = false;
    frame = h->jobFrame;
    flipped = h->jobFlipped;
  }
  h->complete(frame, flipped);
  return 1;
}

void Advance_Bink_frame(BINK* bink) {
  if (!bink) return;
  BinkInternal* h = bink->internal;
  if (h->pending || bink->ReadError) return;
  // Runs before the position moves, so it judges the frame just played. Nothing is decoded here;
  // past the last frame, play continues at frame 1.
  checkSound(*h);
  positionAt(*h, bink->FrameNum >= bink->Frames ? 1 : bink->FrameNum + 1);
}

void Seek_Bink_frame(BINK* bink, uint32_t frame, int32_t seek_flags) {
  if (!bink) return;
  BinkInternal* h = bink->internal;
  if (h->pending || bink->ReadError) return;
  const FileInfo& f = h->info;
  const uint32_t target = std::clamp<uint32_t>(frame, 1, f.frameCount);
  if (target == bink->FrameNum) return;

  const uint32_t key = (seek_flags & 1) ? target : f.keyFrameAtOrBefore(target);
  uint32_t start = target;
  if (h->sound && !(seek_flags & 2)) {
    const uint64_t lead = (uint64_t(f.rateNum) + f.rateDen - 1) / f.rateDen;  // one second of frames
    start = target > lead ? uint32_t(target - lead) : 1;
  }
  // Decoding has to begin at the key frame or earlier. For target 100 with a lead of 30, key 90
  // gives start 70, with pictures off until 90; key 40 pulls the start back from 70 to 40.
  if (start >= key) start = key;

  // Old sound goes; the lead-in feeds the new.
  h->audio.flush();
  if (h->sound) {
    h->sound->pause();
    h->sound->restart();
  }
  // A position already between start and target is kept, and the frames from there are decoded
  // forward.
  const bool reposition = target < bink->FrameNum || bink->FrameNum < start;
  if (reposition) {
    positionAt(*h, start);
    h->source->reposition(start);
    h->pictureOn = start >= key;
  }
  if (!(reposition && start == target)) {
    // A current frame not yet decoded is finished before moving on. The target itself is left
    // undecoded for the caller's next decode call.
    if (bink->FrameNum != bink->LastFrameNum) decodeHere(*h);
    while (bink->FrameNum != target && !bink->ReadError) {
      positionAt(*h, bink->FrameNum + 1);
      if (bink->FrameNum == key) h->pictureOn = true;
      if (bink->FrameNum != target) decodeHere(*h);
    }
  }
  // Restored here because a read error can end the loop before the key frame is reached.
  h->pictureOn = true;
  h->resetClock();
  if (h->sound) h->sound->resume();
}

}  // extern "C"
