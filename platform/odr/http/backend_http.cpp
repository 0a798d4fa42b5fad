// libvzodr_http.so: the chapter service's transfers (libcurl) and checksums
// (libcrypto), loaded by odr::httpBackend() the first time a request is begun
// on the HTTP service or a SHA-256 is made.
#include "platform/odr/http/http_backends.h"

namespace vz::odr {
namespace {

class Backend final : public HttpBackend {
 public:
  std::shared_ptr<Service> makeService(HttpConfig config) override { return makeCurlService(std::move(config)); }
  std::unique_ptr<Digest> makeSha256() override { return makeOpensslSha256(); }
};

}  // namespace
}  // namespace vz::odr

// The module's factory: the process's one backend (it holds no state).
extern "C" VZ_API vz::odr::HttpBackend* vz_odr_http_backend() {
  static vz::odr::Backend backend;
  return &backend;
}
