/*
 * Builds the chapter packs that tests serve and download, and gives tests a way to run shell
 * commands. Each chapter's folder gets the same small video and, if asked for, padding from a
 * generator seeded with the chapter number; odr::writePack then turns the folder into a pack. The
 * first chapter that cannot be packed ends the work with a test failure and false, leaving earlier
 * packs in place.
 */
#include "tests/chapters/chapter_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "platform/odr/pack.h"
#include "tools/binkenc/binkenc.h"

namespace fs = std::filesystem;

namespace vz::test {

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  // A shell ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::vector<uint8_t>& sceneVideo() {
  static const std::vector<uint8_t> bytes = [] {
    binkenc::Options o;
    o.width = 32;
    o.height = 24;
    binkenc::Result r = binkenc::encode(o, binkenc::testPattern(o.width, o.height, 4, false));
    EXPECT_TRUE(r.ok) << r.error;
    return r.bytes;
  }();
  return bytes;
}

bool makeChapterPacks(const fs::path& work, const fs::path& server, const std::vector<int>& chapters, size_t padBytes) {
  const std::vector<uint8_t>& video = sceneVideo();
  if (video.empty()) return false;
  for (int c : chapters) {
    const std::string n = std::to_string(c);
    fs::path folder = work / ("C" + n);
    fs::create_directories(folder);
    writeFile(folder / ("scene" + n), video);
    if (padBytes) {
      // The same bytes for a chapter in every run: a pack's sums stay put.
      std::mt19937 random(static_cast<unsigned>(c));
      std::string pad(padBytes, '\0');
      for (char& b : pad) b = static_cast<char>(random());
      writeFile(folder / ("pad" + n), pad);
    }
    std::string error;
    if (!odr::writePack(folder, "C" + n, server, &error)) {
      ADD_FAILURE() << "C" << n << ": " << error;
      return false;
    }
  }
  return true;
}

}  // namespace vz::test
