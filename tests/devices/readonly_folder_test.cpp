// A pictures or recordings folder on a read-only file system: the save and the
// start fail with the system's own reason for the folder, as the player's
// alert then shows it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "platform/dispatch/dispatch.h"
#include "platform/photos/photos.h"
#include "platform/recorder/recorder.h"
#include "platform/ui/image.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace vz::test {
namespace {

TEST(ReadOnlyFolders, PicturesAndRecordingsGiveTheSystemsReason) {
  TempDir dir;
  const std::filesystem::path ro = dir / "ro";
  std::filesystem::create_directories(ro);
  if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{ro};

  auto pixels = std::make_shared<const ui::Image>(2, 2, std::vector<uint8_t>(16, 255));
  std::promise<std::optional<photos::Error>> saved;
  photos::makeFolderLibrary(ro / "Pictures")->saveImage(pixels, [&](std::optional<photos::Error> e) {
    saved.set_value(std::move(e));
  });
  std::optional<photos::Error> photoError = saved.get_future().get();
  ASSERT_TRUE(photoError);
  EXPECT_NE(photoError->description.find("Read-only file system"), std::string::npos) << photoError->description;

  recorder::LinuxConfig config;
  config.dir = ro / "Videos";
  std::promise<std::optional<recorder::Error>> started;
  std::future<std::optional<recorder::Error>> answer = started.get_future();
  std::shared_ptr<recorder::LinuxRecorder> rec = recorder::makeLinuxRecorder(config);
  rec->startRecording(false, [&](std::optional<recorder::Error> e) { started.set_value(std::move(e)); });
  // The recording the player allowed is set up on the main queue.
  ASSERT_TRUE(eventually([&] {
    dispatch::mainQueue().pump();
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  })) << "the start was never answered";
  std::optional<recorder::Error> recordError = answer.get();
  ASSERT_TRUE(recordError);
  EXPECT_NE(recordError->description.find("Read-only file system"), std::string::npos) << recordError->description;
}

}  // namespace
}  // namespace vz::test
