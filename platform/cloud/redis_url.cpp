// Redis URLs (redis_url.h): the list of Sentinels is split here, every part
// of it is taken apart by libcurl's URL parser in libvzcloud_url.so.
#include "platform/cloud/redis_url.h"

#include <charconv>
#include <memory>

#include "platform/module.h"

namespace vz::cloud {
namespace {

// Turns a Redis URL into the redis members of a Location. parseRedisURL cuts a Sentinel list into
// single-server URLs, has the module's parse function take each one apart, checks the servers with
// endpoint() and the names with validName(), and copies the result to the caller only when every
// check has passed. The messages quote the URL as redactedLocation() gives it.
constexpr const char* kRedisScheme = "redis://";
constexpr const char* kSentinelScheme = "redis+sentinel://";
constexpr const char* kUsage =
    "redis://HOST:PORT/ACCOUNT (with a password: redis://:PASSWORD@HOST:PORT/ACCOUNT; behind Sentinel: "
    "redis+sentinel://HOST:PORT[,HOST:PORT...]/MASTER/ACCOUNT)";

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Letters, digits, '.', '_' and '-': an account or a primary's name.
bool validName(const std::string& a) {
  // The limit is inclusive: 128 characters pass, 129 do not. "." and ".." are made of permitted
  // characters, so they need their own test.
  if (a.empty() || a.size() > 128 || a == "." || a == "..") return false;
  for (char c : a) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The static is initialised once, on the first call, so a failed load is remembered and not tried
// again. It also keeps the module loaded, which keeps the returned pointer valid. The cast is
// unchecked: ParseUrlFunction and the module's function must change together.
ParseUrlFunction parser(std::string* why) {
  static const std::shared_ptr<Module> module =
      Module::shared("libvzcloud_url.so", kParseUrlFactory, reinterpret_cast<const void*>(&parseRedisURL));
  if (!module) {
    *why = "the URL parser (libvzcloud_url.so) cannot be loaded";
    return nullptr;
  }
  return reinterpret_cast<ParseUrlFunction>(module->factory());
}

// HOST and PORT of one parsed URL; false when either is missing or wrong.
bool endpoint(const UrlParts& parts, RedisEndpoint* out) {
  std::string host = parts.host;
  // An IPv6 host comes in brackets: "[::1]" is stored as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  const char* b = parts.port.data();
  const char* e = b + parts.port.size();
  auto [p, ec] = std::from_chars(b, e, port);
  // p != e refuses trailing characters such as "6379x", and the range test refuses "0", "-5" and
  // "65536". `out` is written only after all of this holds.
  if (host.empty() || parts.port.empty() || ec != std::errc() || p != e || port < 1 || port > 65535) return false;
  out->host = host;
  out->port = port;
  return true;
}

}  // namespace

bool isRedisURL(const std::string& text) { return startsWith(text, kRedisScheme) || startsWith(text, kSentinelScheme); }

std::string redactedLocation(const std::string& text) {
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  const size_t start = scheme + 3;
  // The last '@' anywhere: a password holding a raw '/' is hidden too (more
  // than the password may go, never less).
  const size_t at = text.rfind('@');
  if (at == std::string::npos || at < start) return text;
  const size_t colon = text.find(':', start);
  if (colon == std::string::npos || colon > at) return text;
  return text.substr(0, colon + 1) + "***" + text.substr(at);
}

bool parseRedisURL(const std::string& text, Location* location, std::string* error) {
  const std::string shown = redactedLocation(text);
  const auto refuse = [&](const std::string& why) {
    *error = "--cloud needs " + std::string(kUsage) + ", not " + shown + (why.empty() ? "" : " (" + why + ")");
    return false;
  };
  std::string why;
  ParseUrlFunction parse = parser(&why);
  if (!parse) return refuse(why);

  const bool sentinel = startsWith(text, kSentinelScheme);
  std::string first = text;
  std::vector<std::string> others;
  if (sentinel) {
    // HOST:PORT,HOST:PORT is no URL authority: each Sentinel is parsed on its own.
    const size_t start = std::string(kSentinelScheme).size();
    const size_t slash = text.find('/', start);
    const std::string authority = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const size_t at = authority.rfind('@');
    const std::string credentials = at == std::string::npos ? "" : authority.substr(0, at + 1);
    std::string hosts = at == std::string::npos ? authority : authority.substr(at + 1);
    std::vector<std::string> list;
    for (size_t from = 0;;) {
      const size_t comma = hosts.find(',', from);
      // Runs at least once, so list[0] exists even for an empty authority. "a:1,,b:2" yields an
      // empty entry, which is refused when parsed below.
      list.push_back(hosts.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    first = std::string(kRedisScheme) + credentials + list[0] +
            (slash == std::string::npos ? std::string() : text.substr(slash));
    others.assign(list.begin() + 1, list.end());
  }

  UrlParts parts;
  if (!parse(first, &parts, &why)) return refuse(why);
  if (parts.hasQueryOrFragment) return refuse("a query or fragment");
  RedisEndpoint server;
  if (!endpoint(parts, &server)) return refuse("");

  // Work on a copy: a refusal further down leaves *location as it was, and members not set here
  // keep their values.
  Location loc = *location;
  loc.kind = Location::Kind::Redis;
  loc.user = parts.user;
  loc.password = parts.password;
  loc.sentinels.clear();
  // Drops the leading '/'. The empty test matters, as substr(1) on an empty string throws.
  std::string path = parts.path.empty() ? "" : parts.path.substr(1);
  if (sentinel) {
    loc.sentinels.push_back(server);
    for (const std::string& other : others) {
      UrlParts p;
      RedisEndpoint e;
      // libcurl gives "/" as the path of a URL without one, so both forms count as no path.
      if (!parse(std::string(kRedisScheme) + other, &p, &why) || !endpoint(p, &e) || (!p.path.empty() && p.path != "/"))
        return refuse("the Sentinel " + other);
      loc.sentinels.push_back(e);
    }
    const size_t slash = path.find('/');
    // "m/acc" gives the primary "m" and the account "acc". Without a slash the account is empty
    // and the last check refuses it.
    loc.master = path.substr(0, slash);
    path = slash == std::string::npos ? "" : path.substr(slash + 1);
    if (!validName(loc.master)) {
      *error = "--cloud: the primary's name in " + shown + " must be letters, digits, '.', '_' or '-'";
      return false;
    }
  } else {
    loc.host = server.host;
    loc.port = server.port;
    loc.master.clear();
  }
  // The path is already decoded, so "a%2Fb" arrives as "a/b" and is refused, like any further path
  // segment.
  if (!validName(path)) {
    *error = "--cloud: the account of " + shown + " must be letters, digits, '.', '_' or '-'";
    return false;
  }
  loc.account = path;
  *location = std::move(loc);
  return true;
}

}  // namespace vz::cloud
