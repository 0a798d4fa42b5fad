// The HTTP chapter-pack service against a real server on 127.0.0.1: fetch and
// check, the cache found again, resumed transfers, damaged and missing packs,
// the failure reasons, and urgent requests first.
#include <gtest/gtest.h>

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

// Runs the HTTP pack service end to end: each test builds packs for chapters 3 and 4 in a
// temporary folder, serves them with PackServer and fetches them into a cache folder beside them.
// begin() starts one request and returns it with a future of its result, which wait() collects.
// Faults are set on the server before the request begins, so that they meet the transfer at a
// known byte. Services made one after another share the cache folder, which is how a restart is
// played. Results are then read from the cache, from the bundle's lookup and from the server's
// list of requests.
constexpr size_t kPad = 300000;

class HttpPacks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(makeChapterPacks(dir_ / "work", dir_ / "server", {3, 4}, kPad));
    server_ = std::make_unique<PackServer>(dir_ / "server");
    vz::Bundle::configureMain(dir_ / "bundle");
  }
  void TearDown() override {
    vz::Bundle::configureMain({});
    server_.reset();
  }

  // Each call makes a new service over the same cache folder, so a second call stands for the next
  // start of the program.
  std::shared_ptr<Service> service() {
    HttpConfig c;
    c.baseURL = server_->url();
    c.cacheDir = dir_ / "cache";
    return makeHttpService(c);
  }

  struct Outcome {
    std::shared_ptr<ResourceRequest> request;
    std::future<std::optional<Error>> done;
  };
  Outcome begin(const std::shared_ptr<Service>& s, const std::string& tag, double priority = 0.5) {
    // The callback holds a share of the promise, so the future stays usable after begin() returns
    // and after the request itself is dropped.
    auto promise = std::make_shared<std::promise<std::optional<Error>>>();
    Outcome o{std::make_shared<ResourceRequest>(std::set<std::string>{tag}, s), promise->get_future()};
    o.request->setLoadingPriority(priority);
    o.request->beginAccessingResources([promise](std::optional<Error> e) { promise->set_value(std::move(e)); });
    return o;
  }
  // Call this once per Outcome, since get() empties the future. On a timeout it returns an Error,
  // so that tests expecting success stop there too.
  static std::optional<Error> wait(Outcome& o) {
    if (o.done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no completion";
      return Error{};
    }
    return o.done.get();
  }

  TempDir dir_;
  std::unique_ptr<PackServer> server_;
};

TEST_F(HttpPacks, FetchedPackIsCheckedAndFoundByTheBundleWhileTheRequestLives) {
  auto s = service();
  Outcome o = begin(s, "C3");
  std::optional<Error> error = wait(o);
  ASSERT_FALSE(error) << error->failureReason;
  EXPECT_EQ(o.request->fractionCompleted(), 1.0);
  auto asset = vz::Bundle::main().dataAsset("scene3");
  ASSERT_TRUE(asset);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(asset->data()), asset->size()),
            readText(dir_ / "work/C3/scene3"));
  EXPECT_TRUE(fs::exists(dir_ / "cache/C3/manifest.plist"));
  EXPECT_FALSE(fs::exists(dir_ / "cache/C3.partial"));
  // A second request for the same pack keeps it in the lookup until it ends too.
  Outcome other = begin(s, "C3");
  ASSERT_FALSE(wait(other));
  // Ending one of two requests must leave the asset visible; the lookup loses it when the second
  // ends.
  o.request->endAccessingResources();
  EXPECT_TRUE(vz::Bundle::main().dataAsset("scene3"));
  EXPECT_FALSE(o.request->accessGranted());
  other.request->endAccessingResources();
  EXPECT_FALSE(vz::Bundle::main().dataAsset("scene3"));
}

TEST_F(HttpPacks, CachedPackIsFoundAgainAtTheNextStartAndADamagedOneIsFetchedAgain) {
  auto s1 = service();
  Outcome first = begin(s1, "C3");
  ASSERT_FALSE(wait(first));
  const size_t asked = server_->requests().size();

  auto s2 = service();  // the next start
  Outcome again = begin(s2, "C3");
  ASSERT_FALSE(wait(again));
  EXPECT_EQ(server_->requests().size(), asked) << "a whole cached pack needs no download";

  // A byte of the cached copy changes: the pack is not whole any more.
  {
    // Opening for both reading and writing keeps the file's contents and length, so its size gives
    // no hint of the damage.
    std::fstream f(dir_ / "cache/C3/scene3", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(20);
    f.put('\x5a');
  }
  // The earlier requests keep C3 in the bundle's lookup, so they go first; otherwise the last
  // check could find their asset.
  first.request.reset();
  again.request.reset();
  // With no server, accepting the damaged copy would succeed while a new fetch must be refused.
  // The error below therefore proves that the copy was rejected.
  server_->stop();
  auto s3 = service();
  Outcome offline = begin(s3, "C3");
  std::optional<Error> error = wait(offline);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->failure, Failure::ConnectionRefused);
  EXPECT_FALSE(vz::Bundle::main().dataAsset("scene3"));
}

TEST_F(HttpPacks, CutTransferResumesWithARangeRequest) {
  // The server drops the cut once it has acted on it: the first answer ends at byte 100000 and the
  // second, starting there, runs to the end.
  server_->cutAt("/C3/pad3", 100000);
  auto s = service();
  Outcome o = begin(s, "C3");
  std::optional<Error> error = wait(o);
  ASSERT_FALSE(error) << error->failureReason;
  std::vector<std::string> ranges;
  for (const auto& r : server_->requests())
    if (r.path == "/C3/pad3") ranges.push_back(r.range);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "");
  EXPECT_EQ(ranges[1], "bytes=100000-");
  EXPECT_EQ(readText(dir_ / "cache/C3/pad3"), readText(dir_ / "work/C3/pad3"));
}

TEST_F(HttpPacks, DownloadStoppedMidwayResumesAtTheNextStart) {
  server_->pauseAt("/C3/pad3", 120000);
  {
    auto s = service();
    Outcome o = begin(s, "C3");
    // The pause limits the progress, so 0.3 must stay below 120000 divided by the pack's total
    // bytes, or this wait times out.
    ASSERT_TRUE(eventually([&] { return o.request->fractionCompleted() > 0.3; }));
    // The service and request are dropped while the server still holds the file. Releasing it
    // first could let the download finish instead of being cancelled.
    s.reset();  // the process ends mid-download
    o.request.reset();
    server_->releaseAll();
    std::optional<Error> e = wait(o);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->failure, Failure::Cancelled);
  }
  EXPECT_FALSE(fs::exists(dir_ / "cache/C3")) << "a partial pack never looks present";
  auto s = service();
  Outcome o = begin(s, "C3");
  ASSERT_FALSE(wait(o));
  std::string lastRange;
  for (const auto& r : server_->requests())
    if (r.path == "/C3/pad3") lastRange = r.range;
  EXPECT_EQ(lastRange, "bytes=120000-");
  EXPECT_EQ(readText(dir_ / "cache/C3/pad3"), readText(dir_ / "work/C3/pad3"));
}

TEST_F(HttpPacks, DamagedPackOnTheServerFailsWithChecksumMismatchAndIsNeverPresent) {
  {
    // The manifest is left as it was, so the served bytes no longer match the checksum it lists.
    std::fstream f(dir_ / "server/C3/pad3", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(5000);
    f.put('\x01');
    f.put('\x02');
  }
  auto s = service();
  Outcome o = begin(s, "C3");
  std::optional<Error> error = wait(o);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->failure, Failure::ChecksumMismatch);
  EXPECT_NE(error->failureReason.find("pad3"), std::string::npos) << error->failureReason;
  EXPECT_FALSE(fs::exists(dir_ / "cache/C3"));
  EXPECT_FALSE(o.request->accessGranted());
  EXPECT_FALSE(vz::Bundle::main().dataAsset("scene3"));
}

TEST_F(HttpPacks, FailuresCarryTheirReason) {
  // A manifest that names a file outside its pack.
  fs::create_directories(dir_ / "server/C7");
  Manifest evil{"C7", {{"../../escaped", 4, std::string(64, 'a')}}};
  std::string xml = manifestBytes(evil);
  ASSERT_TRUE(writeFile(dir_ / "server/C7/manifest.plist", xml));

  struct Case {
    std::string tag;
    // C9 has no folder on the server, which answers 404; C7 has a manifest that arrives but must
    // be rejected.
    Failure failure;
  } cases[] = {{"C9", Failure::NotFound}, {"C7", Failure::BadPack}};
  auto s = service();
  for (const Case& c : cases) {
    Outcome o = begin(s, c.tag);
    std::optional<Error> error = wait(o);
    ASSERT_TRUE(error) << c.tag;
    EXPECT_EQ(error->failure, c.failure) << c.tag << ": " << error->failureReason;
    EXPECT_FALSE(error->description.empty());
    EXPECT_FALSE(error->failureReason.empty());
  }
  // Taken from cache/C7, the name ../../escaped leads to this path.
  EXPECT_FALSE(fs::exists(dir_ / "escaped"));
  EXPECT_FALSE(fs::exists(dir_ / "cache/../escaped"));

  server_->stop();
  Outcome o = begin(s, "C3");
  std::optional<Error> error = wait(o);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->failure, Failure::ConnectionRefused);
  EXPECT_NE(error->failureReason.find("refused"), std::string::npos);
}

TEST_F(HttpPacks, UrgentRequestTakesTheConnectionFromAWaitingOne) {
  server_->pauseAt("/C3/pad3", 50000);
  auto s = service();
  Outcome slow = begin(s, "C3", 0.9);
  // Waiting for progress makes sure the slow transfer is under way before the urgent request
  // arrives.
  ASSERT_TRUE(eventually([&] { return slow.request->fractionCompleted() > 0.1; }));
  Outcome urgent = begin(s, "C4", kLoadingPriorityUrgent);
  ASSERT_FALSE(wait(urgent));
  // A zero wait only looks: the slow request has neither finished nor failed while the urgent one
  // went ahead.
  EXPECT_EQ(slow.done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  server_->releaseAll();
  ASSERT_FALSE(wait(slow));
  // Giving up the connection must cost the slow pack none of its bytes.
  EXPECT_EQ(readText(dir_ / "cache/C3/pad3"), readText(dir_ / "work/C3/pad3"));
}

}  // namespace
}  // namespace vz::test
