// Redis locations written as URLs, taken apart by libcurl's URL parser:
//
//   redis://[[USER]:PASSWORD@]HOST:PORT/ACCOUNT
//   redis+sentinel://[[USER]:PASSWORD@]HOST:PORT[,HOST:PORT...]/MASTER/ACCOUNT
//
// Percent escapes in the user and password are decoded ("%40" is '@'). The
// sentinel form lists the Sentinels to ask for the primary named MASTER; the
// user and password are those of the data servers.
//
// The parser lives in the module libvzcloud_url.so (url/), loaded by the
// first URL parsed, so that a process given a folder, "none" or nothing never
// loads libcurl. Where it cannot be loaded the URL is refused, saying why.
//
// Secrets: a password never appears in an error text; redactedLocation()
// gives a location as it may be shown or logged.
//
// Thread: any.
#pragma once
#include <string>

#include "platform/cloud/cloud.h"

namespace vz::cloud {

// One URL's parts as libcurl gives them (user, password and path decoded).
struct UrlParts {
  std::string user, password, host, port, path;
  bool hasQueryOrFragment = false;
};
// The module's entry: false, with `why`, when `url` is not a URL.
using ParseUrlFunction = bool (*)(const std::string& url, UrlParts* parts, std::string* why);
inline constexpr const char* kParseUrlFactory = "vz_cloud_parse_url";

// Whether `text` is a redis location (either scheme), by its scheme alone.
bool isRedisURL(const std::string& text);
// Fills the redis members of `location` (kind, servers, credentials, master,
// account) from `text`; false with `error` (free of the password).
bool parseRedisURL(const std::string& text, Location* location, std::string* error);
// `text` with any password in it replaced by "***".
VZ_API std::string redactedLocation(const std::string& text);

}  // namespace vz::cloud
