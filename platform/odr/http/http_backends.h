// What libvzodr_http.so implements (http_backend.h): the HTTP service on
// libcurl and SHA-256 on OpenSSL's libcrypto.
#pragma once
#include <memory>

#include "platform/odr/http_backend.h"

namespace vz::odr {

std::shared_ptr<Service> makeCurlService(HttpConfig config);
std::unique_ptr<Digest> makeOpensslSha256();

}  // namespace vz::odr
