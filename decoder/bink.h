// The Bink decoder interface the video controller and the renderer use.
//
// Thread: every operation is called from one thread (the controller's, the
// host's main thread). Decoding runs on the decode threads "BinkAsy<n>"; the
// planes named by FrameNum are complete pictures between a successful
// Wait_Bink_decode and the next Decode_Bink_frame_async.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VZ_BINK_EXPORT __attribute__((visibility("default")))

// Open flags.
#define BINK_OPEN_KEEP_THREADS 0x40u      // keep background threads alive after the last close
#define BINK_OPEN_NO_EFFECT_19 0x80000u   // carried into the flags word only
#define BINK_OPEN_ALPHA 0x100000u         // decode the alpha plane
#define BINK_OPEN_FROM_MEMORY 0x4000000u  // name is the address of a complete file image
#define BINK_OPEN_SCALE_MASK 0x70000000u  // a scaling mode other than the file's (bits 28-30)
#define BINK_OPEN_SCALE_SHIFT 28

// The two opens the video controller makes. Bit 19 does nothing and is kept on
// purpose: it stays in the flags word that the texture sets compare.
// A video taken from a data asset: the complete file image in memory (0x4080040).
#define BINK_OPEN_ASSET_IMAGE (BINK_OPEN_FROM_MEMORY | BINK_OPEN_NO_EFFECT_19 | BINK_OPEN_KEEP_THREADS)
// A video opened by its file path (0x80040).
#define BINK_OPEN_FILE_PATH (BINK_OPEN_NO_EFFECT_19 | BINK_OPEN_KEEP_THREADS)

// Flags word additions.
#define BINK_FLAG_ALL_IN_MEMORY 0x8000000u  // all frame data in memory (an image, or a file read whole)
#define BINK_FLAG_READ_WHOLE 0x20000000u    // the file was small enough to be read whole at open
#define BINK_FLAG_FULL_RANGE 0x10u          // the file's video flag bit 4: full-range colour constants
#define BINK_FLAG_REVISION_FG 0x18000u      // revisions f and g (bits 15 and 16)
#define BINK_FLAG_REVISION_H 0x8000u        // revision h (bit 15); revision i adds nothing

typedef struct BinkInternal BinkInternal;

typedef struct BINK {
  uint32_t Width;          // output width
  uint32_t Height;         // output height
  uint32_t Frames;         // frame count
  uint32_t FrameNum;       // current frame (1-based)
  uint32_t LastFrameNum;   // previous / last finished frame
  uint32_t FrameRate;      // numerator
  uint32_t FrameRateDiv;   // denominator
  uint32_t ReadError;      // set when a read error has stopped decoding
  uint32_t OpenFlags;      // the flags word
  BinkInternal* internal;  // opaque to callers
} BINK;

typedef struct BINKPLANE {
  void* Buffer;
  int32_t Allocate;
  uint32_t BufferPitch;
} BINKPLANE;

typedef struct BINKFRAMEPLANESET {
  BINKPLANE YPlane;
  BINKPLANE cRPlane;  // Cr (V)
  BINKPLANE cBPlane;  // Cb (U)
  BINKPLANE APlane;
} BINKFRAMEPLANESET;

typedef struct BINKFRAMEBUFFERS {
  int32_t TotalFrames;
  uint32_t YABufferWidth;
  uint32_t YABufferHeight;
  uint32_t cRcBBufferWidth;
  uint32_t cRcBBufferHeight;
  uint32_t FrameNum;
  BINKFRAMEPLANESET Frames[2];
} BINKFRAMEBUFFERS;

// 31 words of playback statistics; the ninth is the frame count.
typedef struct Bink_play_summary {
  uint32_t Width;
  uint32_t Height;
  uint32_t TotalTime;            // ms since open
  uint32_t FileFrameRate;
  uint32_t FileFrameRateDiv;
  uint32_t FrameRate;
  uint32_t FrameRateDiv;
  uint32_t TotalOpenTime;        // ms spent opening
  uint32_t TotalFrames;          // frame count
  uint32_t TotalPlayedFrames;    // frames decoded
  uint32_t SkippedFrames;
  uint32_t SkippedBlits;
  uint32_t SoundSkips;           // times queued sound was dropped to stay bounded
  uint32_t TotalBlitTime;
  uint32_t TotalReadTime;        // ms
  uint32_t TotalVideoDecompTime; // ms
  uint32_t TotalAudioDecompTime; // ms
  uint32_t TotalIdleReadTime;
  uint32_t TotalBackReadTime;
  uint32_t TotalReadSpeed;       // bytes per second
  uint32_t SlowestFrameTime;     // ms
  uint32_t Slowest2FrameTime;
  uint32_t SlowestFrameNum;
  uint32_t Slowest2FrameNum;
  uint32_t AverageDataRate;      // bytes per second
  uint32_t AverageFrameSize;
  uint32_t HighestMemAmount;
  uint32_t TotalIOMemory;        // read-ahead buffer bytes
  uint32_t HighestIOUsed;
  uint32_t Highest1SecRate;
  uint32_t SoundRestarts;        // restarts of the sound output (late or dry)
} Bink_play_summary;

// Starts decode thread n ("BinkAsy<n>"), 0-7; 0 for another number or a
// thread already started. Decode threads run until the process ends.
VZ_BINK_EXPORT int32_t Start_Bink_decode_thread(int32_t thread_num);
// Kept for opens that ask for a track list (up to 32 IDs); every open plays
// the track with ID 0.
VZ_BINK_EXPORT void Select_Bink_sound_tracks(uint32_t count, const int32_t* track_ids);
// A path, or with BINK_OPEN_FROM_MEMORY the address of a complete image whose
// length the header's size field gives (trusted; prefer
// Open_Bink_video_image). Null for a file that fails a check (the log names
// the check), cannot be read, or lack of memory. Positioned at frame 1.
VZ_BINK_EXPORT BINK* Open_Bink_video(const char* name, uint32_t open_flags);
// A memory image of known length (BINK_OPEN_FROM_MEMORY is implied); every
// offset in the file is checked against the length. Used in place, not
// copied: the image must stay unchanged until the handle is closed.
VZ_BINK_EXPORT BINK* Open_Bink_video_image(const void* image, size_t length, uint32_t open_flags);
// Fills the record with the decoder's planes; FrameNum names the set holding
// the newest picture (0 until a frame is decoded).
VZ_BINK_EXPORT void Get_Bink_buffer_info(BINK* bink, BINKFRAMEBUFFERS* buffers);
// From now on the decoder flips this record's FrameNum. The record must name
// the planes Get_Bink_buffer_info gave (any order of the two sets; otherwise
// it is ignored with a log line) and stay in place while the handle is open.
VZ_BINK_EXPORT void Register_Bink_buffers(BINK* bink, BINKFRAMEBUFFERS* buffers);
// Starts decoding the current frame on decode thread first_thread (the whole
// frame runs there; last_thread is accepted and not used). 0 when a decode is
// pending, the current frame is the last finished one, the handle is stopped,
// or the thread is not started.
VZ_BINK_EXPORT int32_t Decode_Bink_frame_async(BINK* bink, int32_t first_thread, int32_t last_thread);
// -1 (any negative) waits without limit, 0 only looks, else up to that many
// microseconds rounded up to whole milliseconds. 1 when nothing is pending
// (completing a finished decode: FrameNum flips), 0 on time-out.
VZ_BINK_EXPORT int32_t Wait_Bink_decode(BINK* bink, int32_t timeout_us);
VZ_BINK_EXPORT void Advance_Bink_frame(BINK* bink);
// Seek flags: bit 0 skips the key-frame search, bit 1 the sound lead-in.
VZ_BINK_EXPORT void Seek_Bink_frame(BINK* bink, uint32_t frame, int32_t seek_flags);
VZ_BINK_EXPORT void Get_Bink_summary(BINK* bink, Bink_play_summary* summary);
// Waits for a pending decode, then frees everything the decoder allocated.
VZ_BINK_EXPORT void Close_Bink_video(BINK* bink);

#ifdef __cplusplus
}
static_assert(sizeof(Bink_play_summary) == 31 * 4, "31 words");
static_assert(BINK_OPEN_ASSET_IMAGE == 0x4080040u && BINK_OPEN_FILE_PATH == 0x80040u, "the controller's two opens");
#endif
