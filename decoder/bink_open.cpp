// Opening, describing and closing handles.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "decoder/bink_handle.h"
#include "platform/audio/sync.h"
#include "decoder/bink_threads.h"
#include "platform/log.h"
#include "platform/thread_annotations.h"

using namespace vz::bink;

namespace {

// Added to the read-ahead size in openPath: a file that exceeds the read-ahead by no more than
// this is loaded whole instead of streamed.
constexpr uint32_t kSmallFileSlack = 131072;
// The file's own flag bits that flagsWord copies unchanged. Alpha and scaling are left out because
// the caller's open flags have a say in both.
constexpr uint32_t kFlagWordVideoBits = kVideoGrey | kVideoFullRange | kVideoCarriedBits;

// Held while Select_Bink_sound_tracks replaces the list below.
vz::Mutex g_selectMutex;
std::vector<int32_t> g_selectedTracks;

// Rounds up to a multiple of 8: 8 stays 8, 9 becomes 16.
uint32_t round8(uint32_t v) { return (v + 7) & ~7u; }
uint32_t round16(uint32_t v) { return (v + 15) & ~15u; }

// Closes the descriptor on each early return of openPath. After release() the destructor does
// nothing, and closing is up to whoever took the number.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Reads exactly len bytes or fails. Short reads continue where they stopped and an interrupted
// call is repeated; reaching the end of the file early counts as failure, because pread then
// returns 0. The descriptor's own file position does not move.
bool readAt(int fd, void* dst, size_t len, uint64_t at) {
  auto* p = static_cast<uint8_t*>(dst);
  while (len > 0) {
    ssize_t got = ::pread(fd, p, len, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    len -= size_t(got);
    at += uint64_t(got);
  }
  return true;
}

uint8_t* allocPlane(size_t bytes) {
  // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
  // become 128. The memory is given back with std::free, through FreeDeleter.
  size_t n = (bytes + 31) & ~size_t(31);
  return static_cast<uint8_t*>(std::aligned_alloc(32, n));
}

uint32_t flagsWord(const FileInfo& info, uint32_t openFlags, bool allInMemory, bool readWhole) {
  // The scaling bits are cleared so that the mode chosen below lands on zeros. A caller's mode
  // other than 0 replaces the file's; 0 means the file decides. ORing both without clearing would
  // mix them, 1 and 2 giving 3.
  uint32_t w = openFlags & ~kVideoScaleMask;
  w |= info.videoFlags & kFlagWordVideoBits;
  if (!info.hasAlpha()) w &= ~BINK_OPEN_ALPHA;
  uint32_t mode = (openFlags & kVideoScaleMask) ? scalingModeOf(openFlags) : info.scalingMode();
  w |= scalingModeBits(mode);
  if (info.revision() == 'f' || info.revision() == 'g') w |= BINK_FLAG_REVISION_FG;
  if (info.revision() == 'h') w |= BINK_FLAG_REVISION_H;
  if (allInMemory) w |= BINK_FLAG_ALL_IN_MEMORY;
  if (readWhole) w |= BINK_FLAG_READ_WHOLE;
  return w;
}

// On failure the planes allocated so far stay in h.planeMemory and are freed with the handle. A
// file of one frame gets a single set, which is why backSet() answers 0 for it.
bool allocatePlanes(BinkInternal& h, bool alpha) {
  const FileInfo& f = h.info;
  BINKFRAMEBUFFERS& b = h.own;
  b.TotalFrames = f.frameCount == 1 ? 1 : 2;
  b.YABufferWidth = round8(f.width);
  b.YABufferHeight = round8(f.height);
  // The chroma size is halved rounding up, then padded. A width of 1281 gives 641, a buffer width
  // of 648 and, after round16, a pitch of 656; its luma width is 1288.
  b.cRcBBufferWidth = round8((f.width + 1) / 2);
  b.cRcBBufferHeight = round8((f.height + 1) / 2);
  b.FrameNum = 0;
  const uint32_t yPitch = b.YABufferWidth, cPitch = round16(b.cRcBBufferWidth);
  const size_t ySize = size_t(yPitch) * b.YABufferHeight, cSize = size_t(cPitch) * b.cRcBBufferHeight;
  for (int s = 0; s < b.TotalFrames; ++s) {
    BINKFRAMEPLANESET& set = b.Frames[s];
    BINKPLANE* planes[4] = {&set.YPlane, &set.cRPlane, &set.cBPlane, &set.APlane};
    for (int p = 0; p < 4; ++p) {
      const bool luma = p == 0 || p == 3;
      if (p == 3 && !alpha) continue;
      const uint32_t pitch = luma ? yPitch : cPitch;
      const size_t size = luma ? ySize : cSize;
      // Stagger the planes across 4 KiB so that a block and its reference in
      // the other set do not alias in the cache (a large slowdown at 720p).
      const size_t stagger = size_t(4 * s + p) * 544;
      uint8_t* raw = allocPlane(size + planeSlack(pitch) + stagger);
      if (!raw) return false;
      // Ownership stays with the unshifted pointer. Buffer holds the shifted one, which must not
      // be passed to free.
      h.planeMemory[s][p].reset(raw);
      uint8_t* mem = raw + stagger;
      // Black until decoded; a grey-scale file never writes its chroma.
      std::memset(mem, p == 1 || p == 2 ? 128 : (p == 3 ? 255 : 0), size + planeSlack(pitch));
      planes[p]->Buffer = mem;
      planes[p]->Allocate = 1;
      planes[p]->BufferPitch = pitch;
    }
  }
  return true;
}

// No failure in here fails the open. Without a usable track, h.track is -1 and decodeFrame skips
// the sound altogether.
void setupSound(BinkInternal& h) {
  h.track = h.info.trackWithIdZero();
  if (h.track < 0) return;
  const Track& t = h.info.tracks[size_t(h.track)];
  if (!t.playable()) {
    h.track = -1;
    return;
  }
  std::string error;
  if (!h.audio.open(t, h.info.magic, &error)) {
    vz::log("[Bink Cpp] sound track %d plays silently: %s", h.track, error.c_str());
    h.track = -1;
    return;
  }
  h.sound = SoundChannel::open(h.audio.rate(), h.audio.channels(), h.openFlags & BINK_OPEN_KEEP_THREADS);
  // The track stays selected here, so decodeFrame still decodes its sound when a tap is set.
  if (!h.sound) {
    vz::log("[Bink Cpp] the audio output cannot be opened; the video plays silently");
    return;
  }
  // The host paces the pictures to this sound: the picture on screen and the
  // sound heard, both on the timeline of frames decoded since the open.
  const double fps = double(h.info.rateNum) / double(h.info.rateDen ? h.info.rateDen : 1);
  BinkInternal* self = &h;
  // The callback holds a bare pointer to the handle and reads its sound, so it must be withdrawn
  // before either goes away. It gives no point until a first picture has been shown. At 30 fps a
  // shownSeq of 60 is reported as 2.0 seconds.
  h.syncId = vz::audio::publishSync([self, fps]() -> std::optional<vz::audio::SyncPoint> {
    const std::optional<double> heard = self->sound->heardAt(fps);
    if (!heard || !self->shownAny.load()) return std::nullopt;
    return vz::audio::SyncPoint{double(self->shownSeq.load()) / fps, *heard};
  });
}

// Owns the handle until the last line. A return of nullptr destroys it with everything attached so
// far; success gives the caller a pointer to the BINK inside it, and Close_Bink_video deletes the
// whole.
BINK* finishOpen(std::unique_ptr<BinkInternal> h, const char* what, bool allInMemory, bool readWhole) {
  std::string error;
  const FileInfo& f = h->info;
  if (f.wholeFrames < f.frameCount)
    vz::log("[Bink Cpp] Open_Bink_video: %s: the file is cut short inside frame %u: %u of %u frames are whole", what,
            f.wholeFrames + 1, f.wholeFrames, f.frameCount);
  const bool alpha = h->info.hasAlpha() && (h->openFlags & BINK_OPEN_ALPHA);
  // The codec first: it may still refuse the picture, and the planes are large.
  if (!h->video.open(h->info, alpha, &error)) {
    vz::log("[Bink Cpp] Open_Bink_video: %s: %s", what, error.c_str());
    return nullptr;
  }
  if (!allocatePlanes(*h, alpha)) {
    vz::log("[Bink Cpp] Open_Bink_video: %s: out of memory for the planes", what);
    return nullptr;
  }
  setupSound(*h);
  BINK& b = h->pub;
  b.Frames = h->info.frameCount;
  // Different values of FrameNum and LastFrameNum mean that the current frame is still to be
  // decoded. Starting at 1 and 0 lets the first decode call go through.
  b.FrameNum = 1;
  b.LastFrameNum = 0;
  b.FrameRate = h->info.rateNum;
  b.FrameRateDiv = h->info.rateDen;
  b.ReadError = 0;
  b.OpenFlags = flagsWord(h->info, h->openFlags, allInMemory, readWhole);
  // The scaling mode, not the flags word: its bit 29 also marks a file read whole.
  const uint32_t mode = (h->openFlags & kVideoScaleMask) ? scalingModeOf(h->openFlags) : h->info.scalingMode();
  outputSize(mode, h->info.width, h->info.height, &b.Width, &b.Height);
  b.internal = h.get();
  h->openMs = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(BinkInternal::Clock::now() - h->openedAt).count());
  return &h.release()->pub;
}

BINK* openImage(const uint8_t* image, size_t length, uint32_t openFlags) {
  auto h = std::make_unique<BinkInternal>();
  h->openedAt = BinkInternal::Clock::now();
  h->openFlags = openFlags | BINK_OPEN_FROM_MEMORY;
  std::string error;
  auto info = parseImage(image, length, &error);
  // Dropping the record sends a refused picture size down the same error path as a failed parse.
  if (info && !pictureSizeFits(*info, &error)) info.reset();
  if (!info) {
    vz::log("[Bink Cpp] Open_Bink_video: memory image: %s", error.c_str());
    return nullptr;
  }
  h->info = std::move(*info);
  h->source = makeMemorySource(h->info, image);
  return finishOpen(std::move(h), "memory image", true, false);
}

BINK* openPath(const char* path, uint32_t openFlags) {
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    vz::log("[Bink Cpp] Open_Bink_video: %s: cannot be opened: %s", path, std::strerror(errno));
    return nullptr;
  }
  const uint64_t fileSize = uint64_t(st.st_size);
  auto h = std::make_unique<BinkInternal>();
  h->openedAt = BinkInternal::Clock::now();
  h->openFlags = openFlags;
  std::string error;
  uint8_t header[kHeaderSize];
  // A file shorter than the header is passed on as 0 available bytes, so parseHeader words the
  // refusal and the unfilled array is not read.
  const size_t got = fileSize < kHeaderSize ? 0 : kHeaderSize;
  if (got && !readAt(fd.get(), header, kHeaderSize, 0)) {
    vz::log("[Bink Cpp] Open_Bink_video: %s: read error", path);
    return nullptr;
  }
  auto info = parseHeader(header, got, &error);
  if (!info) {
    vz::log("[Bink Cpp] Open_Bink_video: %s: %s", path, error.c_str());
    return nullptr;
  }
  const uint64_t tables = tablesSize(*info);
  std::vector<uint8_t> tableBytes;
  // The size is tested before the buffer is allocated, so a header that claims large tables in a
  // short file costs no memory. A short file and a failed read both leave the vector empty, which
  // parseTables refuses.
  if (fileSize >= kHeaderSize + tables) {
    tableBytes.resize(size_t(tables));
    if (!readAt(fd.get(), tableBytes.data(), tableBytes.size(), kHeaderSize)) tableBytes.clear();
  }
  if (!parseTables(*info, tableBytes.data(), tableBytes.size(), fileSize, &error) || !pictureSizeFits(*info, &error)) {
    vz::log("[Bink Cpp] Open_Bink_video: %s: %s", path, error.c_str());
    return nullptr;
  }
  h->info = std::move(*info);
  // The header has been read by now, so fileSize is at least 44 and the subtraction cannot wrap.
  // With a read-ahead of 1000000 bytes, files up to 1131080 bytes are loaded whole.
  const bool small = fileSize - 8 <= uint64_t(readAheadSize(h->info)) + kSmallFileSlack;
  if (small) {
    std::vector<uint8_t> whole(static_cast<size_t>(fileSize));
    if (!readAt(fd.get(), whole.data(), whole.size(), 0)) {
      vz::log("[Bink Cpp] Open_Bink_video: %s: read error", path);
      return nullptr;
    }
    h->source = makeMemorySource(h->info, nullptr, std::move(whole));
  } else {
    // release() keeps the local Fd from closing the descriptor that the stream source is given. On
    // the other branch the Fd closes it on return.
    h->source = makeStreamSource(h->info, fd.release(), openFlags & BINK_OPEN_KEEP_THREADS);
  }
  return finishOpen(std::move(h), path, small, small);
}

}  // namespace

extern "C" {

int32_t Start_Bink_decode_thread(int32_t thread_num) { return startDecodeThread(thread_num) ? 1 : 0; }

// Replaces the earlier selection rather than adding to it. A null list leaves it empty, and IDs
// after the first 32 are dropped.
void Select_Bink_sound_tracks(uint32_t count, const int32_t* track_ids) {
  vz::MutexLock lock(g_selectMutex);
  g_selectedTracks.clear();
  if (!track_ids) return;
  for (uint32_t i = 0; i < count && i < 32; ++i) g_selectedTracks.push_back(track_ids[i]);
}

BINK* Open_Bink_video(const char* name, uint32_t open_flags) {
  if (!name) return nullptr;
  // Exceptions are turned into nullptr here so that none crosses the C interface.
  try {
    if (open_flags & BINK_OPEN_FROM_MEMORY) {
      // Only the address is known: the header's size field gives the length.
      const auto* p = reinterpret_cast<const uint8_t*>(name);
      uint32_t size;
      // The field counts the bytes after the first 8, so a value of 992 means an image of 1000
      // bytes. memcpy allows an address that is not aligned. The caller must provide that many
      // readable bytes.
      std::memcpy(&size, p + 4, 4);
      return openImage(p, size_t(size) + 8, open_flags);
    }
    return openPath(name, open_flags);
  } catch (const std::bad_alloc&) {
    vz::log("[Bink Cpp] Open_Bink_video: out of memory");
  } catch (...) {
    vz::log("[Bink Cpp] Open_Bink_video: failed");
  }
  return nullptr;
}

BINK* Open_Bink_video_image(const void* image, size_t length, uint32_t open_flags) {
  try {
    // A null image is given length 0, so parseHeader refuses it with its usual message.
    return openImage(static_cast<const uint8_t*>(image), image ? length : 0, open_flags);
  } catch (...) {
    vz::log("[Bink Cpp] Open_Bink_video: memory image: out of memory");
  }
  return nullptr;
}

// FrameNum counts the sets in the handle's own order, whatever order a registered record uses. The
// copied plane pointers still belong to the handle and end with it.
void Get_Bink_buffer_info(BINK* bink, BINKFRAMEBUFFERS* buffers) {
  if (!bink || !buffers) return;
  BinkInternal* h = bink->internal;
  *buffers = h->own;
  buffers->FrameNum = uint32_t(h->front);
}

// The handle keeps the pointer and complete() writes FrameNum through it, so the record must stay
// alive until the handle is closed or another record is registered.
void Register_Bink_buffers(BINK* bink, BINKFRAMEBUFFERS* buffers) {
  if (!bink || !buffers) return;
  BinkInternal* h = bink->internal;
  auto same = [](const BINKFRAMEPLANESET& a, const BINKFRAMEPLANESET& b) {
    auto eq = [](const BINKPLANE& x, const BINKPLANE& y) {
      return x.Buffer == y.Buffer && x.BufferPitch == y.BufferPitch;
    };
    return eq(a.YPlane, b.YPlane) && eq(a.cRPlane, b.cRPlane) && eq(a.cBPlane, b.cBPlane) && eq(a.APlane, b.APlane);
  };
  const int n = h->own.TotalFrames;
  int entryOfSet[2] = {-1, -1};
  for (int e = 0; e < n; ++e) {
    for (int s = 0; s < n; ++s) {
      // The record may list the sets in either order. If its entry 0 names set 1 and its entry 1
      // names set 0, entryOfSet becomes {1, 0}, and front 0 is published as FrameNum 1. Two
      // entries naming the same set leave the other at -1, and the record is ignored.
      if (entryOfSet[s] < 0 && same(buffers->Frames[e], h->own.Frames[s])) {
        entryOfSet[s] = e;
        break;
      }
    }
  }
  if (entryOfSet[0] < 0 || (n == 2 && entryOfSet[1] < 0)) {
    vz::log("[Bink Cpp] Register_Bink_buffers: the record does not name this handle's planes; ignored");
    return;
  }
  h->registered = buffers;
  h->entryOfSet[0] = entryOfSet[0];
  h->entryOfSet[1] = n == 2 ? entryOfSet[1] : 0;
  buffers->FrameNum = uint32_t(h->entryOfSet[h->front]);
}

void Get_Bink_summary(BINK* bink, Bink_play_summary* s) {
  if (!bink || !s) return;
  BinkInternal* h = bink->internal;
  std::memset(s, 0, sizeof *s);
  const FileInfo& f = h->info;
  s->Width = bink->Width;
  s->Height = bink->Height;
  s->TotalTime = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(BinkInternal::Clock::now() - h->openedAt).count());
  s->FileFrameRate = f.rateNum;
  s->FileFrameRateDiv = f.rateDen;
  s->FrameRate = bink->FrameRate;
  s->FrameRateDiv = bink->FrameRateDiv;
  s->TotalOpenTime = h->openMs;
  s->TotalFrames = f.frameCount;
  s->TotalPlayedFrames = h->playedFrames;
  s->SoundSkips = h->sound ? h->sound->drops() : 0;
  s->TotalReadTime = uint32_t(h->readUs / 1000);
  s->TotalVideoDecompTime = uint32_t(h->videoUs / 1000);
  s->TotalAudioDecompTime = uint32_t(h->audioUs / 1000);
  s->SlowestFrameTime = h->slowestUs / 1000;
  s->Slowest2FrameTime = h->slowest2Us / 1000;
  s->SlowestFrameNum = h->slowestFrame;
  s->Slowest2FrameNum = h->slowest2Frame;
  const uint64_t data = uint64_t(f.frameEnd(f.frameCount)) - f.frameStart(1);
  s->AverageFrameSize = uint32_t(data / f.frameCount);
  // Bytes per second, capped at 32 bits: 3000000 bytes in 300 frames at 30/1 give 300000.
  // parseHeader refused a zero frame count or rate denominator, so the divisor is not 0.
  s->AverageDataRate = uint32_t(std::min<uint64_t>(0xffffffffu, data * f.rateNum / (uint64_t(f.frameCount) * f.rateDen)));
  s->TotalIOMemory = uint32_t(h->source->bufferBytes());
  s->HighestIOUsed = uint32_t(h->source->highestUsed());
  s->Highest1SecRate = uint32_t(std::min<uint64_t>(0xffffffffu, f.largestWindow));
  s->SoundRestarts = h->restarts;
}

void Close_Bink_video(BINK* bink) {
  if (!bink) return;
  BinkInternal* h = bink->internal;
  {
    vz::MutexLock lock(h->mutex);
    // A decode in flight uses the handle through a bare pointer, so it must finish first. The
    // block ends before the delete, since the mutex is part of the handle.
    h->cv.wait(lock.native(), [h] { return !h->pending || h->done.load(); });
  }
  // Withdrawn before the sound is closed, because the callback reads it. Clearing the ID keeps the
  // destructor from withdrawing a second time.
  if (h->syncId) vz::audio::withdrawSync(h->syncId);
  h->syncId = 0;
  if (h->sound) h->sound->close();
  h->sound.reset();
  delete h;
}

}  // extern "C"

namespace vz::bink {

// decodeFrame calls the tap on whichever thread decodes, so it must not be replaced while a decode
// is pending.
void setSoundTap(BINK* bink, SoundTap tap) {
  if (bink) bink->internal->tap = std::move(tap);
}

// The record is part of the handle, so the pointer is good only until Close_Bink_video.
const FileInfo* fileInfo(const BINK* bink) { return bink ? &bink->internal->info : nullptr; }

bool playsSound(const BINK* bink) { return bink && bink->internal->sound != nullptr; }

}  // namespace vz::bink
