// libFuzzer target: arbitrary bytes as a chapter pack's manifest, as the
// loader reads one from a server or from its cache. A manifest it accepts
// names only files that stay inside the pack's folder, none twice, none both
// a file and a folder, and writes back to a manifest that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/log.h"
#include "platform/odr/pack.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "manifest_fuzzer: %s: \"%s\"\n", what, name.c_str());
  std::abort();
}

// Whether a file of that name, joined to the pack's folder, lands below it.
bool insidePack(const std::string& name) {
  const std::filesystem::path placed = (std::filesystem::path("/pack") / name).lexically_normal();
  const std::filesystem::path below = placed.lexically_relative("/pack");
  return !below.empty() && below != "." && *below.begin() != "..";
}

bool sameFiles(const vz::odr::Manifest& a, const vz::odr::Manifest& b) {
  if (a.tag != b.tag || a.files.size() != b.files.size()) return false;
  for (size_t i = 0; i < a.files.size(); ++i) {
    if (a.files[i].name != b.files[i].name || a.files[i].size != b.files[i].size ||
        a.files[i].sha256 != b.files[i].sha256)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vz::setLogToStderr(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The raw bytes as one name too: the rule alone must hold for any string.
  if (vz::odr::validPackName(bytes)) {
    if (!insidePack(bytes)) fail("a valid name leaves the pack", bytes);
    if (bytes == vz::odr::kManifestName) fail("the manifest's own name is valid", bytes);
  }
  std::string error;
  std::optional<vz::odr::Manifest> m = vz::odr::parseManifest(bytes, "C3", &error);
  if (!m) {
    if (error.empty()) fail("refused without a reason", "");
    return 0;
  }
  std::set<std::string> names;
  for (const vz::odr::PackFile& f : m->files) {
    if (!vz::odr::validPackName(f.name)) fail("accepted an invalid name", f.name);
    if (!names.insert(f.name).second) fail("accepted a name twice", f.name);
    if (!insidePack(f.name)) fail("accepted a name that leaves the pack", f.name);
  }
  for (const std::string& n : names) {
    for (size_t slash = n.find('/'); slash != std::string::npos; slash = n.find('/', slash + 1))
      if (names.count(n.substr(0, slash))) fail("accepted a file that is also a folder", n);
  }
  std::optional<vz::odr::Manifest> again = vz::odr::parseManifest(vz::odr::manifestBytes(*m), "C3", &error);
  if (!again || !sameFiles(*m, *again)) fail("its own manifest does not read back the same", error);
  return 0;
}
