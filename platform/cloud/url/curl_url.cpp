// libvzcloud_url.so: a URL taken apart by libcurl's URL API (curl_url), for
// the cloud store's locations (redis_url.h). Loaded at the first URL parsed.
#include <curl/curl.h>

#include <memory>

#include "platform/cloud/redis_url.h"

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};

// The part, or empty when the URL has none.
std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK) return {};
  std::unique_ptr<char, TextFree> text(raw);
  return text ? std::string(text.get()) : std::string();
}

bool present(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(url, which, &raw, 0);
  curl_free(raw);
  return rc == CURLUE_OK;
}

}  // namespace

extern "C" VZ_API bool vz_cloud_parse_url(const std::string& text, vz::cloud::UrlParts* parts, std::string* why) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) {
    *why = "out of memory";
    return false;
  }
  // redis is not a scheme libcurl transfers; it parses it all the same.
  const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    *why = curl_url_strerror(rc);
    return false;
  }
  parts->user = part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
  parts->password = part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  parts->host = part(url.get(), CURLUPART_HOST);
  parts->port = part(url.get(), CURLUPART_PORT);
  parts->path = part(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
  parts->hasQueryOrFragment = present(url.get(), CURLUPART_QUERY) || present(url.get(), CURLUPART_FRAGMENT);
  return true;
}
