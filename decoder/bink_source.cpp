#include "decoder/bink_source.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "decoder/bink_threads.h"
#include "platform/log.h"
#include "platform/thread_annotations.h"

namespace vz::bink {
namespace {

// A file cut short stops at its first frame that is not whole, as a streamed
// file does at a short read.
void logPastTheEnd(uint32_t n) {
  vz::log("[Bink Cpp] frame %u lies past the end of the file; decoding stops", n);
}

class MemorySource : public FrameSource {
 public:
  MemorySource(const FileInfo& info, const uint8_t* image, std::vector<uint8_t> keep)
      : info_(info), keep_(std::move(keep)), image_(keep_.empty() ? image : keep_.data()) {}
  bool acquire(uint32_t n, const uint8_t** data, size_t* size) override {
    if (failed_) return false;
    if (n > info_.wholeFrames) {
      failed_ = true;
      logPastTheEnd(n);
      return false;
    }
    *data = image_ + info_.frameStart(n);
    *size = info_.frameEnd(n) - info_.frameStart(n);
    return true;
  }
  void release(uint32_t) override {}
  void reposition(uint32_t) override {}
  bool failed() const override { return failed_; }
  size_t bufferBytes() const override { return 0; }
  size_t highestUsed() const override { return 0; }

 private:
  const FileInfo& info_;
  std::vector<uint8_t> keep_;
  const uint8_t* image_;
  // Set and read by the one thread decoding at a time; the controller reads
  // it after the decode has finished.
  std::atomic<bool> failed_{false};
};

// The ring of one streamed file. Bytes [base, fill) of the file are in the
// ring at offset % capacity; the reader writes only past fill, the decoder
// reads only below it.
class Stream {
 public:
  Stream(int fd, size_t capacity, uint64_t start, uint64_t end)
      : fd_(fd), ring_(capacity), base_(start), fill_(start), end_(end) {}
  ~Stream() { ::close(fd_); }

  bool wantsRead() const {
    vz::MutexLock lock(mutex_);
    return wantsReadLocked();
  }

  // Reads up to one block into the free part of the ring. False when there
  // was nothing to read or the read came back short.
  bool readOne() {
    vz::MutexLock io(ioMutex_);
    uint64_t at, len;
    {
      vz::MutexLock lock(mutex_);
      if (failed_ || fill_ >= end_) return false;
      at = fill_;
      len = std::min<uint64_t>({kReadBlock, end_ - fill_, ring_.size() - (fill_ - base_)});
    }
    if (len == 0) return false;
    const size_t pos = at % ring_.size();
    const size_t first = std::min<size_t>(len, ring_.size() - pos);
    bool ok = readFully(ring_.data() + pos, first, at) && (first == len || readFully(ring_.data(), len - first, at + first));
    vz::MutexLock lock(mutex_);
    if (!ok) {
      failed_ = true;
      vz::log("[Bink Cpp] read of %llu bytes at %llu came back short; decoding stops",
              static_cast<unsigned long long>(len), static_cast<unsigned long long>(at));
      return false;
    }
    fill_ = at + len;
    highest_ = std::max<size_t>(highest_, fill_ - base_);
    return true;
  }

  void reposition(uint64_t start) {
    vz::MutexLock io(ioMutex_);
    vz::MutexLock lock(mutex_);
    base_ = fill_ = start;
  }

  bool acquire(uint64_t s, uint64_t e, const uint8_t** data, size_t* size) {
    bool moved;
    {
      vz::MutexLock lock(mutex_);
      if (failed_) return false;
      moved = s < base_ || s > fill_;
      if (!moved) base_ = s;
    }
    if (moved) reposition(s);
    for (;;) {
      {
        vz::MutexLock lock(mutex_);
        if (fill_ >= e) break;
        if (failed_) return false;
      }
      // Not yet in the buffer: read it here rather than wait for the thread.
      if (!readOne()) {
        vz::MutexLock lock(mutex_);
        if (failed_) return false;
      }
    }
    const size_t len = e - s;
    const size_t pos = s % ring_.size();
    if (pos + len <= ring_.size()) {
      *data = ring_.data() + pos;
    } else {
      scratch_.resize(len);
      const size_t first = ring_.size() - pos;
      std::memcpy(scratch_.data(), ring_.data() + pos, first);
      std::memcpy(scratch_.data() + first, ring_.data(), len - first);
      *data = scratch_.data();
    }
    *size = len;
    return true;
  }

  // True when the freed room now takes a whole block (or the rest of the file).
  bool release(uint64_t e) {
    vz::MutexLock lock(mutex_);
    if (e > base_ && e <= fill_) base_ = e;
    return wantsReadLocked();
  }

  bool failed() const {
    vz::MutexLock lock(mutex_);
    return failed_;
  }
  void fail() {
    vz::MutexLock lock(mutex_);
    failed_ = true;
  }
  size_t capacity() const { return ring_.size(); }
  size_t highest() const {
    vz::MutexLock lock(mutex_);
    return highest_;
  }

 private:
  bool wantsReadLocked() const REQUIRES(mutex_) {
    if (failed_ || fill_ >= end_) return false;
    const uint64_t room = ring_.size() - (fill_ - base_);
    return room >= std::min<uint64_t>(kReadBlock, end_ - fill_);
  }

  bool readFully(uint8_t* dst, size_t len, uint64_t at) {
    while (len > 0) {
      ssize_t got = ::pread(fd_, dst, len, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      dst += got;
      len -= static_cast<size_t>(got);
      at += static_cast<uint64_t>(got);
    }
    return true;
  }

  const int fd_;
  std::vector<uint8_t> ring_;
  std::vector<uint8_t> scratch_;  // a frame that wraps round the ring's end
  vz::Mutex ioMutex_;            // one read at a time
  mutable vz::Mutex mutex_;
  uint64_t base_ GUARDED_BY(mutex_), fill_ GUARDED_BY(mutex_);
  const uint64_t end_;
  bool failed_ GUARDED_BY(mutex_) = false;
  size_t highest_ GUARDED_BY(mutex_) = 0;
};

// The process-wide "Bink IO" thread and the streams it fills.
struct IoThread {
  vz::Mutex mutex;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Stream>> streams GUARDED_BY(mutex);
  NamedThread thread;
  bool stop GUARDED_BY(mutex) = false;
  size_t next GUARDED_BY(mutex) = 0;

  void run() {
    vz::MutexLock lock(mutex);
    while (!stop) {
      std::shared_ptr<Stream> pick;
      for (size_t i = 0; i < streams.size() && !pick; ++i) {
        auto& s = streams[(next + i) % streams.size()];
        if (s->wantsRead()) {
          pick = s;
          next = (next + i + 1) % streams.size();
        }
      }
      if (!pick) {
        cv.wait(lock.native());
        continue;
      }
      lock.unlock();
      pick->readOne();
      pick.reset();
      lock.lock();
    }
  }

  void wake() {
    { vz::MutexLock lock(mutex); }
    cv.notify_all();
  }
};

vz::Mutex g_ioOwner;  // starts and stops the thread

IoThread& io() {
  static IoThread* t = new IoThread;  // outlives static destruction
  return *t;
}

void registerStream(std::shared_ptr<Stream> s) {
  vz::MutexLock owner(g_ioOwner);
  IoThread& t = io();
  {
    vz::MutexLock lock(t.mutex);
    t.streams.push_back(std::move(s));
    t.stop = false;
  }
  if (!t.thread.running()) {
    if (!t.thread.start("Bink IO", stackSize(32 * 1024), 1, [&t] { t.run(); }))
      vz::log("[Bink Cpp] no read-ahead thread; frames are read when decoded");
  }
  t.cv.notify_all();
}

void unregisterStream(const std::shared_ptr<Stream>& s, bool keepThread) {
  vz::MutexLock owner(g_ioOwner);
  IoThread& t = io();
  bool last;
  {
    vz::MutexLock lock(t.mutex);
    t.streams.erase(std::remove(t.streams.begin(), t.streams.end(), s), t.streams.end());
    last = t.streams.empty();
    if (last && !keepThread) t.stop = true;
  }
  t.cv.notify_all();
  if (last && !keepThread) t.thread.join();
}

class StreamSource : public FrameSource {
 public:
  StreamSource(const FileInfo& info, int fd, bool keepThread)
      : info_(info),
        keep_(keepThread),
        // Only the whole frames are read: a read past the file's end would
        // stop the stream before they are played.
        stream_(std::make_shared<Stream>(fd, readAheadSize(info), info.frameStart(1), info.frameEnd(info.wholeFrames))) {
    registerStream(stream_);
  }
  ~StreamSource() override { unregisterStream(stream_, keep_); }

  bool acquire(uint32_t n, const uint8_t** data, size_t* size) override {
    if (n > info_.wholeFrames && !stream_->failed()) {
      stream_->fail();
      logPastTheEnd(n);
    }
    return stream_->acquire(info_.frameStart(n), info_.frameEnd(n), data, size);
  }
  void release(uint32_t n) override {
    // Most frames free less than a block: the reader has nothing to do yet,
    // and waking it would cost a system call per frame.
    if (stream_->release(info_.frameEnd(n))) io().wake();
  }
  void reposition(uint32_t n) override {
    stream_->reposition(info_.frameStart(n));
    io().wake();
  }
  bool failed() const override { return stream_->failed(); }
  size_t bufferBytes() const override { return stream_->capacity(); }
  size_t highestUsed() const override { return stream_->highest(); }

 private:
  const FileInfo& info_;
  const bool keep_;
  std::shared_ptr<Stream> stream_;
};

}  // namespace

std::unique_ptr<FrameSource> makeMemorySource(const FileInfo& info, const uint8_t* image, std::vector<uint8_t> keep) {
  return std::make_unique<MemorySource>(info, image, std::move(keep));
}

size_t readAheadSize(const FileInfo& info) {
  uint64_t s = std::max<uint64_t>({kMinReadAhead, info.largestWindow, info.largestFrameActual});
  return static_cast<size_t>(s);
}

std::unique_ptr<FrameSource> makeStreamSource(const FileInfo& info, int fd, bool keepThread) {
  return std::make_unique<StreamSource>(info, fd, keepThread);
}

bool ioThreadRunning() {
  vz::MutexLock owner(g_ioOwner);
  return io().thread.running();
}

}  // namespace vz::bink
