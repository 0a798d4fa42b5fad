// VideoPair: opening, stepping, seeking and drawing the primary and dual videos.
#include "VuvaZIV/ios/VuvaZIVIosExtension/VideoPair.h"

#include <cinttypes>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController+Timings.h"
#include "VuvaZIV/ios/VuvaZIVIosExtension/LiveStreamSingleton.h"
#include "decoder/bink.h"
#include "platform/bundle/bundle.h"
#include "platform/log.h"

namespace {

// Handles and addresses are logged as 32-bit integers (%i), 0 for none.
int logInt(const void* p) { return static_cast<int>(reinterpret_cast<uintptr_t>(p)); }

// Uploads the newest decoded frame of `set` and starts decoding the next.
void uploadAndDecode(BINK* bink, BINKTEXTURESET& set) {
  // The caller must have waited for the running decode. Finish completes the texture update that
  // the previous Start opened (the first one comes from startOpenedVideo), and a new update is
  // opened before the decoder gets its next frame. Only the Finish call counts towards the upload
  // time.
  auto& t = vz::video_timings::counters();
  t.uploadNs += vz::video_timings::timedNs([&] { Finish_Bink_texture_update(&set); });
  ++t.uploads;
  Start_Bink_texture_update(&set);
  Decode_Bink_frame_async(bink, 0, 0);
}

// Blocks until the decoder answers and adds the time spent to the wait counter. An answer other
// than 1 reads as false, which makes nextFrame skip that video's upload.
bool waitDecode(BINK* bink) {
  int done = 0;
  vz::video_timings::counters().waitNs += vz::video_timings::timedNs([&] { done = Wait_Bink_decode(bink, -1); });
  return done == 1;
}

}  // namespace

int VideoPair::initBink() {
  // After a failed shader build the stage is still 0, so a later call goes through the setup
  // again, while a call after success stops here.
  if (loadedStage_ != 0) return 1;
  Start_Bink_decode_thread(0);
  if (!Create_Bink_shaders()) {
    vz::log("[Bink ObjC] Failed to initialize opengl shaders.");
    return 1;
  }
  // The stage has to leave 0 before the stored open is replayed, or loadVideo would just store it
  // again. The result of that open is not passed on: initBink returns 0 even when the video cannot
  // be opened.
  loadedStage_ = 1;
  if (nextLoadVideo_ && nextLoadDir_) {
    std::string name = *nextLoadVideo_, dir = *nextLoadDir_;
    loadVideo(name, dir);
    nextLoadVideo_.reset();
    nextLoadDir_.reset();
  }
  return 0;
}

bool VideoPair::fitTextureSet(BINKTEXTURESET& set, bool& isLoaded, BINK* bink) {
  // Needed even when the textures are kept, since it fills in the buffer description for this
  // handle, which startOpenedVideo registers afterwards.
  Get_Bink_buffer_info(bink, &set.bink_buffers);
  // Textures are reused only when width, height and open flags all match. A 1280x720 video after
  // another with the same flags keeps them; a 1920x1080 one has the old set freed and a new one
  // made.
  bool same = Bink_texture_word(&set, BINK_TEX_WORD_WIDTH) == bink->Width &&
              Bink_texture_word(&set, BINK_TEX_WORD_HEIGHT) == bink->Height &&
              Bink_texture_word(&set, BINK_TEX_WORD_FLAGS) == bink->OpenFlags;
  if (same && isLoaded) return true;
  if (isLoaded) {
    vz::log("[Bink ObjC] Current Textures set up differently.");
    Free_Bink_textures(&set);
    // Cleared before the new textures are made, so if that fails the set counts as empty and the
    // next open does not free it a second time.
    isLoaded = false;
  }
  // Kept on purpose: "Creaing" is the log text as the game's tools match it.
  vz::log("[Bink ObjC] Creaing new Bink Textures.");
  if (!Create_Bink_textures(&set, static_cast<int32_t>(bink->Width), static_cast<int32_t>(bink->Height),
                            bink->OpenFlags))
    return false;
  isLoaded = true;
  return true;
}

int VideoPair::loadVideo(const std::string& name, const std::string& directory) {
  // Comes before the stage check, so a delayed open stops the live stream too.
  LiveStreamSingleton::sharedInstance().stopStream();
  if (loadedStage_ == 0) {
    // There is room for one delayed open; a later request replaces the earlier one.
    nextLoadVideo_ = name;
    nextLoadDir_ = directory;
    vz::log("[Bink ObjC] Delaying video open.");
    return 0;
  }
  Select_Bink_sound_tracks(0, nullptr);
  if (Bink_) {
    Close_Bink_video(Bink_);
    Bink_ = nullptr;
  }
  if (Bink2_) {
    Close_Bink_video(Bink2_);
    Bink2_ = nullptr;
  }
  currentDataAsset_.reset();
  dualVideoOn_ = 0;
  // The dual set is freed here, while the primary's textures stay for fitTextureSet to reuse if
  // the new video matches.
  if (TextureSet2IsLoaded_) {
    vz::log("[Bink ObjC] Current Textures set up differently.");
    Free_Bink_textures(&TextureSet2_);
    TextureSet2IsLoaded_ = false;
  }
  currentDataAsset_ = vz::Bundle::main().dataAsset(name);
  const void* bytes = currentDataAsset_ ? currentDataAsset_->data() : nullptr;
  vz::log("[Bink ObjC] Opening bik: %s found %i, bytes: %i", name.c_str(), logInt(currentDataAsset_.get()),
          logInt(bytes));
  // Both handles are null at this point, so after a missing asset nextFrame and gotoFrame return
  // false and getTotalFrames gives 0.
  if (!currentDataAsset_) return 0;
  Bink_ = Open_Bink_video_image(bytes, currentDataAsset_->size(), BINK_OPEN_ASSET_IMAGE);
  if (int result = startOpenedVideo(Bink_, TextureSet_, TextureSetIsLoaded_)) return result;
  // Before the stage is 3, so this logs one "goto failed" line: kept on purpose.
  gotoFrame(1);
  // The stage does not drop below 3 again, so on a later load the gotoFrame call above passes its
  // check and really seeks.
  loadedStage_ = 3;
  return 0;
}

int VideoPair::loadDualVideo(const std::string& name, const std::string& directory) {
  auto found = vz::Bundle::main().pathForResource(name, "bik", directory);
  std::string path = found ? found->string() : std::string();
  vz::log("[Bink ObjC] Opening bik: %s in %s", name.c_str(), directory.c_str());
  vz::log("[Bink ObjC] found here: %s ", path.c_str());
  Select_Bink_sound_tracks(0, nullptr);
  if (Bink2_) {
    Close_Bink_video(Bink2_);
    Bink2_ = nullptr;
  }
  // A file that is not found gives an empty path and a null handle, which startOpenedVideo reports
  // as 1, whereas loadVideo returns 0 for a missing asset.
  Bink2_ = path.empty() ? nullptr : Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH);
  if (int result = startOpenedVideo(Bink2_, TextureSet2_, TextureSet2IsLoaded_)) return result;
  loadedStage_ = 3;
  return 0;
}

// The handle is taken by reference so that a failure can null the member itself; a closed handle
// left there would be closed again by the next open or the destructor.
int VideoPair::startOpenedVideo(BINK*& handle, BINKTEXTURESET& set, bool& isLoaded) {
  if (!handle) {
    vz::log("[Bink ObjC] Failed to open Bink file - check to make sure you have a bink in the target membership.");
    return 1;
  }
  if (!fitTextureSet(set, isLoaded, handle)) {
    Close_Bink_video(handle);
    handle = nullptr;
    vz::log("[Bink ObjC] Failed to create Bink textures.");
    return 2;
  }
  vz::log("Done Create BINKTEXTURESETGL");
  Register_Bink_buffers(handle, &set.bink_buffers);
  Start_Bink_texture_update(&set);
  Decode_Bink_frame_async(handle, 0, 0);
  return 0;
}

bool VideoPair::nextFrame() {
  if (!Bink_ || loadedStage_ != 3) return false;
  // If the dual video's wait fails it stays on its frame and the primary still moves on. The
  // result and the frame counter follow the primary alone.
  if (Bink2_ && waitDecode(Bink2_)) {
    Advance_Bink_frame(Bink2_);
    uploadAndDecode(Bink2_, TextureSet2_);
  }
  if (!waitDecode(Bink_)) return false;
  Advance_Bink_frame(Bink_);
  uploadAndDecode(Bink_, TextureSet_);
  ++vz::video_timings::counters().frames;
  return true;
}

// The frame number is passed on without a range check: -1, for instance, reaches the decoder as
// 4294967295.
bool VideoPair::gotoFrame(int32_t frame) {
  if (!Bink_ || loadedStage_ != 3) {
    vz::log("[Bink Cpp] goto failed, Bink:%i loaded:%i", logInt(Bink_), loadedStage_);
    return false;
  }
  // Both running decodes must end before either handle seeks, and the uploads below rely on these
  // waits as well.
  waitDecode(Bink_);
  if (Bink2_) waitDecode(Bink2_);
  // The frame number reaches the decoder as its unsigned 32 bits; it clamps.
  Seek_Bink_frame(Bink_, static_cast<uint32_t>(frame), 0);
  if (Bink2_) Seek_Bink_frame(Bink2_, static_cast<uint32_t>(frame), 0);
  uploadAndDecode(Bink_, TextureSet_);
  if (Bink2_) uploadAndDecode(Bink2_, TextureSet2_);
  return true;
}

// 0 while no primary video is open.
int32_t VideoPair::getTotalFrames() const {
  // Zeroed at the start, so the count is 0 when there is no handle to fill it in.
  Bink_play_summary summary{};
  if (Bink_) Get_Bink_summary(Bink_, &summary);
  return static_cast<int32_t>(summary.TotalFrames);
}

void VideoPair::debugCheckBuffers() const {
  const BINKFRAMEBUFFERS& b = TextureSet_.bink_buffers;
  vz::log("buffer frames: %i, ->FrameNum:%i", b.TotalFrames, static_cast<int>(b.FrameNum));
  // At most two frame sets are logged, even if TotalFrames is higher.
  for (int i = 0; i < b.TotalFrames && i < 2; ++i) {
    const BINKFRAMEPLANESET& f = b.Frames[i];
    vz::log("Frame 1 ...%i", i);  // kept on purpose: "Frame 1" on every set, then its index
    if (f.YPlane.Allocate) {
      vz::log("YPlane->Buffer, %p", f.YPlane.Buffer);
    } else {
      vz::log("YPlane not Allocated");
    }
    if (f.cRPlane.Allocate) {
      vz::log("cRBuffer->Buffer, %p", f.cRPlane.Buffer);
    } else {
      vz::log("cRPlane not Allocated");
    }
    if (f.cBPlane.Allocate) {
      vz::log("cBBuffer->Buffer, %p", f.cBPlane.Buffer);
    } else {
      vz::log("cBPlane not Allocated");
    }
    if (f.APlane.Allocate) {
      vz::log("ABuffer->Buffer, %p", f.APlane.Buffer);
    } else {
      vz::log("APlane not Allocated");
    }
  }
}

VideoPair::~VideoPair() {
  if (Bink2_) Close_Bink_video(Bink2_);
  if (Bink_) Close_Bink_video(Bink_);
}

void VideoPair::draw(float x0, float y0, float x1, float y1) {
  // Choosing the dual video before it is open is allowed: after toggleDual(1) the primary is drawn
  // until loadDualVideo has set Bink2_. Loading a new primary resets the choice to 0.
  BINKTEXTURESET& set = (dualVideoOn_ == 1 && Bink2_) ? TextureSet2_ : TextureSet_;
  Draw_Bink_textures(&set, x0, y0, x1, y1);
}
