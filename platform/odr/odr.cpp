/*
 * Carries a resource request from its start to its release. beginAccessingResources hands the
 * request to a service, the service reports back through finish, and finish adds the delivered
 * folders to the main bundle's lookup before it runs the completion. endAccessingResources, which
 * the destructor also calls, takes them out again through counts shared across the process. Two
 * services live here as well: one that fails each request and stands in when none is installed,
 * and one that records requests and settles them at once or when told to.
 */
#include "platform/odr/odr.h"

#include <chrono>
#include <cmath>

#include "platform/bundle/bundle.h"
#include "platform/defaults/plist_value.h"
#include "platform/log.h"
#include "platform/service_slot.h"

namespace fs = std::filesystem;

namespace vz::odr {
namespace {

// Initialised at compile time, so static constructors in other sources can use it in any order.
constinit ServiceSlot<Service> g_service;

// Folders granted to live requests, counted, so that two requests for one
// tag keep it in the lookup until the last goes.
struct Grants {
  vz::Mutex mutex;
  std::map<fs::path, int> counts GUARDED_BY(mutex);
};
Grants& grants() {
  // Never deleted, so a request destroyed during static destruction still finds the mutex and the
  // map.
  static Grants* g = new Grants;  // lives to the end of the process
  return *g;
}

void grant(const fs::path& folder) {
  Grants& g = grants();
  // Held across the bundle call too: otherwise a revoke reaching zero could remove the folder just
  // after another thread had counted and added it.
  vz::MutexLock lock(g.mutex);
  ++g.counts[folder];
  Bundle::main().addAssetDirectory(folder);  // again too: a re-configured bundle forgot it
}

void revoke(const fs::path& folder) {
  Grants& g = grants();
  vz::MutexLock lock(g.mutex);
  auto it = g.counts.find(folder);
  if (it == g.counts.end()) return;
  // With two grants the count goes 2, 1, 0, and the folder leaves the lookup at the second revoke.
  if (--it->second == 0) {
    g.counts.erase(it);
    Bundle::main().removeAssetDirectory(folder);
  }
}

std::string joinTags(const std::set<std::string>& tags) {
  std::string out;
  for (const std::string& t : tags) out += (out.empty() ? "" : ", ") + t;
  return out;
}

class NullService : public Service {
 public:
  void begin(std::shared_ptr<ResourceRequest> request) override {
    // The thread keeps finish, and so the completion, off the caller's stack; the captured pointer
    // keeps the request alive meanwhile.
    std::thread([request] {
      request->finish({}, makeError(Failure::Unavailable, joinTags(request->tags()),
                                    "On-demand resources are not available on this device."));
    }).detach();
  }
};

}  // namespace

const char* failureName(Failure failure) {
  switch (failure) {
    case Failure::Unavailable: return "unavailable";
    case Failure::ConnectionRefused: return "connection refused";
    case Failure::NotFound: return "not found";
    case Failure::ChecksumMismatch: return "checksum mismatch";
    case Failure::DiskFull: return "disk full";
    case Failure::BadPack: return "bad pack";
    case Failure::Network: return "network";
    case Failure::Cancelled: return "cancelled";
  }
  return "unknown";
}

Error makeError(Failure failure, const std::string& tags, std::string reason) {
  Error e;
  e.failure = failure;
  e.description = "The resources tagged " + tags + " could not be loaded";
  e.failureReason = std::move(reason);
  return e;
}

// The service is fixed here, so a later setService does not redirect this request.
ResourceRequest::ResourceRequest(std::set<std::string> tags) : ResourceRequest(std::move(tags), service()) {}

ResourceRequest::ResourceRequest(std::set<std::string> tags, std::shared_ptr<Service> service)
    : tags_(std::move(tags)), service_(std::move(service)) {}

ResourceRequest::~ResourceRequest() { endAccessingResources(); }

void ResourceRequest::setLoadingPriority(double priority) {
  if (priority != kLoadingPriorityUrgent) {
    // Clamping would let NaN through. NaN and minus infinity become 0, plus infinity becomes 1;
    // the urgent value skips all this and is stored as it is.
    if (!std::isfinite(priority)) priority = priority > 0 ? 1 : 0;
    priority = std::clamp(priority, 0.0, 1.0);
  }
  priority_.store(priority);
}

void ResourceRequest::setFractionCompleted(double fraction) {
  // Written as a negation so that NaN, like a negative value, becomes 0.
  if (!(fraction >= 0)) fraction = 0;
  fraction_.store(std::min(fraction, 1.0));
}

bool ResourceRequest::accessGranted() const {
  vz::MutexLock lock(mutex_);
  return succeeded_;
}

void ResourceRequest::beginAccessingResources(Completion completion) {
  {
    vz::MutexLock lock(mutex_);
    if (begun_) {
      vz::log("odr: beginAccessingResources called twice for %s; ignored", joinTags(tags_).c_str());
      return;
    }
    begun_ = true;
    completion_ = std::move(completion);
  }
  // Gives null, where shared_from_this would throw, if no shared_ptr owns the request.
  std::shared_ptr<ResourceRequest> self = weak_from_this().lock();
  if (!self) {
    vz::log("odr: a request for %s must be held in a shared_ptr to begin", joinTags(tags_).c_str());
    finish({}, makeError(Failure::Unavailable, joinTags(tags_), "The request was not made to be fetched."));
    return;
  }
  // The backend keeps its own reference; the request lives until it finishes.
  // The request lets go of the service, so dropping the service stops it.
  std::shared_ptr<Service> s = service_ ? std::move(service_) : makeNullService();
  service_.reset();
  s->begin(std::move(self));
}

void ResourceRequest::finish(const std::vector<fs::path>& folders, std::optional<Error> error) {
  Completion completion;
  {
    vz::MutexLock lock(mutex_);
    // The first outcome wins; later calls neither grant folders nor run the completion.
    if (finished_) return;
    finished_ = true;
    if (!error) {
      for (const fs::path& f : folders) grant(f);
      granted_ = folders;
      succeeded_ = true;
      fraction_.store(1.0);
    }
    completion = std::move(completion_);
    completion_ = nullptr;
  }
  // Runs without mutex_ held, so the completion may itself call accessGranted or
  // endAccessingResources. On success the folders are already in the lookup.
  if (completion) completion(std::move(error));
}

void ResourceRequest::endAccessingResources() {
  std::vector<fs::path> folders;
  {
    vz::MutexLock lock(mutex_);
    // The swap leaves granted_ empty, so a second call, or the destructor after an explicit one,
    // revokes nothing twice.
    folders.swap(granted_);
    succeeded_ = false;
  }
  for (const fs::path& f : folders) revoke(f);
}

std::shared_ptr<Service> service() { return g_service.get(); }

void setService(std::shared_ptr<Service> s) { g_service.set(std::move(s)); }

std::shared_ptr<Service> makeNullService() { return std::make_shared<NullService>(); }

std::optional<std::string> baseURLFromInfoPlist(const fs::path& bundleRoot) {
  // An empty root would otherwise turn into a relative path and read Info.plist from the working
  // directory.
  if (bundleRoot.empty()) return std::nullopt;
  std::error_code ec;
  fs::path info = bundleRoot / "Info.plist";
  if (!fs::exists(info, ec)) return std::nullopt;
  std::optional<plist::Value> v = plist::readFile(info);
  if (!v) return std::nullopt;
  plist::Value url = (*v)[kInfoPlistBaseURLKey];
  if (const std::string* s = url.string(); s && !s->empty()) return *s;
  return std::nullopt;
}

// --- RecordingService ---------------------------------------------------------

RecordingService::~RecordingService() {
  std::vector<std::thread> workers;
  {
    vz::MutexLock lock(mutex_);
    // Joined outside the lock, because a completion still running on a worker may call back into
    // this service and need mutex_.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
}

void RecordingService::setOptions(Options options) {
  vz::MutexLock lock(mutex_);
  options_ = std::move(options);
}

void RecordingService::setFolder(const std::string& tag, fs::path folder) {
  vz::MutexLock lock(mutex_);
  folders_[tag] = std::move(folder);
}

void RecordingService::begin(std::shared_ptr<ResourceRequest> request) {
  std::optional<Error> fail;
  bool hold;
  {
    vz::MutexLock lock(mutex_);
    requests_.push_back(request);
    fail = options_.fail;
    hold = options_.hold;
  }
  changed_.notify_all();
  // A held request waits for succeed or fail; otherwise it settles now, successfully if no failure
  // is set in the options.
  if (!hold) deliver(request, fail);
}

void RecordingService::deliver(std::shared_ptr<ResourceRequest> request, std::optional<Error> error) {
  std::vector<fs::path> folders;
  {
    // Folders are looked up at delivery, so setFolder still counts for a held request. A tag
    // without a folder is skipped and does not make the request fail.
    vz::MutexLock lock(mutex_);
    for (const std::string& tag : request->tags()) {
      auto it = folders_.find(tag);
      if (it != folders_.end()) folders.push_back(it->second);
    }
  }
  std::thread worker([request, folders, error] { request->finish(folders, error); });
  vz::MutexLock lock(mutex_);
  workers_.push_back(std::move(worker));
}

std::vector<std::shared_ptr<ResourceRequest>> RecordingService::requests() const {
  vz::MutexLock lock(mutex_);
  return requests_;
}

std::size_t RecordingService::count() const {
  vz::MutexLock lock(mutex_);
  return requests_.size();
}

bool RecordingService::waitForCount(std::size_t n, double seconds) const {
  vz::MutexLock lock(mutex_);
  // Returns at once if n requests are already recorded; on timeout the result is whether the count
  // has been reached by then.
  return changed_.wait_for(lock.native(), std::chrono::duration<double>(seconds), [&]() REQUIRES(mutex_) { return requests_.size() >= n; });
}

void RecordingService::succeed(std::size_t i) {
  std::shared_ptr<ResourceRequest> r;
  {
    vz::MutexLock lock(mutex_);
    if (i >= requests_.size()) return;
    // Copied out so the lock is released before deliver, which takes mutex_ itself. Settling the
    // same index twice is harmless, since finish ignores the second outcome.
    r = requests_[i];
  }
  deliver(r, std::nullopt);
}

void RecordingService::fail(std::size_t i, Error error) {
  std::shared_ptr<ResourceRequest> r;
  {
    vz::MutexLock lock(mutex_);
    if (i >= requests_.size()) return;
    r = requests_[i];
  }
  deliver(r, std::move(error));
}

}  // namespace vz::odr
