// ImageLoader: picture pairs "<name>_RGB.jpg" and "<name>_A.jpg" of the
// bundle, decoded and joined on the global concurrent queue (ImageHelper),
// kept by name on the main thread and announced to the scripts with the
// status event "LOADED_IMAGE" (level: the name).
//
// A colour image that is missing, truncated or corrupt gives a record of no
// pixels and size 0 x 0. So does an alpha image that is missing, corrupt or
// of another size than the colour image: the record's size always describes
// the pixels it holds, so the scripts never size a BitmapData for pixels that
// are not there.
//
// Thread: the operations and the records' map belong to the host's main
// thread; only the joining runs elsewhere. Ownership: held by a shared
// pointer (the join's hand-back holds it weakly, so a finalized controller
// gets no record and sends no event); the records are shared with callers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "VuvaZIV/ios/VuvaZIVIosExtension/ImageHelper.h"
#include "host/fre.h"

// A joined picture waiting for the scripts: premultiplied RGBA bytes, rows top
// down, 4 * width bytes per row. `pixels` empty: the record holds no data.
struct LoadedImage {
  PixelBytes pixels;
  int32_t width = 0;
  int32_t height = 0;
};

class ImageLoader : public std::enable_shared_from_this<ImageLoader> {
 public:
  // `context` receives the status events.
  explicit ImageLoader(FREContext context) : context_(context) {}

  // Joins the pair in the background; the record replaces any of that name.
  void loadImageFor(const std::string& name);
  // The record of that name; null when none has arrived.
  std::shared_ptr<LoadedImage> getLoadedImageInfo(const std::string& name) const;
  // Forgets the record (logging when it held pixels).
  void deleteLoadedImageInfo(const std::string& name);

  const std::map<std::string, std::shared_ptr<LoadedImage>>& imagesLoaded() const { return imagesLoaded_; }

 private:
  FREContext context_;
  std::map<std::string, std::shared_ptr<LoadedImage>> imagesLoaded_;
};
