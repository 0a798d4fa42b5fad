// The HTTP service as the host installs it: a stand-in until the first
// request is begun, which loads libvzodr_http.so (http_backend.h) and hands
// that request and every later one to the libcurl service made then.
#include "platform/odr/http_service.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/dispatch/dispatch.h"
#include "platform/module.h"
#include "platform/odr/http_backend.h"
#include "platform/thread_annotations.h"

namespace vz::odr {
namespace fs = std::filesystem;
namespace {

std::string joinTags(const std::set<std::string>& tags) {
  std::string out;
  for (const std::string& t : tags) out += (out.empty() ? "" : ", ") + t;
  return out;
}

class LazyHttpService : public Service {
 public:
  explicit LazyHttpService(HttpConfig config) : config_(std::move(config)) {}

  void begin(std::shared_ptr<ResourceRequest> request) override {
    std::shared_ptr<Service> real = started();
    if (real) {
      real->begin(std::move(request));
      return;
    }
    // Never finished on the caller's stack (Service::begin).
    dispatch::globalAsync([request] {
      request->finish({}, makeError(Failure::Unavailable, joinTags(request->tags()),
                                    "The chapter downloader (libvzodr_http.so) cannot be loaded."));
    });
  }

 private:
  std::shared_ptr<Service> started() {
    vz::MutexLock lock(mutex_);
    if (!tried_) {
      tried_ = true;
      if (HttpBackend* backend = httpBackend()) real_ = backend->makeService(config_);
    }
    return real_;
  }

  const HttpConfig config_;
  vz::Mutex mutex_;
  bool tried_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<Service> real_ GUARDED_BY(mutex_);
};

}  // namespace

HttpBackend* httpBackend() {
  std::shared_ptr<Module> module =
      Module::shared("libvzodr_http.so", "vz_odr_http_backend", reinterpret_cast<const void*>(&httpBackend));
  if (!module) return nullptr;
  return reinterpret_cast<HttpBackend* (*)()>(module->factory())();
}

fs::path defaultCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg) / "vuvaziv" / "chapters";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".cache" / "vuvaziv" / "chapters";
  return fs::temp_directory_path() / "vuvaziv-chapters";
}

std::shared_ptr<Service> makeHttpService(HttpConfig config) {
  return std::make_shared<LazyHttpService>(std::move(config));
}

}  // namespace vz::odr
