// libavcodec's Bink video and Bink audio decoders, configured from our own
// validated file record and fed our own packets (no libavformat).
//
// Thread: each object is used by one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/bink.h"
#include "decoder/bink_file.h"
#include "platform/av_ptr.h"

namespace vz::bink {

// Decodes video packets straight into caller-owned plane sets (direct
// rendering through get_buffer2; nothing is copied). Every plane set given to
// decode() must have the pitches and sizes given to open(), each plane
// followed by kPlaneSlack(pitch) bytes, and must outlive this object:
// libavcodec keeps the newest picture as its motion reference.
class VideoCodec {
 public:
  VideoCodec() = default;
  VideoCodec(const VideoCodec&) = delete;
  VideoCodec& operator=(const VideoCodec&) = delete;

  bool open(const FileInfo& info, bool decodeAlpha, std::string* error);
  // Decodes one video packet as stored in the file (alpha part included) into
  // `target`. False when it does not decode; `target` may then be partly
  // written and the previous picture stays the reference.
  bool decode(const uint8_t* data, size_t size, const BINKFRAMEPLANESET& target);

 private:
  static int getBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);
  av::CodecPtr ctx_;
  av::FramePtr frame_;
  av::PacketPtr pkt_;
  const BINKFRAMEPLANESET* target_ = nullptr;
  bool fileAlpha_ = false;
  bool decodeAlpha_ = false;
  bool stripAlphaWord_ = false;
};

// Bytes allocated after every plane, unseen by callers: a 16 × 16 block at the
// last even block row or column of an odd block count writes past the grid.
inline size_t planeSlack(uint32_t pitch) { return size_t(pitch) * 8 + 32; }

// Decodes one sound track's packets to interleaved signed 16-bit samples.
class AudioCodec {
 public:
  AudioCodec() = default;
  AudioCodec(const AudioCodec&) = delete;
  AudioCodec& operator=(const AudioCodec&) = delete;

  bool open(const Track& track, uint32_t magic, std::string* error);
  int channels() const { return channels_; }
  int rate() const { return rate_; }
  // One packet of L bytes as stored after its length word (size prefix
  // included); appends the samples to `out`. Packets under 4 bytes are not
  // sent. On an error the decoder is flushed (it would stay stuck) and false
  // returned.
  bool decode(const uint8_t* data, size_t size, std::vector<int16_t>& out);
  void flush();

 private:
  av::CodecPtr ctx_;
  av::FramePtr frame_;
  av::PacketPtr pkt_;
  int channels_ = 0;
  int rate_ = 0;
};

// Float to 16 bits as FFmpeg's own tools convert: lrintf(x * 32768), clipped.
int16_t toS16(float x);

}  // namespace vz::bink
