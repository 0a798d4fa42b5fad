// Video controller: opening, stepping and seeking the primary and dual videos.
// Thread: the host's main thread with the host's GL context current. Each open
// handle keeps one decode in flight on decode thread 0; a texture set's planes
// are uploaded only after Wait_Bink_decode has returned and before the next
// decode is started.
#include <cinttypes>

#include "VuvaZIV/ios/VuvaZIVIosExtension/BinkController.h"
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
  auto& t = vz::video_timings::counters();
  t.uploadNs += vz::video_timings::timedNs([&] { Finish_Bink_texture_update(&set); });
  ++t.uploads;
  Start_Bink_texture_update(&set);
  Decode_Bink_frame_async(bink, 0, 0);
}

bool waitDecode(BINK* bink) {
  int done = 0;
  vz::video_timings::counters().waitNs += vz::video_timings::timedNs([&] { done = Wait_Bink_decode(bink, -1); });
  return done == 1;
}

}  // namespace

int BinkController::initBink() {
  if (loadedStage != 0) return 1;
  Start_Bink_decode_thread(0);
  if (!Create_Bink_shaders()) {
    vz::log("[Bink ObjC] Failed to initialize opengl shaders.");
    return 1;
  }
  loadedStage = 1;
  if (nextLoadVideo && nextLoadDir) {
    std::string name = *nextLoadVideo, dir = *nextLoadDir;
    loadVideo(name, dir);
    nextLoadVideo.reset();
    nextLoadDir.reset();
  }
  return 0;
}

void BinkController::setVideoSuffix(const std::string& suffix) {
  vz::log("[Bink ObjC] Setting instance Suffix");
  vz::log("%s", suffix.c_str());
  chapters_.setInitialPriorities();
  setProfile(0, 0);
  loadAllProfiles();
}

bool BinkController::fitTextureSet(BINKTEXTURESET& set, bool& isLoaded, BINK* bink) {
  Get_Bink_buffer_info(bink, &set.bink_buffers);
  bool same = Bink_texture_word(&set, BINK_TEX_WORD_WIDTH) == bink->Width &&
              Bink_texture_word(&set, BINK_TEX_WORD_HEIGHT) == bink->Height &&
              Bink_texture_word(&set, BINK_TEX_WORD_FLAGS) == bink->OpenFlags;
  if (same && isLoaded) return true;
  if (isLoaded) {
    vz::log("[Bink ObjC] Current Textures set up differently.");
    Free_Bink_textures(&set);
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

int BinkController::loadVideo(const std::string& name, const std::string& directory) {
  LiveStreamSingleton::sharedInstance().stopStream();
  if (loadedStage == 0) {
    nextLoadVideo = name;
    nextLoadDir = directory;
    vz::log("[Bink ObjC] Delaying video open.");
    return 0;
  }
  Select_Bink_sound_tracks(0, nullptr);
  if (Bink) {
    Close_Bink_video(Bink);
    Bink = nullptr;
  }
  if (Bink2) {
    Close_Bink_video(Bink2);
    Bink2 = nullptr;
  }
  currentDataAsset.reset();
  dualVideoOn = 0;
  if (TextureSet2IsLoaded) {
    vz::log("[Bink ObjC] Current Textures set up differently.");
    Free_Bink_textures(&TextureSet2);
    TextureSet2IsLoaded = false;
  }
  currentDataAsset = vz::Bundle::main().dataAsset(name);
  const void* bytes = currentDataAsset ? currentDataAsset->data() : nullptr;
  vz::log("[Bink ObjC] Opening bik: %s found %i, bytes: %i", name.c_str(), logInt(currentDataAsset.get()),
          logInt(bytes));
  if (!currentDataAsset) return 0;
  Bink = Open_Bink_video_image(bytes, currentDataAsset->size(), BINK_OPEN_ASSET_IMAGE);
  if (int result = startOpenedVideo(Bink, TextureSet, TextureSetIsLoaded)) return result;
  // Before the stage is 3, so this logs one "goto failed" line: kept on purpose.
  gotoFrame(1);
  loadedStage = 3;
  return 0;
}

int BinkController::loadDualVideo(const std::string& name, const std::string& directory) {
  auto found = vz::Bundle::main().pathForResource(name, "bik", directory);
  std::string path = found ? found->string() : std::string();
  vz::log("[Bink ObjC] Opening bik: %s in %s", name.c_str(), directory.c_str());
  vz::log("[Bink ObjC] found here: %s ", path.c_str());
  Select_Bink_sound_tracks(0, nullptr);
  if (Bink2) {
    Close_Bink_video(Bink2);
    Bink2 = nullptr;
  }
  Bink2 = path.empty() ? nullptr : Open_Bink_video(path.c_str(), BINK_OPEN_FILE_PATH);
  if (int result = startOpenedVideo(Bink2, TextureSet2, TextureSet2IsLoaded)) return result;
  loadedStage = 3;
  return 0;
}

int BinkController::startOpenedVideo(BINK*& handle, BINKTEXTURESET& set, bool& isLoaded) {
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

void BinkController::toggleDual(int32_t which) { dualVideoOn = which; }

bool BinkController::nextFrame() {
  if (!Bink || loadedStage != 3) return false;
  if (Bink2 && waitDecode(Bink2)) {
    Advance_Bink_frame(Bink2);
    uploadAndDecode(Bink2, TextureSet2);
  }
  if (!waitDecode(Bink)) return false;
  Advance_Bink_frame(Bink);
  uploadAndDecode(Bink, TextureSet);
  ++vz::video_timings::counters().frames;
  return true;
}

bool BinkController::gotoFrame(int32_t frame) {
  if (!Bink || loadedStage != 3) {
    vz::log("[Bink Cpp] goto failed, Bink:%i loaded:%i", logInt(Bink), loadedStage);
    return false;
  }
  waitDecode(Bink);
  if (Bink2) waitDecode(Bink2);
  // The frame number reaches the decoder as its unsigned 32 bits; it clamps.
  Seek_Bink_frame(Bink, static_cast<uint32_t>(frame), 0);
  if (Bink2) Seek_Bink_frame(Bink2, static_cast<uint32_t>(frame), 0);
  uploadAndDecode(Bink, TextureSet);
  if (Bink2) uploadAndDecode(Bink2, TextureSet2);
  return true;
}

// 0 while no primary video is open.
int32_t BinkController::getTotalFrames() {
  Bink_play_summary summary{};
  if (Bink) Get_Bink_summary(Bink, &summary);
  return static_cast<int32_t>(summary.TotalFrames);
}

void BinkController::_debugCheckBuffers() {
  const BINKFRAMEBUFFERS& b = TextureSet.bink_buffers;
  vz::log("buffer frames: %i, ->FrameNum:%i", b.TotalFrames, static_cast<int>(b.FrameNum));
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

BinkController::VideoHandleCloser::~VideoHandleCloser() {
  if (owner->Bink2) Close_Bink_video(owner->Bink2);
  if (owner->Bink) Close_Bink_video(owner->Bink);
  owner->Bink2 = nullptr;
  owner->Bink = nullptr;
}
