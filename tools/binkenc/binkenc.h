// A Bink (revisions f to i) encoder for tests and the built-in demo scene.
//
// It writes whole files: header, sound track tables, frame index with key-frame
// bits, and frames made of 8x8 FILL, RAW, SKIP and MOTION blocks (plus sound
// packets). Alongside the bytes it returns, per frame, the planes FFmpeg's Bink
// video decoder outputs for the file, computed from the blocks it chose.
//
// Everything here is a pure function of its arguments (no globals); safe to call
// from any thread. Failures (bad options, frames of the wrong size) return a
// Result with ok == false and a message in error; nothing throws.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decoder/bink_format.h"

namespace binkenc {

// The format's flag bits (video flags, sound flags) are vz::bink::kVideo* and
// vz::bink::kTrack* of decoder/bink_format.h, shared with the reader.

enum class BlockType : uint8_t { Skip = 0, Motion = 2, Fill = 6, Raw = 9 };

enum class AudioCoding : uint8_t { Dct, Rdft };

// One sound track. coding sets the DCT bit (bit 28) of the flags word; bit31
// sets bit 31, and then the packets are RDFT-coded whatever coding says (a
// reader that honours bit 31 decodes them as RDFT; FFmpeg's demuxer alone
// looks at bit 28 only).
struct SoundTrack {
  uint32_t sampleRate = 22050;       // 1000..65535
  uint32_t channels = 1;             // 1 or 2
  AudioCoding coding = AudioCoding::Dct;
  bool bit31 = false;
  int32_t trackId = 0;
  double toneHz = 0;                 // 0: silence; else a tone near this frequency
  float toneLevel = 0.25f;           // peak amplitude of the tone, full scale 1.0
};

struct Options {
  char revision = 'i';               // 'f', 'g', 'h' or 'i'
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fpsNum = 25;
  uint32_t fpsDen = 1;
  // Written as is (scaling, full range, grey ...), except that bit 20 follows
  // the frames: set when they carry an A plane, else clear. With vz::bink::kVideoGrey the
  // chroma planes are not coded.
  uint32_t videoFlags = 0;
  // Key frames (index bit 0; coded with FILL and RAW only): frames 1, 1+k,
  // 1+2k, ... for keyInterval k; 0 means frame 1 only. keyFrames, when not
  // empty, names every frame instead (index 0 = frame 1); keyFrames[0] false
  // leaves frame 1's index bit clear (it is still coded without references).
  uint32_t keyInterval = 0;
  std::vector<bool> keyFrames;
  std::vector<SoundTrack> tracks;
  uint32_t indexCapacity = 0;        // 0: the frame count
  // Told before each frame is coded (frames done, frames in all), on the
  // calling thread; empty for none.
  std::function<void(uint32_t, uint32_t)> progress;
};

// One plane, row-major, pitch == width.
struct Plane {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  uint8_t at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
  uint8_t& at(uint32_t x, uint32_t y) { return pixels[size_t(y) * width + x]; }
};

Plane makePlane(uint32_t width, uint32_t height, uint8_t fill = 0);

// Y and A at the coded size; Cb and Cr at (w+1)/2 x (h+1)/2. A empty (0x0)
// when the clip has no alpha; Cb/Cr ignored for a grey-scale file.
struct Frame {
  Plane y, cb, cr, a;
};

Frame makeFrame(uint32_t width, uint32_t height, bool alpha, uint8_t y = 16, uint8_t cb = 128,
                uint8_t cr = 128, uint8_t a = 255);

// Blocks chosen for one frame, counted over all planes.
struct FrameStats {
  bool key = false;  // the frame's index bit
  uint32_t fill = 0, raw = 0, skip = 0, motion = 0;
};

// What one sound track holds. Each audio block decodes (in FFmpeg) to
// samplesPerBlock samples per channel; a frame's packet holds 0 or more blocks,
// so that the blocks up to frame n cover n / fps seconds.
struct TrackResult {
  uint32_t frameLen = 0;          // transform size of the coding
  uint32_t samplesPerBlock = 0;   // per channel
  uint32_t blocks = 0;            // in the whole file
  double toneHz = 0;              // frequency actually coded (nearest bin); 0: silence
};

struct Result {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> bytes;       // the whole file
  // What FFmpeg's decoder outputs, per frame, cropped to the visible size (Y, A
  // w x h; Cb, Cr (w+1)/2 x (h+1)/2). Grey-scale: Cb/Cr are empty (not decoded).
  // Before revision i FFmpeg needs the alpha length word removed from the
  // video packet first; the planes are those it then outputs.
  std::vector<Frame> decoded;
  std::vector<FrameStats> stats;
  std::vector<TrackResult> audio;   // one per Options::tracks entry
};

// Encodes the frames, losslessly. Per 8x8 block (visible pixels compared):
// SKIP when it equals the previous decoded frame, FILL when uniform, MOTION
// when it equals a block of the previous frame shifted by -15..15, RAW
// otherwise; key frames use only FILL and RAW. Before revision i a pixel value
// 0 cannot be coded and becomes 1 (the decoded planes say so). Every frame has
// one packet per track (empty when no audio block falls in it) and the video
// packet: alpha length word + A plane (with alpha, in every revision), luma
// length word (revision i only), Y, then the chroma planes (Cb, Cr in f and g;
// Cr, Cb in h and i).
Result encode(const Options& options, const std::vector<Frame>& frames);

// Writes bytes to path (created or truncated). false and a log line on failure.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

// A clip whose every frame differs from the one before (a wrong frame or a
// wrong seek shows), exercising all four block types. Each plane, on its own
// 8x8 grid, repeats bands of one block row: a still texture (SKIP), a texture
// scrolling sideways by +3 and -2 pixels in turn (MOTION; RAW where it enters),
// a colour per block and frame (FILL) and fresh noise (RAW). Key frames code
// the same pictures with FILL and RAW. A Y plane of 4 block rows (32 lines)
// shows all four bands; anything from 1x1 up is valid.
std::vector<Frame> testPattern(uint32_t width, uint32_t height, uint32_t frames, bool alpha);

struct DemoParams {
  uint32_t width = 320;
  uint32_t height = 180;
  uint32_t frames = 100;
  uint32_t fpsNum = 25;
  uint32_t fpsDen = 1;
  double toneHz = 440;               // on track 0 (DCT, 44100 Hz mono); 0: no sound track
  char revision = 'i';
};

// Moving colour bars (2 pixels a frame) with the 1-based frame number drawn in
// 8x8 cells (2x2 below 64 lines) at the top left, a tone on track 0 (ID 0,
// DCT, 44100 Hz mono, level 0.25), a key frame every whole second.
Result demoScene(const DemoParams& params = {});

}  // namespace binkenc
