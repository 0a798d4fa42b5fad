#include "tools/vuvaziv/play_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vz::cli {
namespace {

bool parseInt(const std::string& s, long lo, long hi, int* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parseFloat(const std::string& s, float* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  float v = std::strtof(s.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace

std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string>& args, std::string* error) {
  PlayOptions o;
  auto fail = [&](const std::string& why) -> std::optional<PlayOptions> {
    *error = why;
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool hasValue = i + 1 < args.size();
    if (a == "--window") {
      o.window = true;
    } else if (a == "--frames" || a == "--png" || a == "--rect" || a == "--size" || a == "--bundle" ||
               a == "--asset" || a == "--call" || a == "--timing") {
      if (!hasValue) return fail(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--bundle" || a == "--asset") {
        if (v.empty()) return fail(a + " needs a value");
        (a == "--bundle" ? o.bundleDir : o.asset) = v;
      } else if (a == "--call") {
        size_t colon = v.find(':');
        int n = 0;
        std::string number = colon == std::string::npos ? std::string() : v.substr(0, colon);
        while (!number.empty() && number.back() == ' ') number.pop_back();
        while (!number.empty() && number.front() == ' ') number.erase(number.begin());
        if (!parseInt(number, 1, 100000000, &n))
          return fail("--call wants 'N: CONTEXT FUNCTION ARG...' with a frame N from 1, not '" + v + "'");
        o.calls.push_back({uint64_t(n), v.substr(colon + 1)});
      } else if (a == "--frames") {
        int n = 0;
        if (!parseInt(v, 1, 100000000, &n)) return fail("--frames wants a positive whole number, not '" + v + "'");
        o.frames = n;
      } else if (a == "--png") {
        o.pngDir = v;
      } else if (a == "--timing") {
        o.timingFile = v;
      } else if (a == "--rect") {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t c; (c = v.find(',', start)) != std::string::npos; start = c + 1) parts.push_back(v.substr(start, c - start));
        parts.push_back(v.substr(start));
        if (parts.size() != 4) return fail("--rect wants X0,Y0,X1,Y1, not '" + v + "'");
        for (int k = 0; k < 4; ++k)
          if (!parseFloat(parts[k], &o.rect[k])) return fail("--rect wants four numbers, not '" + v + "'");
      } else {
        size_t x = v.find('x');
        if (x == std::string::npos || !parseInt(v.substr(0, x), 1, 8192, &o.width) ||
            !parseInt(v.substr(x + 1), 1, 8192, &o.height))
          return fail("--size wants WxH (1 to 8192 each), not '" + v + "'");
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return fail("unknown option " + a);
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      return fail("only one FILE, got '" + o.file + "' and '" + a + "'");
    }
  }
  if (!o.asset.empty() && o.bundleDir.empty()) return fail("--asset needs --bundle (the bundle that holds the asset)");
  if (!o.asset.empty() && !o.file.empty()) return fail("FILE and --asset both name the scene; give one");
  return o;
}

}  // namespace vz::cli
