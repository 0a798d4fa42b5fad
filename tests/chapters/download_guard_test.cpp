// Chapter downloads that cannot hang or lie: a server that trickles bytes is
// given up on, a full disk is left with nothing of the pack, names the
// downloader keeps for itself are refused by `vuvaziv pack` and by the loader,
// and a pack is readable by a web server running as another user.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <future>

#include "platform/bundle/bundle.h"
#include "platform/odr/http_service.h"
#include "platform/odr/pack.h"
#include "tests/chapters/chapter_fixture.h"
#include "tests/chapters/pack_server.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace vz::odr;

namespace vz::test {
namespace {

std::optional<Error> fetch(const std::shared_ptr<Service>& s, const std::string& tag, double seconds = 30) {
  auto promise = std::make_shared<std::promise<std::optional<Error>>>();
  auto done = promise->get_future();
  auto request = std::make_shared<ResourceRequest>(std::set<std::string>{tag}, s);
  request->beginAccessingResources([promise](std::optional<Error> e) { promise->set_value(std::move(e)); });
  if (done.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
    ADD_FAILURE() << "no completion for " << tag << " in " << seconds << " s";
    return Error{};
  }
  return done.get();
}

class DownloadGuards : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(makeChapterPacks(dir_ / "work", dir_ / "server", {3}, 300000));
    server_ = std::make_unique<PackServer>(dir_ / "server");
    vz::Bundle::configureMain(dir_ / "bundle");
  }
  void TearDown() override {
    vz::Bundle::configureMain({});
    server_.reset();
  }
  std::shared_ptr<Service> service(const fs::path& cache) {
    HttpConfig c;
    c.baseURL = server_->url();
    c.cacheDir = cache;
    c.slowFloorBytesPerSecond = 4096;
    c.stallTimeout = 1;
    c.attempts = 1;
    return makeHttpService(c);
  }

  TempDir dir_;
  std::unique_ptr<PackServer> server_;
};

TEST_F(DownloadGuards, AServerSendingOneByteASecondIsGivenUpOnAndTheRetryLoads) {
  server_->throttle(1, std::chrono::milliseconds(1000));
  auto s = service(dir_ / "cache");
  const auto start = std::chrono::steady_clock::now();
  std::optional<Error> error = fetch(s, "C3");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->failure, Failure::Network);
  EXPECT_NE(error->failureReason.find("too slowly"), std::string::npos) << error->failureReason;
  EXPECT_LT(took, 10.0) << "the floor is 4096 bytes a second over 1 s";
  EXPECT_FALSE(fs::exists(dir_ / "cache/C3"));

  // A file that stops coming is given up on too, and resumed only at the
  // next fetch (after the loader's back-off), not at once.
  server_->throttle(0, std::chrono::milliseconds(0));
  server_->pauseAt("/C3/pad3", 1000);
  HttpConfig patient;
  patient.baseURL = server_->url();
  patient.cacheDir = dir_ / "cache";
  patient.slowFloorBytesPerSecond = 4096;
  patient.stallTimeout = 1;
  patient.attempts = 3;
  error = fetch(makeHttpService(patient), "C3");
  ASSERT_TRUE(error);
  EXPECT_NE(error->failureReason.find("too slowly"), std::string::npos) << error->failureReason;
  EXPECT_EQ(server_->paths("/C3/pad3").size(), 1u);

  server_->releaseAll();
  std::optional<Error> again = fetch(s, "C3");
  EXPECT_FALSE(again) << again->failureReason;
  std::string why;
  EXPECT_TRUE(readWholePack(dir_ / "cache/C3", "C3", &why)) << why;
}

// A cache on a file system too small for the pack: the download fails as a
// full disk, and the space it took is given back so that saves can land.
TEST_F(DownloadGuards, AFullDiskLeavesNoPartialPack) {
  const fs::path mount = dir_ / "small";
  fs::create_directories(mount);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount};

  auto s = service(mount / "cache");
  std::optional<Error> error = fetch(s, "C3");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->failure, Failure::DiskFull) << error->failureReason;
  EXPECT_FALSE(fs::exists(mount / "cache/C3.partial"));
  EXPECT_FALSE(fs::exists(mount / "cache/C3"));
  // A save of the size the pack had begun to fill fits again.
  EXPECT_TRUE(writeFile(mount / "save.plist", std::string(100000, 's')));
}

// A manifest that names the downloader's own folder: refused when fetched,
// so the chapter is never reported loaded without its file.
TEST_F(DownloadGuards, AManifestNamingTheDownloadFolderIsRefused) {
  fs::create_directories(dir_ / "server/C5/.download");
  ASSERT_TRUE(writeFile(dir_ / "server/C5/.download/scene5", "abcd"));
  Manifest m{"C5", {{".download/scene5", 4, "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589"}}};
  ASSERT_TRUE(writeFile(dir_ / "server/C5/manifest.plist", manifestBytes(m)));
  auto s = service(dir_ / "cache");
  std::optional<Error> error = fetch(s, "C5");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->failure, Failure::BadPack) << error->failureReason;
  EXPECT_FALSE(fs::exists(dir_ / "cache/C5"));
  for (const char* name : {".download", ".download/x", "manifest.plist"}) EXPECT_FALSE(validPackName(name)) << name;
  for (const char* name : {"sub/.download/x", ".downloads", "sub/manifest.plist"})
    EXPECT_TRUE(validPackName(name)) << name;
}

std::string modeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
  return text;
}

// `vuvaziv pack` as a developer runs it, whatever their umask: a pack every
// user can read, and what the downloader could not keep is refused.
TEST(PackGuards, PackIsWorldReadableAndRefusesReservedNamesAndLinksLeavingTheFolder) {
  TempDir dir;
  fs::create_directories(dir / "in/clip.dataset");
  ASSERT_TRUE(writeFile(dir / "in/scene3", "video bytes"));
  ASSERT_TRUE(writeFile(dir / "in/clip.dataset/clip.bik", "clip"));
  ::chmod((dir / "in/scene3").c_str(), 0600);
  fs::create_symlink("scene3", dir / "in/alias");  // inside the folder: packed as the file
  const std::string cli = shellQuote(VZ_CLI);
  const auto pack = [&](const std::string& in) {
    return run("umask 077 && " + cli + " pack " + shellQuote(dir.file(in)) + " --tag C3 --out " +
               shellQuote(dir.file("server")) + " >/dev/null 2>" + shellQuote(dir.file("err")));
  };
  ASSERT_EQ(pack("in"), 0) << readText(dir / "err");
  for (const char* file : {"C3/manifest.plist", "C3/scene3", "C3/alias", "C3/clip.dataset/clip.bik"})
    EXPECT_EQ(modeOf(dir / "server" / file), "0644") << file;
  for (const char* folder : {"C3", "C3/clip.dataset"}) EXPECT_EQ(modeOf(dir / "server" / folder), "0755") << folder;
  std::string error;
  EXPECT_TRUE(readWholePack(dir / "server/C3", "C3", &error)) << error;

  ASSERT_TRUE(writeFile(dir / "outside", "secret"));
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* says;
  } cases[] = {
      {"a .download entry",
       [](const fs::path& in) {
         fs::create_directories(in / ".download");
         writeFile(in / ".download/scene3", "x");
       },
       "reserved"},
      {"a file named as the manifest", [](const fs::path& in) { writeFile(in / "manifest.plist", "x"); }, "reserved"},
      {"a link to a file outside", [&](const fs::path& in) { fs::create_symlink(dir / "outside", in / "leak"); },
       "leads outside"},
      {"a link to a folder outside", [&](const fs::path& in) { fs::create_directory_symlink(dir.path(), in / "up"); },
       "leads outside"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = "bad" + std::to_string(n++);
    fs::create_directories(dir / in);
    ASSERT_TRUE(writeFile(dir / in / "scene3", "video bytes"));
    c.make(dir / in);
    EXPECT_EQ(pack(in), 1);
    EXPECT_NE(readText(dir / "err").find(c.says), std::string::npos) << readText(dir / "err");
    EXPECT_EQ(modeOf(dir / "server/C3/alias"), "0644") << "the pack written before stays";
  }
}

}  // namespace
}  // namespace vz::test
