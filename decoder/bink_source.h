// Where a handle's frame data comes from: a memory image used in place, or a
// file streamed through a read-ahead buffer that the process-wide thread
// "Bink IO" keeps filled in 128 KiB blocks.
//
// Thread: acquire/release/reposition are called by whichever thread decodes
// the handle's frame (never two at once); the IO thread only fills.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoder/bink_file.h"
#include "platform/api.h"

namespace vz::bink {

inline constexpr size_t kReadBlock = 128 * 1024;
inline constexpr size_t kMinReadAhead = 266240;

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The bytes of frame n, valid until release(). False when they cannot be
  // had (a short read; the source then stays failed).
  virtual bool acquire(uint32_t n, const uint8_t** data, size_t* size) = 0;
  virtual void release(uint32_t n) = 0;
  // The next frame wanted is n (after a seek): data before it may go.
  virtual void reposition(uint32_t n) = 0;
  virtual bool failed() const = 0;
  virtual size_t bufferBytes() const = 0;  // read-ahead buffer size, 0 in memory
  virtual size_t highestUsed() const = 0;
};

// Frames in place in `image` (not owned, or owned through `keep`).
std::unique_ptr<FrameSource> makeMemorySource(const FileInfo& info, const uint8_t* image,
                                              std::vector<uint8_t> keep = {});

// The read-ahead buffer for a streamed file of `info` (at least 266,240 bytes
// and the largest second of frame data).
VZ_API size_t readAheadSize(const FileInfo& info);

// Streams frames from `fd` (taken over and closed by the source). Registers
// with the "Bink IO" thread, starting it when needed; `keepThread` leaves the
// thread running after the last streamed source goes.
std::unique_ptr<FrameSource> makeStreamSource(const FileInfo& info, int fd, bool keepThread);

// Whether the "Bink IO" thread is running (for tests).
bool ioThreadRunning();

}  // namespace vz::bink
