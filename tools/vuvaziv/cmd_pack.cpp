// vuvaziv pack DIR --tag TAG --out SERVER_DIR: writes the chapter pack of the
// data assets in DIR as SERVER_DIR/TAG/ (the files and manifest.plist), ready
// to be served by any static web server under the chapters' base URL.
//
// Exit status: 0 written; 1 the pack cannot be written; 2 bad arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/odr/pack.h"
#include "tools/vuvaziv/commands.h"

namespace vz::cli {
namespace {

constexpr const char* kUsage =
    "usage: vuvaziv pack DIR --tag TAG --out SERVER_DIR\n"
    "Writes SERVER_DIR/TAG/ with every file below DIR (data assets as the bundle's Assets/\n"
    "folder holds them: plain files named as the asset, or NAME.dataset/ folders) and\n"
    "SERVER_DIR/TAG/manifest.plist with their names, sizes and SHA-256 sums. Chapters\n"
    "are tagged C1 to C18.\n";

}  // namespace

int pack(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::string dir, tag, out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--tag" || a == "--out") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        std::fprintf(stderr, "vuvaziv pack: %s needs a value\n%s", a.c_str(), kUsage);
        return 2;
      }
      (a == "--tag" ? tag : out) = args[++i];
      continue;
    }
    if ((a.size() > 1 && a[0] == '-') || !dir.empty()) {
      std::fprintf(stderr, "vuvaziv pack: unexpected argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    dir = a;
  }
  if (dir.empty() || tag.empty() || out.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!odr::validTag(tag)) {
    std::fprintf(stderr, "vuvaziv pack: the tag %s cannot name a pack (letters, digits, '.', '_', '-')\n", tag.c_str());
    return 2;
  }
  std::string error;
  std::optional<odr::Manifest> m = odr::writePack(dir, tag, out, &error);
  if (!m) {
    std::fprintf(stderr, "vuvaziv pack: %s\n", error.c_str());
    return 1;
  }
  std::printf("packed %s: %zu files, %llu bytes in %s/%s\n", tag.c_str(), m->files.size(),
              static_cast<unsigned long long>(m->totalBytes()), out.c_str(), tag.c_str());
  return 0;
}

}  // namespace vz::cli
