// VideoPair: the controller's video state. The primary video (a data asset
// of the bundle) and the optional dual video (a bundle file of type "bik"),
// one decoder handle and one texture set each; the dual video moves in
// lockstep with the primary and toggleDual picks which of the two is drawn.
//
// Thread: the host's main thread with the host's GL context current. Each
// open handle keeps one decode in flight on decode thread 0; a texture set's
// planes are uploaded only after Wait_Bink_decode has returned and before the
// next decode is started.
//
// Ownership: the pair owns both handles and the data asset the primary reads
// from. It closes a handle before it replaces it and releases the data asset
// only once the handle reading it is closed. Its destruction closes both
// handles (a decode in flight would otherwise write into the texture sets and
// read the released data asset) and deletes no GL texture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VuvaZIV/ios/VuvaZIVIosExtension/gltextures.h"
#include "decoder/bink.h"

namespace vz {
class DataAsset;
}

class VideoPair {
 public:
  VideoPair() = default;
  ~VideoPair();
  VideoPair(const VideoPair&) = delete;
  VideoPair& operator=(const VideoPair&) = delete;

  // 0 ready; 1 already initialised or the shaders cannot be built. An open
  // asked for before is made now.
  int initBink();
  // 0 done (also a delayed open or a missing asset), 1 cannot open, 2 no textures.
  int loadVideo(const std::string& name, const std::string& directory);
  int loadDualVideo(const std::string& name, const std::string& directory);
  // 1 draws the dual video while one is open; any other value the primary.
  void toggleDual(int32_t which) { dualVideoOn_ = which; }
  // The primary video moved on by one frame (the dual one with it).
  bool nextFrame();
  // The seek was done (frame numbers from 1; the decoder clamps).
  bool gotoFrame(int32_t frame);
  // The primary video's frame count; 0 while none is open.
  int32_t getTotalFrames() const;
  // Logs the primary set's frame buffers.
  void debugCheckBuffers() const;
  // Draws the set toggleDual picked into the rectangle (fractions of the
  // viewport, y downwards), into whatever framebuffer is bound.
  void draw(float x0, float y0, float x1, float y1);

  // Read-only views of the state, for diagnostics and tests.
  const BINK* Bink() const { return Bink_; }
  const BINK* Bink2() const { return Bink2_; }
  const BINKTEXTURESET& TextureSet() const { return TextureSet_; }
  const BINKTEXTURESET& TextureSet2() const { return TextureSet2_; }
  bool TextureSetIsLoaded() const { return TextureSetIsLoaded_; }
  bool TextureSet2IsLoaded() const { return TextureSet2IsLoaded_; }
  int32_t dualVideoOn() const { return dualVideoOn_; }
  // 0 no renderer, 1 renderer ready, 3 a video opened (2 is never used).
  int32_t loadedStage() const { return loadedStage_; }
  // The open asked for before "initBink" (none once made).
  const std::optional<std::string>& nextLoadVideo() const { return nextLoadVideo_; }
  const std::optional<std::string>& nextLoadDir() const { return nextLoadDir_; }
  const std::shared_ptr<const vz::DataAsset>& currentDataAsset() const { return currentDataAsset_; }

 private:
  // Fits a texture set to an open handle; false when its textures cannot be made.
  bool fitTextureSet(BINKTEXTURESET& set, bool& isLoaded, BINK* bink);
  // The tail both opens share: a missing handle is 1; a set that cannot be
  // fitted closes the handle and is 2; otherwise registers the set's buffers,
  // starts decoding frame 1 and is 0.
  int startOpenedVideo(BINK*& handle, BINKTEXTURESET& set, bool& isLoaded);

  BINK* Bink_ = nullptr;
  BINK* Bink2_ = nullptr;
  BINKTEXTURESET TextureSet_{};
  BINKTEXTURESET TextureSet2_{};
  bool TextureSetIsLoaded_ = false;
  bool TextureSet2IsLoaded_ = false;
  int32_t dualVideoOn_ = 0;
  int32_t loadedStage_ = 0;
  std::optional<std::string> nextLoadVideo_;
  std::optional<std::string> nextLoadDir_;
  std::shared_ptr<const vz::DataAsset> currentDataAsset_;
};
