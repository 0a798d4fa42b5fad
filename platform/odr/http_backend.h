// The chapter service's heavy half: the HTTP transfers on libcurl and SHA-256
// on OpenSSL's libcrypto live in the module libvzodr_http.so (http/), loaded
// the first time a request is begun on the HTTP service or a checksum is
// made, so a process that fetches and checks no pack never loads them.
//
// Thread: any.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "platform/api.h"
#include "platform/odr/http_service.h"

namespace vz::odr {

// A running SHA-256 (see Sha256 in pack.h).
class VZ_API Digest {
 public:
  virtual ~Digest() = default;
  virtual void update(const void* data, std::size_t size) = 0;
  // Lowercase hex of the digest; the hash starts over afterwards.
  virtual std::string hex() = 0;
  virtual void reset() = 0;
};

class VZ_API HttpBackend {
 public:
  virtual ~HttpBackend() = default;
  // The libcurl service (its worker thread starts here).
  virtual std::shared_ptr<Service> makeService(HttpConfig config) = 0;
  // Null when libcrypto has no SHA-256 context to give.
  virtual std::unique_ptr<Digest> makeSha256() = 0;
};

// The module's backend; null (logged once) when it cannot be loaded.
VZ_API HttpBackend* httpBackend();

}  // namespace vz::odr
