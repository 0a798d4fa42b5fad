// The photo album (UIImageWriteToSavedPhotosAlbum) and the share sheet
// (UIActivityViewController).
//
// Threads: saveImage is called on the main thread; its completion runs on
// another thread (a worker), never on the caller's stack, so callers move to
// the main queue before touching their state. The share sheet is a view
// controller: main thread only.
//
// Backends: the Linux library writes each picture as a PNG file into a
// pictures folder (makeFolderLibrary); the null one refuses every save;
// RecordingLibrary keeps the pictures for tests.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/error.h"
#include "platform/ui/image.h"
#include "platform/ui/view_controller.h"

namespace vz::photos {

// A failed save: localised description and recovery suggestion.
using Error = vz::Error;

// The completion of a save: no error when the picture is in the album.
using SaveCompletion = std::function<void(std::optional<Error> error)>;

class VZ_API Library {
 public:
  virtual ~Library() = default;
  // Saves `image` (null: refused with an error). The completion is called once.
  virtual void saveImage(std::shared_ptr<const ui::Image> image, SaveCompletion completion) = 0;
};

// The process's library (never null: the null backend until the host installs one).
VZ_API std::shared_ptr<Library> library();
// Installs `l` (null restores the null backend).
VZ_API void setLibrary(std::shared_ptr<Library> l);

// Linux: each picture becomes "<dir>/VuvaZIV <YYYY-MM-DD> at <HH.MM.SS>.png"
// (local time; " 2", " 3"... added when the name is taken), written to a
// hidden temporary file in the folder and moved into place when it is whole,
// so a half-written picture never shows under its name. The folder is made
// when missing. Failure (the folder cannot be made or written, the disk is
// full) reaches the completion with the system's reason and what to do.
// An empty `dir` means defaultPicturesDir(), asked at each save.
VZ_API std::shared_ptr<Library> makeFolderLibrary(std::filesystem::path dir);
// The user's pictures folder: what `xdg-user-dir PICTURES` prints, else
// $HOME/Pictures.
VZ_API std::filesystem::path defaultPicturesDir();

// Refuses every save ("The photo library is unavailable.").
VZ_API std::shared_ptr<Library> makeNullLibrary();

// Test backend: keeps every picture it is given; fails with `failWith` when
// set. Completes on a worker thread (or at once when `synchronous`).
class VZ_API RecordingLibrary : public Library {
 public:
  std::optional<Error> failWith;
  bool synchronous = false;

  void saveImage(std::shared_ptr<const ui::Image> image, SaveCompletion completion) override;
  std::vector<std::shared_ptr<const ui::Image>> saved() const;
  int completed() const { return completed_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const ui::Image>> saved_;
  std::atomic<int> completed_{0};
};

// PNG bytes of an image (RGBA, 8 bits a channel); empty when it cannot be encoded.
VZ_API std::vector<std::uint8_t> encodePNG(const ui::Image& image);

// --- Share sheet --------------------------------------------------------------

// UIActivityType values.
inline constexpr const char* kActivityTypeAirDrop = "com.apple.UIKit.activity.AirDrop";
inline constexpr const char* kActivityTypeAssignToContact = "com.apple.UIKit.activity.AssignToContact";
inline constexpr const char* kActivityTypeSaveToCameraRoll = "com.apple.UIKit.activity.SaveToCameraRoll";
inline constexpr const char* kActivityTypeAddToReadingList = "com.apple.UIKit.activity.AddToReadingList";
inline constexpr const char* kActivityTypePostToVimeo = "com.apple.UIKit.activity.PostToVimeo";
inline constexpr const char* kActivityTypeOpenInIBooks = "com.apple.UIKit.activity.OpenInIBooks";

// One shared item: a picture, a text or a file.
struct VZ_API ShareItem {
  std::shared_ptr<const ui::Image> image;
  std::string text;
  std::filesystem::path file;
  static ShareItem of(std::shared_ptr<const ui::Image> image) { return {std::move(image), {}, {}}; }
  static ShareItem of(std::string text) { return {nullptr, std::move(text), {}}; }
  // "image WxH", "text \"...\"" or "file PATH".
  std::string describe() const;
};

// The share sheet. Nothing is shared on this platform: the sheet records
// what it was given (items in order, activities excluded in order, the
// popover's anchor view), which the presentation record and tests read.
class VZ_API ActivityViewController : public ui::ViewController {
 public:
  explicit ActivityViewController(std::vector<ShareItem> items)
      : ui::ViewController("UIActivityViewController"), items_(std::move(items)) {}

  const std::vector<ShareItem>& activityItems() const { return items_; }
  const std::vector<std::string>& excludedActivityTypes() const { return excluded_; }
  void setExcludedActivityTypes(std::vector<std::string> types) { excluded_ = std::move(types); }
  // popoverPresentationController.sourceView (held weakly, as the platform does).
  void setPopoverSourceView(const std::shared_ptr<ui::View>& view) { source_ = view; }
  // The anchor's origin in window coordinates, as it was when presented or now.
  std::optional<ui::Point> popoverAnchor() const;
  // share "ITEM"... "excluding TYPE,TYPE..." "anchor X,Y"
  ui::ScreenRecord screenRecord() const override;

 private:
  std::vector<ShareItem> items_;
  std::vector<std::string> excluded_;
  std::weak_ptr<ui::View> source_;
};

}  // namespace vz::photos
