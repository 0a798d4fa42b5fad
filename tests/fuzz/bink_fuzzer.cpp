// libFuzzer target: arbitrary bytes as a Bink memory image, opened, decoded,
// advanced and seeked through the decoder interface, and every decoded frame
// uploaded and drawn by the renderer on the headless GL as the video
// controller does it (textures fitted to the handle's output size and flags
// word, whatever scaling mode the header names).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "VuvaZIV/ios/VuvaZIVIosExtension/gltextures.h"
#include "decoder/bink.h"
#include "decoder/bink_file.h"
#include "host/gl/gl_context.h"
#include "platform/audio/audio_output.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// libavcodec's Bink decoder allocates its bundles by picture size: bound the
// pictures so that memory, not the decoder, does not become the finding. Far
// above the real files used as seeds (400 x 300 at most).
constexpr uint64_t kMaxPixels = 640 * 480;
// The stage the frames are drawn into; the draw stretches any picture to it.
constexpr int kStage = 64;

vz::gl::GlContext* setUp() {
  static vz::gl::GlContext* ctx = [] {
    av_log_set_level(AV_LOG_QUIET);
    vz::audio::setOutput(vz::audio::makeNullOutput());
    Start_Bink_decode_thread(0);
    // Kept to the end of the process and never destroyed: tearing the
    // display down leaks a few bytes inside the GL driver, which is not
    // what this target looks for. Without a GL the decoder alone is fuzzed.
    vz::gl::GlContext* gl = vz::gl::GlContext::createHeadless(kStage, kStage).release();
    return gl && Create_Bink_shaders() ? gl : nullptr;
  }();
  return ctx;
}

// Waits for the decode in flight, then uploads and draws the newest picture.
void waitAndShow(BINK* bink, BINKTEXTURESET* set) {
  Wait_Bink_decode(bink, -1);
  if (!set) return;
  Finish_Bink_texture_update(set);
  Draw_Bink_textures(set, 0, 0, 1, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vz::gl::GlContext* gl = setUp();
  std::string error;
  auto header = vz::bink::parseHeader(data, size, &error);
  if (header && uint64_t(header->width) * header->height > kMaxPixels) return 0;
  // Bit 20 of the open flags from the image's last byte, so both alpha paths run.
  const uint32_t flags = BINK_OPEN_ASSET_IMAGE | ((size && (data[size - 1] & 1)) ? BINK_OPEN_ALPHA : 0u);
  BINK* bink = Open_Bink_video_image(data, size, flags);
  if (!bink) return 0;
  // As the controller: buffer info into the texture set, textures for the
  // output size and flags word, then the same record registered.
  auto textures = std::make_unique<BINKTEXTURESET>();
  BINKTEXTURESET* set = gl ? textures.get() : nullptr;
  Get_Bink_buffer_info(bink, &textures->bink_buffers);
  if (set) Create_Bink_textures(set, int32_t(bink->Width), int32_t(bink->Height), bink->OpenFlags);
  Register_Bink_buffers(bink, &textures->bink_buffers);
  const uint32_t frames = bink->Frames < 12 ? bink->Frames : 12;
  for (uint32_t i = 0; i < frames; ++i) {
    if (Decode_Bink_frame_async(bink, 0, 0)) waitAndShow(bink, set);
    Advance_Bink_frame(bink);
  }
  const uint32_t target = size > 44 ? data[44] % (bink->Frames + 2) : 0;
  Seek_Bink_frame(bink, target, size > 45 ? data[45] & 3 : 0);
  if (Decode_Bink_frame_async(bink, 0, 0)) waitAndShow(bink, set);
  Seek_Bink_frame(bink, 1, 0);
  if (Decode_Bink_frame_async(bink, 0, 0)) waitAndShow(bink, set);
  Bink_play_summary summary;
  Get_Bink_summary(bink, &summary);
  if (set) Free_Bink_textures(set);
  Close_Bink_video(bink);
  return 0;
}
