// vuvaziv pack DIR --tag TAG --out SERVER_DIR: writes the chapter pack of the
// data assets in DIR as SERVER_DIR/TAG/ (the files and manifest.plist), ready
// to be served by any static web server under the chapters' base URL.
//
// Exit status: 0 written; 1 the pack cannot be written; 2 bad arguments.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/odr/pack.h"
#include "tools/vuvaziv/cli_common.h"
#include "tools/vuvaziv/commands.h"

namespace vz::cli {
namespace {

// The chapters' on-demand resource tags: "C1" to "C18".
bool chapterTag(const std::string& tag) {
  if (tag.size() < 2 || tag.size() > 3 || tag[0] != 'C' || tag[1] == '0') return false;
  int n = 0;
  for (size_t i = 1; i < tag.size(); ++i) {
    if (tag[i] < '0' || tag[i] > '9') return false;
    n = n * 10 + (tag[i] - '0');
  }
  return n >= 1 && n <= 18;
}

// Bytes of the regular files below `dir` (0 when it cannot be read).
uint64_t bytesBelow(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  uint64_t total = 0;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const uintmax_t size = it->file_size(sizeError);
      if (!sizeError) total += size;
    }
  }
  return total;
}

// Packs larger than this show progress on a terminal.
constexpr uint64_t kProgressBytes = 16ull << 20;

// writePack on a thread of its own while the progress line follows the
// bytes that appear below SERVER_DIR (the new pack is written there before
// it replaces the old one).
std::optional<odr::Manifest> writeWithProgress(const std::string& dir, const std::string& tag, const std::string& out,
                                               std::string* error) {
  const uint64_t total = Progress::shown() ? bytesBelow(dir) : 0;
  if (total < kProgressBytes) return odr::writePack(dir, tag, out, error);
  const uint64_t before = bytesBelow(out);
  Progress progress("pack " + tag, total, "bytes");
  std::optional<odr::Manifest> manifest;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    manifest = odr::writePack(dir, tag, out, error);
    done.store(true);
  });
  while (!done.load()) {
    const uint64_t now = bytesBelow(out);
    progress.update(std::min(total, now > before ? now - before : 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  writer.join();
  if (manifest) progress.finish();
  return manifest;
}

}  // namespace

int pack(int argc, char** argv) {
  std::string tag, out;
  opt::Program p;
  p.name = "vuvaziv pack";
  p.summary = "write a chapter pack for a web server";
  p.synopsis = {"DIR --tag TAG --out SERVER_DIR"};
  p.about = "Writes SERVER_DIR/TAG/ with every file below DIR (data assets as the bundle's Assets/\n"
            "folder holds them: plain files named as the asset, or NAME.dataset/ folders) and\n"
            "SERVER_DIR/TAG/manifest.plist with their names, sizes and SHA-256 sums, ready to be\n"
            "served by any static web server under the chapters' base URL.";
  p.exitStatus = "0 written, 1 DIR cannot be read or the pack cannot be written,\n"
                 "2 a usage mistake (also a TAG other than C1 to C18)";
#define VZ_PACK_OPTIONS(X)                                                          \
  X("tag", 't', "TAG", opt::text(tag), "the chapter's tag, C1 to C18")             \
  X("out", 'o', "SERVER_DIR", opt::text(out), "the folder the web server serves")
#define VZ_OPTION_ROW(NAME, LETTER, VALUE, SETTER, HELP) {NAME, LETTER, VALUE, SETTER, HELP, ""},
  p.options = {VZ_PACK_OPTIONS(VZ_OPTION_ROW)};
#undef VZ_OPTION_ROW
#undef VZ_PACK_OPTIONS
  opt::Parsed parsed = opt::parse(p, argc, argv);
  if (parsed.outcome != opt::Outcome::Run) return parsed.status();
  if (parsed.operands.size() != 1)
    return opt::usageError(p, parsed.operands.empty() ? "no DIR" : "one DIR only, not " + parsed.operands[1]);
  if (tag.empty() || out.empty()) return opt::usageError(p, tag.empty() ? "--tag is needed" : "--out is needed");
  if (!chapterTag(tag)) return opt::usageError(p, "--tag takes C1 to C18, not '" + tag + "'");
  const std::string dir = parsed.operands[0];
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::fprintf(stderr, "vuvaziv pack: %s: %s\n", dir.c_str(),
                 std::filesystem::exists(dir, ec) ? "Not a directory" : "No such file or directory");
    return kInputUnusable;
  }
  std::string error;
  std::optional<odr::Manifest> m = writeWithProgress(dir, tag, out, &error);
  if (!m) {
    std::fprintf(stderr, "vuvaziv pack: %s\n", error.c_str());
    return kInputUnusable;
  }
  std::printf("packed %s: %zu files, %llu bytes in %s/%s\n", tag.c_str(), m->files.size(),
              static_cast<unsigned long long>(m->totalBytes()), out.c_str(), tag.c_str());
  return kDone;
}

}  // namespace vz::cli
