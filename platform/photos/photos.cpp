/*
 * Gives the process one replaceable photo library, encodes pictures as PNG in memory, and
 * describes share sheets as text records. The slot is built with the null library's factory, and
 * that library answers each save with an error. RecordingLibrary keeps the images it is given and
 * answers with a preset error or success.
 */
#include "platform/photos/photos.h"

#include <png.h>

#include <cstdio>

#include "platform/dispatch/dispatch.h"
#include "platform/service_slot.h"

namespace vz::photos {
namespace {

class NullLibrary : public Library {
 public:
  void saveImage(std::shared_ptr<const ui::Image>, SaveCompletion completion) override {
    if (!completion) return;
    dispatch::globalAsync([completion] {
      completion(Error{-1, "The photo library is unavailable.", "Pictures cannot be saved on this device."});
    });
  }
};

// constinit guarantees initialisation before any code runs, so static initialisers elsewhere may
// use the slot in any order.
constinit ServiceSlot<Library> g_library{&makeNullLibrary};

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

}  // namespace

std::shared_ptr<Library> makeNullLibrary() { return std::make_shared<NullLibrary>(); }

std::shared_ptr<Library> library() { return g_library.get(); }

void setLibrary(std::shared_ptr<Library> l) { g_library.set(std::move(l)); }

std::vector<std::uint8_t> encodePNG(const ui::Image& image) {
  std::vector<std::uint8_t> out;
  const int w = image.pixelWidth(), h = image.pixelHeight();
  // Widening before multiplying avoids int overflow: 30000 x 30000 x 4 is 3.6e9. An empty result
  // means failure to callers.
  if (w <= 0 || h <= 0 || image.rgba().size() < size_t(w) * size_t(h) * 4) return out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, so a failure in any call below frees the
  // structs and discards the partial output.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    out.clear();
    return out;
  }
  png_set_write_fn(png, &out, appendBytes, nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  const std::uint8_t* rows = image.rgba().data();
  // Rows are tightly packed: at width 100, row 2 starts at byte 800.
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(rows + size_t(y) * w * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// --- RecordingLibrary -----------------------------------------------------------

void RecordingLibrary::saveImage(std::shared_ptr<const ui::Image> image, SaveCompletion completion) {
  // A preset error wins over the missing-image one, and a failed save is not recorded.
  std::optional<Error> error = failWith;
  if (!image && !error) error = Error{-1, "There is no picture to save.", ""};
  if (!error) {
    std::lock_guard<std::mutex> lock(mutex_);
    saved_.push_back(image);
  }
  // The count rises only after the completion returns, so whoever sees it rise knows the
  // completion has run. The lambda holds `this`, so the library must outlive it.
  auto finish = [this, error, completion] {
    if (completion) completion(error);
    completed_.fetch_add(1);
  };
  if (synchronous) finish();
  else dispatch::globalAsync(finish);
}

std::vector<std::shared_ptr<const ui::Image>> RecordingLibrary::saved() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return saved_;
}

// --- Share sheet ------------------------------------------------------------------

std::string ShareItem::describe() const {
  if (image) return "image " + std::to_string(image->pixelWidth()) + "x" + std::to_string(image->pixelHeight());
  if (!file.empty()) return "file " + file.string();
  return "text " + text;
}

// Empty once the source view is gone, as only a weak reference is held.
std::optional<ui::Point> ActivityViewController::popoverAnchor() const {
  std::shared_ptr<ui::View> v = source_.lock();
  if (!v) return std::nullopt;
  return v->convertPointTo(ui::Point{0, 0}, nullptr);
}

ui::ScreenRecord ActivityViewController::screenRecord() const {
  ui::ScreenRecord r{"share", {}};
  for (const ShareItem& item : items_) r.fields.push_back(item.describe());
  // With nothing excluded the field is just "excluding"; with two entries it reads "excluding
  // a,b".
  std::string excluded = "excluding";
  for (size_t i = 0; i < excluded_.size(); ++i) excluded += (i ? "," : " ") + excluded_[i];
  r.fields.push_back(excluded);
  if (std::optional<ui::Point> a = popoverAnchor()) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "anchor %g,%g", a->x, a->y);
    r.fields.push_back(buf);
  }
  return r;
}

}  // namespace vz::photos
