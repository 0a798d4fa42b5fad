// On-demand resources (NSBundleResourceRequest): data assets held back from
// the installed bundle under tags ("C3"), fetched when a request begins
// access, and findable through the main bundle's data-asset lookup
// (Bundle::main().dataAsset) for as long as the request lives.
//
// Thread: a request may be made, asked and re-prioritised from any thread.
// beginAccessingResources may be called once; its completion runs on a thread
// of the backend's own (never the caller's), with no error on success. By the
// time it runs, the tags' folders are registered with the main bundle.
// Progress (fractionCompleted) may be read from any thread while it runs.
//
// Ownership: the caller holds the request; the backend holds it too while
// the fetch is in flight. Destroying a request that was granted access (or
// endAccessingResources) takes its folders out of the bundle's lookup once no
// other request holds the same folder.
//
// Backends: the Linux one fetches chapter packs over HTTP (makeHttpService,
// platform/odr/http_service.h); the null one fails every request as an absent
// service would; RecordingService records and answers as a test tells it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/api.h"
#include "platform/thread_annotations.h"

namespace vz::odr {

// NSBundleResourceRequestLoadingPriorityUrgent.
inline constexpr double kLoadingPriorityUrgent = std::numeric_limits<double>::max();

// Why a request failed; each has its own failure reason text.
enum class Failure {
  Unavailable,        // no service can fetch these tags
  ConnectionRefused,  // nothing listens at the server's address
  NotFound,           // the server has no such pack or file (HTTP 404/410)
  ChecksumMismatch,   // a file's size or SHA-256 differs from its manifest
  DiskFull,           // no space left for the pack
  BadPack,            // the manifest cannot be read or names a file outside its pack
  Network,            // any other transfer failure (timeout, reset, HTTP error)
  Cancelled,          // the service shut down before the fetch ended
};
VZ_API const char* failureName(Failure failure);

// An NSError as the callers read it.
struct VZ_API Error {
  Failure failure = Failure::Network;
  std::string description;    // localizedDescription (no final full stop)
  std::string failureReason;  // localizedFailureReason; empty when it has none
};

class Service;

class VZ_API ResourceRequest : public std::enable_shared_from_this<ResourceRequest> {
 public:
  using Completion = std::function<void(std::optional<Error>)>;

  // A request for `tags` from the process's service (service()); without one,
  // beginning access fails with Failure::Unavailable. Hold it in a shared_ptr
  // (make_shared): the backend keeps a reference while it fetches.
  explicit ResourceRequest(std::set<std::string> tags);
  ResourceRequest(std::set<std::string> tags, std::shared_ptr<Service> service);
  ~ResourceRequest();
  ResourceRequest(const ResourceRequest&) = delete;
  ResourceRequest& operator=(const ResourceRequest&) = delete;

  const std::set<std::string>& tags() const { return tags_; }

  // 0 to 1, or kLoadingPriorityUrgent; other values are clamped to 0..1.
  // Default 0.5. May change while the fetch runs.
  double loadingPriority() const { return priority_.load(); }
  void setLoadingPriority(double priority);
  bool isUrgent() const { return loadingPriority() == kLoadingPriorityUrgent; }

  // The progress's completed fraction, 0 to 1.
  double fractionCompleted() const { return fraction_.load(); }

  // Starts the fetch (once: a second call is logged and ignored).
  void beginAccessingResources(Completion completion);
  // Gives up the access granted (the folders leave the lookup).
  void endAccessingResources();
  // The fetch succeeded and access was not given up since.
  bool accessGranted() const;

  // --- For backends -------------------------------------------------------
  void setFractionCompleted(double fraction);
  // Ends the fetch: on success (no error) registers `folders` with the main
  // bundle, then runs the completion on the calling thread. Once only.
  void finish(const std::vector<std::filesystem::path>& folders, std::optional<Error> error);

 private:
  std::set<std::string> tags_;
  std::shared_ptr<Service> service_;
  std::atomic<double> priority_{0.5};
  std::atomic<double> fraction_{0.0};
  mutable vz::Mutex mutex_;
  bool begun_ GUARDED_BY(mutex_) = false;
  bool finished_ GUARDED_BY(mutex_) = false;
  bool succeeded_ GUARDED_BY(mutex_) = false;
  Completion completion_ GUARDED_BY(mutex_);
  std::vector<std::filesystem::path> granted_ GUARDED_BY(mutex_);
};

class VZ_API Service {
 public:
  virtual ~Service() = default;
  // Starts fetching request->tags(); later calls request->finish() from a
  // thread of its own. Never calls finish() before returning.
  virtual void begin(std::shared_ptr<ResourceRequest> request) = 0;
};

// The process's service: null until the host installs one (its --chapters
// option or the bundle's base URL), so no on-demand resources by default.
VZ_API std::shared_ptr<Service> service();
VZ_API void setService(std::shared_ptr<Service> service);

// Fails every request with Failure::Unavailable.
VZ_API std::shared_ptr<Service> makeNullService();

// The Info.plist key under which a bundle names the base URL of its chapter packs.
inline constexpr const char* kInfoPlistBaseURLKey = "VZChaptersBaseURL";
// That URL from <bundleRoot>/Info.plist, when it is a non-empty string.
VZ_API std::optional<std::string> baseURLFromInfoPlist(const std::filesystem::path& bundleRoot);

// The error a backend gives for `failure` on the tag(s), with `reason` as the
// failure reason.
VZ_API Error makeError(Failure failure, const std::string& tags, std::string reason);

// Test backend: records each request; by default finishes it at once on a
// worker thread, successfully, with the folder set for each tag in `folders`.
// Thread-safe.
class VZ_API RecordingService : public Service {
 public:
  struct Options {
    std::optional<Error> fail;  // finish every request with this error
    bool hold = false;          // finish nothing until succeed()/fail() is called
  };
  RecordingService() = default;
  explicit RecordingService(Options options) : options_(std::move(options)) {}
  ~RecordingService() override;

  void begin(std::shared_ptr<ResourceRequest> request) override;

  void setOptions(Options options);
  void setFolder(const std::string& tag, std::filesystem::path folder);

  // Requests begun so far, in order.
  std::vector<std::shared_ptr<ResourceRequest>> requests() const;
  std::size_t count() const;
  // Waits (up to `seconds`) until at least n requests were begun.
  bool waitForCount(std::size_t n, double seconds = 10) const;
  // Finishes held request i on a worker thread.
  void succeed(std::size_t i);
  void fail(std::size_t i, Error error);

 private:
  void deliver(std::shared_ptr<ResourceRequest> request, std::optional<Error> error);
  mutable vz::Mutex mutex_;
  mutable std::condition_variable changed_;
  Options options_;
  std::map<std::string, std::filesystem::path> folders_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<ResourceRequest>> requests_ GUARDED_BY(mutex_);
  std::vector<std::thread> workers_;
};

}  // namespace vz::odr
