/*
 * Hashes with SHA-256 through libcrypto's EVP calls, keeping one context per object and restarting
 * it after each result.
 */
#include <openssl/evp.h>

#include "platform/odr/http/http_backends.h"

namespace vz::odr {
namespace {

class OpensslSha256 final : public Digest {
 public:
  OpensslSha256() : ctx_(EVP_MD_CTX_new()) { reset(); }
  ~OpensslSha256() override { EVP_MD_CTX_free(ctx_); }
  bool valid() const { return ctx_ != nullptr; }
  void reset() override {
    if (ctx_) EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
  }
  void update(const void* data, std::size_t size) override {
    if (ctx_ && size) EVP_DigestUpdate(ctx_, data, size);
  }
  std::string hex() override {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (ctx_) EVP_DigestFinal_ex(ctx_, digest, &length);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
      // The high four bits come first, so byte 0xa7 is written as "a7".
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 15];
    }
    // A finalised context takes no more data until it is initialised again.
    reset();
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

std::unique_ptr<Digest> makeOpensslSha256() {
  auto d = std::make_unique<OpensslSha256>();
  // The constructor cannot report a failed allocation, so it becomes null here.
  if (!d->valid()) return nullptr;
  return d;
}

}  // namespace vz::odr
