// libFuzzer target: arbitrary bytes as a Bink memory image, opened, decoded,
// advanced and seeked through the decoder interface.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decoder/bink.h"
#include "decoder/bink_file.h"
#include "platform/audio/audio_output.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// libavcodec's Bink decoder allocates its bundles by picture size: keep the
// pictures small so memory, not the decoder, does not become the finding.
constexpr uint64_t kMaxPixels = 256 * 256;

void setUp() {
  static bool done = [] {
    av_log_set_level(AV_LOG_QUIET);
    static auto silent = vz::audio::makeNullOutput();
    vz::audio::setOutput(silent.get());
    Start_Bink_decode_thread(0);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  std::string error;
  auto header = vz::bink::parseHeader(data, size, &error);
  if (header && uint64_t(header->width) * header->height > kMaxPixels) return 0;
  // Bit 20 of the open flags from the image's last byte, so both alpha paths run.
  const uint32_t flags = BINK_OPEN_ASSET_IMAGE | ((size && (data[size - 1] & 1)) ? BINK_OPEN_ALPHA : 0u);
  BINK* bink = Open_Bink_video_image(data, size, flags);
  if (!bink) return 0;
  BINKFRAMEBUFFERS buffers{};
  Get_Bink_buffer_info(bink, &buffers);
  Register_Bink_buffers(bink, &buffers);
  const uint32_t frames = bink->Frames < 12 ? bink->Frames : 12;
  for (uint32_t i = 0; i < frames; ++i) {
    if (Decode_Bink_frame_async(bink, 0, 0)) Wait_Bink_decode(bink, -1);
    Advance_Bink_frame(bink);
  }
  const uint32_t target = size > 44 ? data[44] % (bink->Frames + 2) : 0;
  Seek_Bink_frame(bink, target, size > 45 ? data[45] & 3 : 0);
  if (Decode_Bink_frame_async(bink, 0, 0)) Wait_Bink_decode(bink, -1);
  Seek_Bink_frame(bink, 1, 0);
  if (Decode_Bink_frame_async(bink, 0, 0)) Wait_Bink_decode(bink, -1);
  Bink_play_summary summary;
  Get_Bink_summary(bink, &summary);
  Close_Bink_video(bink);
  return 0;
}
